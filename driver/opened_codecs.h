// Codecs opened by ordinary video applications through the driver manager
// (DRV_OPEN with an ICOPEN): each open has a codec state and stream settings
// of its own, so that a player may run several decompressors at once. The
// codec's own host never comes here: its calls carry driver id 0 and use the
// module-wide state.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec_state.h"

namespace deskcodec {

struct OpenedCodec {
  std::uintptr_t id = 0;
  CodecState state{};
  std::uint32_t flags = 0;  // kStreamStateFlags bits, set through the state record

  // Compressing: grey conversion rewrites this copy, never the caller's frame.
  std::vector<std::uint8_t> greyInput;

  // Decompressing: the stream's geometry and mode as ICM_DECOMPRESS_BEGIN
  // (or the first frame) gave them, and the last decoded frame (32-bit,
  // bottom-up), from which the caller's frame is converted.
  std::int32_t streamWidth = 0;
  std::int32_t streamHeight = 0;
  bool streamWholeFrame = false;
  std::vector<std::uint32_t> decoded;
  // How a seek back to the stream's first frame is told: that frame decodes
  // only on fresh references. A caller that marks the frames that are not
  // keyframes (from the first such mark on) hands an unmarked frame after a
  // seek; for one that marks nothing, the first packet coming again is
  // where it went back to the start.
  bool callerMarksKeyframes = false;
  std::vector<std::uint8_t> firstPacket;
  bool haveFirstPacket = false;
};

// Opens a codec (OpenCodec on a new state) and lists it; returns its id, or
// 0 when no memory was had (or every id is taken).
//
// Ids are addresses inside a block of the module's own, handed out in turn:
// no id is a heap address that a later open might get again, an id of an
// open is told from any value the own host uses, and a closed open's id is
// not handed out again until kOpenedCodecIds more opens have been made.
constexpr std::size_t kOpenedCodecIds = 1u << 16;
std::uintptr_t AddOpenedCodec();
// The listed codec of `id`, or nullptr: an id that was never handed out, or
// whose codec was closed, is not a listed codec's.
OpenedCodec* FindOpenedCodec(std::uintptr_t id);
// Whether `id` is one of the ids AddOpenedCodec hands out, listed or not.
bool IsOpenedCodecId(std::uintptr_t id);
// Closes the codec of `id` and forgets it; false if `id` is not listed.
bool RemoveOpenedCodec(std::uintptr_t id);
// How many codecs are listed (opened and not yet closed).
std::size_t OpenedCodecCount();

}  // namespace deskcodec
