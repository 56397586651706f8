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
};

// Throws a UsageError for settings no encoder takes.
void CheckCodecChoice(const CodecChoice& codec);

// An encoder for `geometry` with the choice's options and seed; throws a
// ToolError naming `what`.
Encoder CreateEncoder(const FrameGeometry& geometry, const CodecChoice& codec, const std::string& what);

// "quality 4, adaptive off, lossless, split halves" and the like.
std::string SettingsText(const CodecChoice& codec);

}  // namespace deskcodec::tool
