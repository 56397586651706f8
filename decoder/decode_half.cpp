// Decoding one half's payload: a FastLZ-packed delta stream unpacked against
// the half's reference, or a JPEG image drawn over the half's canvas.
#include <cstring>

#include "decoder/decode_exact.h"
#include "decoder/decode_stripes.h"
#include "format/exact_stripes.h"
#include "decoder/decode_payload.h"
#include "dsp/kernels.h"
#include "dsp/row_prefetch.h"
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

OutputRuns RunsOf(const UnitOutput& output) {
  if (output.RowsPacked()) return {output.bottomRow, 0, 1, output.width * output.rows};
  return {output.bottomRow, output.stride, output.rows, output.width};
}

bool DecodeDelta(DecoderHalf& half, const PayloadView& payload, const UnitOutput& output) {
  const auto unitBytes = static_cast<std::int32_t>(output.Bytes());
  if (payload.length > static_cast<std::uint32_t>(INT32_MAX)) return false;
  const int produced = Fastlz2Decompress(payload.data, static_cast<int>(payload.length), half.deltaStream, unitBytes);
  // Every pixel costs at least one byte: a shorter stream is broken.
  const std::int32_t n = unitBytes / 4;
  if (produced < n) return false;
  // A stream still too short for its entries must not pick up what an
  // earlier frame left in the buffer: zeros read as unchanged pixels.
  const auto room = static_cast<std::int32_t>(DeltaStreamRoom(n));
  if (produced < room) std::memset(half.deltaStream + produced, 0, static_cast<std::size_t>(room - produced));
  // Runs of an even width start at a pair leader, so each picks up the stream
  // where the run below it stopped.
  const OutputRuns runs = RunsOf(output);
  const std::uint8_t* stream = half.deltaStream;
  for (std::int32_t run = 0; run < runs.count; ++run) {
    std::uint32_t* reference = half.reference + std::ptrdiff_t{run} * runs.pixels;
    if (runs.stride < 0 && run + 1 < runs.count) PrefetchRow(runs.Run(run + 1), runs.pixels * 4, true);
    stream += Kernels().unpack(runs.Run(run), stream, reference, runs.pixels, 0);
  }
  return true;
}

bool DecodeJpeg(DecoderHalf& half, const PayloadView& payload, const UnitOutput& output, bool updateReference) {
  platform::MemoryStream* stream = platform::CreateMemoryStream();
  if (!stream) return false;
  bool drawn = false;
  if (payload.length > 0 && platform::StreamWrite(stream, payload.data, payload.length)) {
    drawn = platform::DrawJpegOnCanvas(stream, half.canvasDc, output.width, output.rows);
  }
  platform::ReleaseStream(stream);
  if (!drawn) return false;
  if (updateReference) std::memcpy(half.reference, half.canvasBits, output.Bytes());
  const OutputRuns runs = RunsOf(output);
  for (std::int32_t run = 0; run < runs.count; ++run) {
    std::memcpy(runs.Run(run), half.canvasBits + std::ptrdiff_t{run} * runs.pixels, std::size_t(runs.pixels) * 4);
  }
  return true;
}

}  // namespace

bool DecodePayload(DecoderHalf& half, const PayloadView& payload, const UnitOutput& output, bool wholeFrame,
                   const UnitRegions& regions) {
  bool decoded = true;
  bool showsReference = false;
  switch (payload.kind) {
    case PAYLOAD_DELTA:
      decoded = DecodeDelta(half, payload, output);
      break;
    case PAYLOAD_JPEG:
      // A whole-frame JPEG is shown but, as its sender does, not kept as the reference.
      decoded = DecodeJpeg(half, payload, output, !wholeFrame);
      showsReference = !wholeFrame;
      break;
    case PAYLOAD_EXACT: {
      // Rows a multiple of 4 bytes apart (DecodesIntoSpacedRows).
      const ExactOutput exact{reinterpret_cast<std::uint32_t*>(output.bottomRow), output.stride / 4,
                              output.kept && half.outputShowsReference};
      const bool striped = payload.length > 0 && payload.data[0] == kExactTagStripes;
      decoded = striped
                    ? DecodeExactStripes(half, payload.data, payload.length, exact, output.width, output.rows, regions)
                    : DecodeExact(HalfExactDecoder(half), payload.data, payload.length, exact, half.reference,
                                  output.width, output.rows, regions);
      showsReference = true;
      break;
    }
    default:
      // An unknown kind leaves the half as it was.
      showsReference = output.kept && half.outputShowsReference;
      break;
  }
  // A unit that did not decode left its rows as they were.
  half.outputShowsReference = decoded ? showsReference : output.kept && half.outputShowsReference;
  return decoded;
}

}  // namespace deskcodec
