// Decoding one half's payload: a FastLZ-packed delta stream unpacked against
// the half's reference, or a JPEG image drawn over the half's canvas.
#include <cstring>

#include "decoder/decode_exact.h"
#include "decoder/decode_payload.h"
#include "decoder/decompress_frame.h"
#include "dsp/kernels.h"
#include "format/delta_stream.h"
#include "format/fastlz2.h"
#include "format/frame_packet.h"
#include "platform/imaging.h"

namespace deskcodec {
namespace {

bool DecodeDelta(CodecState& state, HalfState& half, const PayloadView& payload, std::uint8_t* pixels,
                 std::int32_t pixelByteOffset) {
  const std::int32_t halfBytes = state.halfBytes;
  if (payload.length > static_cast<std::uint32_t>(INT32_MAX)) return false;
  const int produced = Fastlz2Decompress(payload.data, static_cast<int>(payload.length), half.deltaScratch, halfBytes);
  // Every pixel costs at least one byte: a shorter stream is broken.
  const std::int32_t n = halfBytes / 4;
  if (produced < n) return false;
  // A stream still too short for its entries must not pick up what an
  // earlier frame left in the scratch buffer: zeros read as unchanged pixels.
  const auto room = static_cast<std::int32_t>(DeltaStreamRoom(n));
  if (produced < room) std::memset(half.deltaScratch + produced, 0, static_cast<std::size_t>(room - produced));
  Kernels().unpack(pixels, half.deltaScratch, half.reference, n, pixelByteOffset);
  return true;
}

bool DecodeJpeg(CodecState& state, HalfState& half, const PayloadView& payload, std::uint8_t* region,
                bool updateReference) {
  const DecodeJob& frame = state.decoding;
  const std::int32_t rows = updateReference ? frame.height >> 1 : frame.height;
  platform::MemoryStream* stream = platform::CreateMemoryStream();
  if (!stream) return false;
  bool drawn = false;
  if (payload.length > 0 && platform::StreamWrite(stream, payload.data, payload.length)) {
    drawn = platform::DrawJpegOnCanvas(stream, half.canvasDc, frame.width, rows);
  }
  platform::ReleaseStream(stream);
  if (!drawn) return false;
  const auto halfBytes = static_cast<std::size_t>(state.halfBytes);
  if (updateReference) std::memcpy(half.reference, half.canvasBits, halfBytes);
  std::memcpy(region, half.canvasBits, halfBytes);
  return true;
}

}  // namespace

bool DecodePayload(CodecState& state, int halfIndex, const PayloadView& payload, bool wholeFrame) {
  HalfState& half = state.decoderHalves[halfIndex];
  std::uint8_t* pixels = state.decoding.pixels;
  const std::int32_t offset = halfIndex * state.halfBytes;
  switch (payload.kind) {
    case PAYLOAD_DELTA:
      return DecodeDelta(state, half, payload, pixels, offset);
    case PAYLOAD_JPEG:
      // A whole-frame JPEG is shown but, as its sender does, not kept as the reference.
      return DecodeJpeg(state, half, payload, pixels + offset, !wholeFrame);
    case PAYLOAD_EXACT: {
      const std::int32_t width = state.decoding.width;
      const std::int32_t n = state.halfBytes / 4;
      return DecodeExact(HalfExactDecoder(half), payload.data, payload.length,
                         reinterpret_cast<std::uint32_t*>(pixels + offset), half.reference, width, n / width);
    }
    default:
      return true;  // an unknown kind leaves the half as it was
  }
}

bool DecodeHalf(CodecState& state, int halfIndex) {
  const std::uint8_t* packet = state.decoding.packet;
  const FramePacketHeader& header = state.header;
  PayloadView payload{};
  if (halfIndex == 0) {
    payload = PayloadView{packet + kPacketHeaderBytes, header.firstLength, header.firstKind};
  } else {
    payload = PayloadView{packet + kPacketHeaderBytes + header.firstLength, header.secondLength, header.secondKind};
  }
  return DecodePayload(state, halfIndex, payload, false);
}

}  // namespace deskcodec
