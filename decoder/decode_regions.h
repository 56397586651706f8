// Mixed mode's region streams on the decoding side: the region block of a
// packet checked and its VP9 frames decoded before any unit is, so that each
// unit's exact payload draws them into its reference (format/region_block.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec_state.h"
#include "format/region_block.h"

namespace deskcodec {

// Reads the region block at the start of `payload` (which opens with its
// tag) and decodes its frames. False, the picture untouched, when anything
// is wrong or memory cannot be had. On success `blockBytes` is the block's
// length and PacketRegions() the pictures to draw.
bool DecodeRegionBlock(CodecState& state, const DecodeJob& frame, const std::uint8_t* payload, std::size_t bytes,
                       bool wholeFrame, std::size_t& blockBytes);

// A packet without a region block: every stream ends.
void EndRegionStreams(CodecState& state);

// The pictures of the packet being decoded (null when it has none).
const RegionOverlay* PacketRegions(const CodecState& state);

}  // namespace deskcodec
