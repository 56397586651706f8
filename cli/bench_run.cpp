#include "cli/bench_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/progress.h"
#include "cli/report_text.h"
#include "cli/tool_error.h"
#include "media/interrupt.h"

namespace deskcodec::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Rows the codec codes, as a range of top-down rows: a split packet leaves
// the top row of an odd height alone.
std::pair<int, int> CodedRows(int height, bool wholeFrame) {
  const int coded = wholeFrame ? height : (height & ~1);
  return {height - coded, height};
}

void CompareFrames(std::span<const std::uint8_t> input, std::span<const std::uint8_t> decoded, int width,
                   int firstRow, int endRow, BenchFrame& frame) {
  double sse = 0;
  const std::size_t stride = std::size_t(width) * 4;
  for (int row = firstRow; row < endRow; ++row) {
    const std::uint8_t* a = input.data() + std::size_t(row) * stride;
    const std::uint8_t* b = decoded.data() + std::size_t(row) * stride;
    std::uint64_t rowError = 0;
    for (std::size_t i = 0; i < stride; i += 4) {
      for (int c = 0; c < 3; ++c) {
        const int d = int(a[i + c]) - int(b[i + c]);
        rowError += std::uint64_t(d * d);
      }
    }
    sse += double(rowError);
  }
  frame.squaredError = sse;
  frame.exact = sse == 0;
}

double Psnr(double squaredError, double samples) {
  return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

}  // namespace

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(q * double(values.size()));
  const std::size_t index = rank < 1 ? 0 : std::min(values.size() - 1, std::size_t(rank) - 1);
  return values[index];
}

BenchSummary BenchRun::Summarize() const {
  BenchSummary summary;
  summary.frames = long(frames.size());
  if (frames.empty()) return summary;
  double bytes = 0, squaredError = 0, jpegHalves = 0, halves = 0, exact = 0;
  std::optional<double> worst;
  std::vector<double> encodeMs, decodeMs;
  for (const BenchFrame& frame : frames) {
    bytes += frame.bytes;
    summary.bytesMax = std::max(summary.bytesMax, frame.bytes);
    squaredError += frame.squaredError;
    for (int half = 0; half < frame.packet.HalfCount(); ++half) {
      halves += 1;
      jpegHalves += frame.packet.halves[half].kind == PayloadKind::kJpeg;
    }
    exact += frame.exact;
    if (frame.squaredError > 0) {
      const double psnr = Psnr(frame.squaredError, double(samplesPerFrame));
      worst = worst ? std::min(*worst, psnr) : psnr;
    }
    encodeMs.push_back(frame.encodeMs);
    decodeMs.push_back(frame.decodeMs);
  }
  const double n = double(frames.size());
  summary.bytesMean = bytes / n;
  const double rawBytes = double(source.width) * double(source.height) * 4.0;
  summary.ratioToRaw = bytes > 0 ? rawBytes * n / bytes : 0;
  summary.mbitPerSecond = summary.bytesMean * 8.0 * source.fps.PerSecond() / 1e6;
  summary.jpegHalfShare = halves > 0 ? jpegHalves / halves : 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    summary.encodeMsMean += encodeMs[i] / n;
    summary.decodeMsMean += decodeMs[i] / n;
  }
  summary.encodeMsMedian = Percentile(encodeMs, 0.5);
  summary.encodeMsP99 = Percentile(encodeMs, 0.99);
  summary.decodeMsMedian = Percentile(decodeMs, 0.5);
  summary.decodeMsP99 = Percentile(decodeMs, 0.99);
  if (squaredError > 0) summary.psnr = Psnr(squaredError, double(samplesPerFrame) * n);
  summary.psnrWorst = worst;
  summary.exactShare = exact / n;
  return summary;
}

BenchRun RunBenchmark(FrameSource& source, const CodecChoice& codec, bool quiet, const FrameObserver& observer) {
  BenchRun run;
  run.source = source.info();
  run.codec = codec;
  const FrameGeometry geometry{run.source.width, run.source.height, RowOrder::kTopDown};
  Encoder encoder = CreateEncoder(geometry, codec, run.source.name);
  Decoder decoder = Unwrap(Decoder::Create(geometry, {.wholeFrame = codec.encoder.wholeFrame}), run.source.name);
  const auto [firstRow, endRow] = CodedRows(geometry.height, codec.encoder.wholeFrame);
  run.samplesPerFrame = std::uint64_t(endRow - firstRow) * std::uint64_t(geometry.width) * 3;

  std::vector<std::uint8_t> input, packet(encoder.MaxPacketBytes()), decoded(geometry.FrameBytes());
  Progress progress("bench", run.source.frames, quiet);
  while (source.Next(input)) {
    const long index = long(run.frames.size());
    BenchFrame frame;
    const FrameFlags flags{.forceKeyframe = codec.keyframeEvery > 0 && index % codec.keyframeEvery == 0};
    const auto encodeStart = Clock::now();
    const std::size_t length = Unwrap(encoder.EncodeInto(input, packet, flags), "frame " + std::to_string(index + 1));
    const auto encodeEnd = Clock::now();
    const std::span<const std::uint8_t> bytes(packet.data(), length);
    const Status decodedOk = decoder.DecodeInto(bytes, decoded);
    const auto decodeEnd = Clock::now();
    if (!decodedOk) throw ToolError("frame " + std::to_string(index + 1) + ": " + decodedOk.error().message);
    frame.bytes = std::uint32_t(length);
    frame.packet = Unwrap(InspectPacket(bytes, codec.encoder.wholeFrame), "frame " + std::to_string(index + 1));
    frame.encodeMs = std::chrono::duration<double, std::milli>(encodeEnd - encodeStart).count();
    frame.decodeMs = std::chrono::duration<double, std::milli>(decodeEnd - encodeEnd).count();
    CompareFrames(input, decoded, geometry.width, firstRow, endRow, frame);
    run.frames.push_back(frame);
    if (observer) observer(index, input, bytes, decoded, frame);
    progress.Update(index + 1);
  }
  progress.Finish();
  StopIfInterrupted("bench");
  if (run.frames.empty()) throw ToolError(run.source.name + " holds no frames");
  return run;
}

std::string BenchTable(const BenchRun& run) {
  const BenchSummary s = run.Summarize();
  std::ostringstream out;
  out << "deskcodec bench: " << run.source.name << ", " << run.source.width << "x" << run.source.height << ", "
      << s.frames << " frames at " << RateText(run.source.fps) << " fps\n";
  out << "settings: " << SettingsText(run.codec) << "\n\n";
  auto row = [&](const std::string& name, const std::string& value) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-30s %s\n", name.c_str(), value.c_str());
    out << line;
  };
  row("frames", std::to_string(s.frames));
  row("bytes/frame mean / max", Format("%.0f", s.bytesMean) + " / " + std::to_string(s.bytesMax) + "  (" +
                                    ByteCount(s.bytesMean) + " / " + ByteCount(s.bytesMax) + ")");
  row("ratio to raw", Format("%.1f : 1", s.ratioToRaw));
  row("Mbit/s at " + RateText(run.source.fps) + " fps", Format("%.3f", s.mbitPerSecond));
  row(run.codec.encoder.wholeFrame ? "JPEG payloads" : "JPEG halves", Format("%.1f %%", s.jpegHalfShare * 100));
  row("encode ms/frame median / p99", Format("%.2f", s.encodeMsMedian) + " / " + Format("%.2f", s.encodeMsP99));
  row("decode ms/frame median / p99", Format("%.2f", s.decodeMsMedian) + " / " + Format("%.2f", s.decodeMsP99));
  row("PSNR B,G,R (worst frame)", s.psnr ? Format("%.2f dB", *s.psnr) + " (" + Format("%.2f dB", *s.psnrWorst) + ")"
                                         : "inf (every frame exact)");
  row("bit-exact frames in B,G,R", Format("%.1f %%", s.exactShare * 100));
  if (!run.codec.encoder.wholeFrame && (run.source.height & 1)) {
    out << "\n  (odd height: the top row is not coded and is left out of PSNR and bit-exactness)\n";
  }
  return out.str();
}

std::string BenchJson(const BenchRun& run) {
  const BenchSummary s = run.Summarize();
  const EncoderOptions& encoder = run.codec.encoder;
  const auto optional = [](const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(Rounded(*value, 3)) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json{
      {"input", run.source.name},
      {"width", run.source.width},
      {"height", run.source.height},
      {"fps", Rounded(run.source.fps.PerSecond(), 3)},
      {"quality", encoder.quality},
      {"adaptive", encoder.adaptive},
      {"grayscale", encoder.grayscale},
      {"whole_frame", encoder.wholeFrame},
      {"lossless", encoder.lossless},
      {"keyframe_every", run.codec.keyframeEvery},
      {"frames", s.frames},
      {"bytes_per_frame_mean", Rounded(s.bytesMean, 1)},
      {"bytes_per_frame_max", s.bytesMax},
      {"ratio_to_raw", Rounded(s.ratioToRaw, 2)},
      {"mbit_per_second", Rounded(s.mbitPerSecond, 4)},
      {"jpeg_half_share", Rounded(s.jpegHalfShare, 4)},
      {"encode_ms_mean", Rounded(s.encodeMsMean, 3)},
      {"encode_ms_median", Rounded(s.encodeMsMedian, 3)},
      {"encode_ms_p99", Rounded(s.encodeMsP99, 3)},
      {"decode_ms_mean", Rounded(s.decodeMsMean, 3)},
      {"decode_ms_median", Rounded(s.decodeMsMedian, 3)},
      {"decode_ms_p99", Rounded(s.decodeMsP99, 3)},
      {"psnr_db", optional(s.psnr)},
      {"psnr_worst_frame_db", optional(s.psnrWorst)},
      {"bit_exact_share", Rounded(s.exactShare, 4)},
  };
  return json.dump(2) + "\n";
}

}  // namespace deskcodec::tool
