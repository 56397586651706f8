// Decoding one half's payload: a FastLZ-packed delta stream unpacked against
// the half's reference, or a JPEG image drawn over the half's canvas.
#include <cstring>

#include "decoder/decode_exact.h"
#include "decoder/decode_payload.h"
#include "decoder/decode_regions.h"
#include "decoder/decompress_frame.h"
#include "dsp/kernels.h"
#include "format/delta_stream.h"
#include "format/fastlz2.h"
#include "format/frame_packet.h"
#include "platform/imaging.h"

namespace deskcodec {
namespace {

// Where a unit's rows go in the output, as runs the kernels write whole: the
// unit at once when the rows are packed, else row by row through the stride.
struct OutputRuns {
  std::uint8_t* first;  // the unit's bottom row
  std::ptrdiff_t stride;
  std::int32_t count;
  std::int32_t pixels;  // in each run

  std::uint8_t* Run(std::int32_t run) const { return first + run * stride; }
};

OutputRuns RunsOf(const CodecState& state, int halfIndex) {
  const DecodeJob& frame = state.decoding;
  const std::int32_t unitPixels = state.halfBytes / 4;
  const std::int32_t rows = unitPixels / frame.width;
  std::uint8_t* first = frame.pixels + std::ptrdiff_t{halfIndex} * rows * frame.RowStride();
  if (frame.RowsPacked()) return {first, 0, 1, unitPixels};
  return {first, frame.RowStride(), rows, frame.width};
}

bool DecodeDelta(CodecState& state, HalfState& half, const PayloadView& payload, const OutputRuns& runs) {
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
  // Runs of an even width start at a pair leader, so each picks up the stream
  // where the run below it stopped.
  const std::uint8_t* stream = half.deltaScratch;
  for (std::int32_t run = 0; run < runs.count; ++run) {
    std::uint32_t* reference = half.reference + std::ptrdiff_t{run} * runs.pixels;
    stream += Kernels().unpack(runs.Run(run), stream, reference, runs.pixels, 0);
  }
  return true;
}

bool DecodeJpeg(CodecState& state, HalfState& half, const PayloadView& payload, const OutputRuns& runs,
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
  if (updateReference) std::memcpy(half.reference, half.canvasBits, static_cast<std::size_t>(state.halfBytes));
  for (std::int32_t run = 0; run < runs.count; ++run) {
    std::memcpy(runs.Run(run), half.canvasBits + std::ptrdiff_t{run} * runs.pixels, std::size_t(runs.pixels) * 4);
  }
  return true;
}

}  // namespace

bool DecodePayload(CodecState& state, int halfIndex, const PayloadView& payload, bool wholeFrame) {
  HalfState& half = state.decoderHalves[halfIndex];
  const OutputRuns runs = RunsOf(state, halfIndex);
  switch (payload.kind) {
    case PAYLOAD_DELTA:
      return DecodeDelta(state, half, payload, runs);
    case PAYLOAD_JPEG:
      // A whole-frame JPEG is shown but, as its sender does, not kept as the reference.
      return DecodeJpeg(state, half, payload, runs, !wholeFrame);
    case PAYLOAD_EXACT: {
      // Packed rows only (DecodesIntoSpacedRows): one run of the whole unit.
      const std::int32_t width = state.decoding.width;
      const std::int32_t rows = runs.pixels / width;
      const UnitRegions regions{PacketRegions(state), state.decoding.height, halfIndex * rows};
      return DecodeExact(HalfExactDecoder(half), payload.data, payload.length,
                         reinterpret_cast<std::uint32_t*>(runs.first), half.reference, width, rows, regions);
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
    // A region block before half 0's own payload was decoded already.
    const std::uint32_t skip = PacketRegionBlockBytes(state);
    payload = PayloadView{packet + kPacketHeaderBytes + skip, header.firstLength - skip, header.firstKind};
  } else {
    payload = PayloadView{packet + kPacketHeaderBytes + header.firstLength, header.secondLength, header.secondKind};
  }
  return DecodePayload(state, halfIndex, payload, false);
}

}  // namespace deskcodec
