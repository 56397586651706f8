// ICM_DECOMPRESS: restore one frame from a packet (or, with CODEC_WHOLE_FRAME
// in dwFlags, from a bare whole-frame payload).
#pragma once

#include "driver/codec_state.h"
#include "platform/video_for_windows.h"

namespace deskcodec {

// Returns ICERR_OK; ICERR_BADPARAM for null pointers; ICERR_BADFORMAT for a
// bad output header or a packet that does not fit its biSizeImage (nothing
// changed), or when a half could not be decoded (that half left as it was, the
// other decoded); ICERR_MEMORY when buffers cannot be had.
LRESULT DecompressFrame(CodecState& state, ICDECOMPRESS* params);

// Decodes one half (0 or 1); false if its payload could not be decoded, in
// which case its output region and reference are untouched.
bool DecodeHalf(CodecState& state, int half);

}  // namespace deskcodec
