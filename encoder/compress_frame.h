// Compressing one frame into a packet (split mode) or a bare payload
// (whole-frame mode).
#pragma once

#include <cstdint>

#include "core/codec_state.h"
#include "core/codec_status.h"

namespace deskcodec {

struct CompressedFrame {
  CodecStatus status;
  std::uint32_t bytes;    // the packet's length
  std::uint32_t quality;  // the level it was coded at (whole-frame mode reduces it)
};

// Codes `frame` (its quality as the host asked, clamped to 1..5 here) into
// `out`, which holds FramePacketCapacity() bytes. On kBadFrame nothing is
// written and no state changed; on kMemory the encoder holds nothing.
CompressedFrame CompressFrame(CodecState& state, const EncodeJob& frame, std::uint8_t* out);

}  // namespace deskcodec
