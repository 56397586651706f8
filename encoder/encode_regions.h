// Mixed mode on the encoding side: before the units are coded, natural
// regions are found and their changes coded as VP9 frames, which the encoder
// decodes itself and draws into the units' references exactly as the far end
// will; the units then code a frame whose region pixels are those decoded
// ones (so they cost nothing) and whose other pixels are the input's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec_state.h"

namespace deskcodec {

// What the region step leaves for assembling the packet: the region block
// (empty when no region is alive), to go before the first unit's payload.
struct RegionBlockOut {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
};

// Runs the region step on `frame` (a mixed frame, the state's units set up
// as `units` units of `rows` rows; regions coded at quality `level`) and
// points frame.pixels at the frame the units are to code. A forced keyframe
// resets the units' references here. False when memory cannot be had.
bool EncodeRegions(CodecState& state, EncodeJob& frame, int units, std::int32_t rows, std::uint32_t level,
                   RegionBlockOut& block);

// The video quantizer (0 to 63) a quality level codes regions at.
int RegionQuantizer(std::uint32_t level);

}  // namespace deskcodec
