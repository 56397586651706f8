// ICM_COMPRESS: checks the frame, sizes the working buffers, codes the halves
// (the first on a worker thread) and assembles the output.
#include "encoder/compress_frame.h"

#include <cstdint>
#include <cstring>

#include "driver/codec_flags.h"
#include "driver/frame_geometry.h"
#include "format/frame_packet.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

DWORD ClampLevel(DWORD quality) {
  if (quality < 1) return 1;
  if (quality > 5) return 5;
  return quality;
}

void EncodeFirstHalf(void* state) { EncodeHalf(*static_cast<CodecState*>(state), 0); }

}  // namespace

LRESULT CompressFrame(CodecState& state, ICCOMPRESS* params) {
  if (!params || !params->lpbiInput || !params->lpInput || !params->lpbiOutput || !params->lpOutput) {
    return ICERR_BADPARAM;
  }
  const BITMAPINFOHEADER& input = *params->lpbiInput;
  const bool wholeFrame = (params->dwFlags & CODEC_WHOLE_FRAME) != 0;
  if (!IsCodableFrame(input, wholeFrame)) return ICERR_BADFORMAT;

  DWORD level = ClampLevel(params->dwQuality);
  auto* output = static_cast<std::uint8_t*>(params->lpOutput);

  if (wholeFrame) {
    level = ((level - 1) >> 1) + 1;
    state.halfBytes = WholeFrameBytes(input);
    state.compressParams = *params;
    state.compressParams.dwQuality = level;
    if (!SetupEncoder(state, input.biHeight)) return ICERR_MEMORY;
    // The reduced level goes back to the caller, who may pass it again.
    params->dwQuality = level;
    EncodeHalf(state, 0);
    std::memcpy(output, state.encoderHalves[0].packedOut, state.header.firstLength);
    params->lpbiOutput->biSizeImage = state.header.firstLength;
    return ICERR_OK;
  }

  state.halfBytes = SplitHalfBytes(input);
  state.compressParams = *params;
  state.compressParams.dwQuality = level;
  if (!SetupEncoder(state, input.biHeight >> 1)) return ICERR_MEMORY;

  platform::WorkerTask task{EncodeFirstHalf, &state};
  platform::WorkerThread worker{};
  const bool started = platform::StartWorker(&task, &worker);
  EncodeHalf(state, 1);
  if (started) {
    platform::JoinWorker(&worker);
  } else {
    EncodeHalf(state, 0);
  }

  const FramePacketHeader& header = state.header;
  WritePacketHeader(header, output);
  std::memcpy(output + kPacketHeaderBytes, state.encoderHalves[0].packedOut, header.firstLength);
  std::memcpy(output + kPacketHeaderBytes + header.firstLength, state.encoderHalves[1].packedOut,
              header.secondLength);
  params->lpbiOutput->biSizeImage = kPacketHeaderBytes + header.firstLength + header.secondLength;
  return ICERR_OK;
}

}  // namespace deskcodec
