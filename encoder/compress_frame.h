// ICM_COMPRESS: code one frame into a packet (split mode) or a bare payload
// (whole-frame mode).
#pragma once

#include "driver/codec_state.h"
#include "platform/video_for_windows.h"

namespace deskcodec {

// Returns ICERR_OK, or refuses the frame with nothing written and no state
// changed: ICERR_BADPARAM for null pointers, ICERR_BADFORMAT for an input that
// is not a usable 32-bit BI_RGB frame, ICERR_MEMORY when buffers cannot be had.
LRESULT CompressFrame(CodecState& state, ICCOMPRESS* params);

// Codes one half (0 or 1) from state.compressParams into its packedOut and the
// header; everything it needs is in `state`.
void EncodeHalf(CodecState& state, int half);

}  // namespace deskcodec
