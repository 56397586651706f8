// The messages a driver answers, each turned into one codec call: the host's
// headers and flags become a frame job, the codec's status an ICERR_* answer.
#include <cstdint>

#include "core/codec_flags.h"
#include "core/codec_lifetime.h"
#include "decoder/decompress_frame.h"
#include "driver/driver_entry.h"
#include "encoder/compress_frame.h"

namespace deskcodec {
namespace {

// The one pixel format the codec takes; sizes are the codec's to judge.
bool IsThirtyTwoBitRgb(const BITMAPINFOHEADER& header) {
  return header.biBitCount == 32 && header.biCompression == BI_RGB;
}

LRESULT Compress(CodecState& state, ICCOMPRESS* params) {
  if (!HoldsEveryPointer(params)) return ICERR_BADPARAM;
  const BITMAPINFOHEADER& input = *params->lpbiInput;
  if (!IsThirtyTwoBitRgb(input)) return ICERR_BADFORMAT;
  const EncodeJob frame{input.biWidth, input.biHeight, static_cast<std::uint8_t*>(params->lpInput),
                        static_cast<std::uint32_t>(params->dwFlags), static_cast<std::uint32_t>(params->dwQuality)};
  const CompressedFrame result = CompressFrame(state, frame, static_cast<std::uint8_t*>(params->lpOutput));
  if (result.status != CodecStatus::kOk) return ToDriverResult(result.status);
  // The reduced whole-frame level goes back to the caller, who may pass it again.
  if (frame.flags & CODEC_WHOLE_FRAME) params->dwQuality = result.quality;
  params->lpbiOutput->biSizeImage = result.bytes;
  return ICERR_OK;
}

LRESULT Decompress(CodecState& state, ICDECOMPRESS* params) {
  if (!HoldsEveryPointer(params)) return ICERR_BADPARAM;
  const BITMAPINFOHEADER& output = *params->lpbiOutput;
  if (!IsThirtyTwoBitRgb(output)) return ICERR_BADFORMAT;
  const DecodeJob frame{output.biWidth,
                        output.biHeight,
                        static_cast<const std::uint8_t*>(params->lpInput),
                        static_cast<std::uint32_t>(params->lpbiInput->biSizeImage),
                        static_cast<std::uint8_t*>(params->lpOutput),
                        static_cast<std::uint32_t>(params->dwFlags)};
  return ToDriverResult(DecompressFrame(state, frame));
}

}  // namespace

LRESULT ToDriverResult(CodecStatus status) {
  switch (status) {
    case CodecStatus::kOk:
      return ICERR_OK;
    case CodecStatus::kMemory:
      return ICERR_MEMORY;
    case CodecStatus::kBadFrame:
    case CodecStatus::kBadPacket:
    case CodecStatus::kHalfFailed:
      return ICERR_BADFORMAT;
  }
  return ICERR_ERROR;
}

LRESULT HandleDriverMessage(CodecState& state, UINT message, LPARAM lParam1, LPARAM lParam2) {
  switch (message) {
    case DRV_OPEN:
      OpenCodec(state);
      return lParam2;
    case DRV_CLOSE:
      CloseCodec(state);
      return 0;
    // A driver manager refuses a driver that answers these with 0.
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
      return 1;
    case ICM_COMPRESS:
      if (!state.isOpen) return ICERR_ERROR;
      return Compress(state, reinterpret_cast<ICCOMPRESS*>(lParam1));
    case ICM_DECOMPRESS:
      if (!state.isOpen) return ICERR_ERROR;
      return Decompress(state, reinterpret_cast<ICDECOMPRESS*>(lParam1));
    default:
      return 0;
  }
}

}  // namespace deskcodec
