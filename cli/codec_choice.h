// The codec settings a user picks for encode, bench and share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "deskcodec/deskcodec.hpp"

namespace deskcodec::tool {

// The tool's defaults: exact pictures (lossless mode) at level 4, which sets
// only the JPEG quality there. `--compatible` turns lossless mode off, for
// packets that every host of the codec module reads.
struct CodecChoice {
  EncoderOptions encoder{.quality = 4, .lossless = true};
  int keyframeEvery = 0;  // 0: only when adaptive mode decides
  // Seeds the adaptive refresh's row choice; empty: the clock, as the codec
  // module's host gets it.
  std::optional<std::uint32_t> seed;
  // Stripes per exact half (EncoderOptions::stripes); empty: picked from the
  // frame size (StripesFor), 0 or 1: none.
  std::optional<unsigned> stripes;
};

// Processors this process may run on (its affinity on Linux).
unsigned UsableProcessors();

// Frames above 2560x1440 code each exact half as stripes, one per 540 rows
// of the half (2 at 3840x2160, 4 at 7680x4320), but no more than the
// processors give two threads a half: none on 2 or 3 processors, where the
// two halves already take them all, nor on smaller frames.
unsigned StripesFor(const FrameGeometry& geometry, unsigned processors);

// The encoder options for `geometry`: the choice's, with its stripes resolved.
EncoderOptions OptionsFor(const FrameGeometry& geometry, const CodecChoice& codec);

// Throws a UsageError for settings no encoder takes.
void CheckCodecChoice(const CodecChoice& codec);

// An encoder for `geometry` with the choice's options and seed; throws a
// ToolError naming `what`.
Encoder CreateEncoder(const FrameGeometry& geometry, const CodecChoice& codec, const std::string& what);

// "quality 4, adaptive off, lossless, split halves" and the like.
std::string SettingsText(const CodecChoice& codec);

}  // namespace deskcodec::tool
