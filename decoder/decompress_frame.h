// Restoring one frame from a packet (or, with CODEC_WHOLE_FRAME in the
// flags, from a bare whole-frame payload).
#pragma once

#include "core/codec_state.h"
#include "core/codec_status.h"

namespace deskcodec {

// Decodes `frame.packet` into `frame.pixels`. kBadFrame for a frame size the
// codec does not code and kBadPacket for a packet that does not fit its
// length or whose kind cannot be told (nothing changed either way);
// kHalfFailed when a half could not be decoded (that half left as it was, the
// other decoded); kMemory when buffers cannot be had.
CodecStatus DecompressFrame(CodecState& state, const DecodeJob& frame);

// Decodes one half (0 or 1); false if its payload could not be decoded, in
// which case its output region and reference are untouched.
bool DecodeHalf(CodecState& state, int half);

}  // namespace deskcodec
