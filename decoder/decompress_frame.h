// Restoring one frame from a packet (or, with CODEC_WHOLE_FRAME in the
// flags, from a bare whole-frame payload).
#pragma once

#include <cstdint>

#include "core/codec_state.h"
#include "core/codec_status.h"

namespace deskcodec {

// True when payloads of `kinds` (`count` of them) in frames `width` pixels
// wide decode into rows spaced by any stride (a multiple of 4 bytes). JPEG
// and exact payloads do; delta payloads for an even width, as the delta
// stream then pairs no pixels across a row end.
bool DecodesIntoSpacedRows(std::int32_t width, const std::uint32_t* kinds, int count);

// Decodes `frame.packet` into `frame.pixels`. kBadFrame for a frame size the
// codec does not code, or for spaced rows where DecodesIntoSpacedRows says
// no; kBadPacket for a packet that does not fit its
// length or whose kind cannot be told (nothing changed either way);
// kHalfFailed when a half could not be decoded (that half left as it was, the
// other decoded); kMemory when buffers cannot be had.
CodecStatus DecompressFrame(CodecState& state, const DecodeJob& frame);

}  // namespace deskcodec
