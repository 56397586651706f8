// Opening and closing a codec state: the imaging services and the JPEG
// encoder it needs, and the release of everything either direction holds.
#pragma once

#include <cstdint>

#include "core/codec_state.h"

namespace deskcodec {

// Starts the imaging services and finds the JPEG encoder. A second open
// without a close first gives back what the first one held.
void OpenCodec(CodecState& state);
// Starts the imaging services the state does not hold yet and, when it
// started any, looks the JPEG encoder up again.
void FindJpegEncoder(CodecState& state);
// Seeds the row refresh's choices of both encoder halves.
void SeedRefresh(CodecState& state, std::uint32_t seed);
// Stops the imaging services and releases both directions' buffers.
void CloseCodec(CodecState& state);

}  // namespace deskcodec
