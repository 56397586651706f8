// ICM_DECOMPRESS: checks the output header and the packet, sizes the working
// buffers and decodes the halves (the first on a worker thread).
#include "decoder/decompress_frame.h"

#include <cstdint>

#include "decoder/decode_payload.h"
#include "driver/codec_flags.h"
#include "driver/frame_geometry.h"
#include "format/frame_packet.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// A whole-frame payload tells its kind by its first byte: a JPEG opens with
// 0xFF, a FastLZ block with a literal run (top three bits 000 or 001).
bool WholeFrameKind(const std::uint8_t* payload, std::uint32_t& kind) {
  if (payload[0] == 0xFF) {
    kind = PAYLOAD_JPEG;
    return true;
  }
  if (payload[0] < 0x40) {
    kind = PAYLOAD_DELTA;
    return true;
  }
  return false;
}

struct FirstHalfJob {
  CodecState* state;
  bool decoded;
};

void DecodeFirstHalf(void* argument) {
  auto* job = static_cast<FirstHalfJob*>(argument);
  job->decoded = DecodeHalf(*job->state, 0);
}

}  // namespace

LRESULT DecompressFrame(CodecState& state, ICDECOMPRESS* params) {
  if (!params || !params->lpbiInput || !params->lpInput || !params->lpbiOutput || !params->lpOutput) {
    return ICERR_BADPARAM;
  }
  const bool wholeFrame = (params->dwFlags & CODEC_WHOLE_FRAME) != 0;
  const BITMAPINFOHEADER& output = *params->lpbiOutput;
  if (!IsCodableFrame(output, wholeFrame)) return ICERR_BADFORMAT;

  const auto* input = static_cast<const std::uint8_t*>(params->lpInput);
  const std::uint32_t inputBytes = params->lpbiInput->biSizeImage;

  if (wholeFrame) {
    std::uint32_t kind = 0;
    if (inputBytes == 0 || !WholeFrameKind(input, kind)) return ICERR_BADFORMAT;
    state.halfBytes = WholeFrameBytes(output);
    state.decompressParams = *params;
    if (!SetupDecoder(state, output.biWidth, output.biHeight)) return ICERR_MEMORY;
    const bool decoded = DecodePayload(state, 0, PayloadView{input, inputBytes, kind}, true);
    return decoded ? ICERR_OK : ICERR_BADFORMAT;
  }

  if (!PacketFitsInput(input, inputBytes)) return ICERR_BADFORMAT;
  state.halfBytes = SplitHalfBytes(output);
  state.decompressParams = *params;
  if (!SetupDecoder(state, output.biWidth, output.biHeight >> 1)) return ICERR_MEMORY;
  state.header = ReadPacketHeader(input);

  FirstHalfJob job{&state, false};
  platform::WorkerTask task{DecodeFirstHalf, &job};
  platform::WorkerThread worker{};
  const bool started = platform::StartWorker(&task, &worker);
  const bool secondDecoded = DecodeHalf(state, 1);
  if (started) {
    platform::JoinWorker(&worker);
  } else {
    job.decoded = DecodeHalf(state, 0);
  }
  return job.decoded && secondDecoded ? ICERR_OK : ICERR_BADFORMAT;
}

}  // namespace deskcodec
