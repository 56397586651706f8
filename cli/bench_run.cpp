#include "cli/bench_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <cstring>
#include <sstream>

#ifdef __linux__
#include <sched.h>
#endif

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

void CompareFrames(std::span<const std::uint8_t> input, std::span<const std::uint8_t> decoded, int width, int firstRow,
                   int endRow, BenchFrame& frame) {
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

double Psnr(double squaredError, double samples) { return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError); }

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

const char* FrameClassName(FrameClass kind) {
  switch (kind) {
    case FrameClass::kFirst:
      return "first";
    case FrameClass::kSmallChange:
      return "small change";
    case FrameClass::kMoving:
      return "moving";
    case FrameClass::kUnchanged:
      return "unchanged";
    case FrameClass::kLargeChange:
      return "large change";
  }
  return "?";
}

ClassSummary BenchRun::SummarizeClass(FrameClass kind) const {
  std::vector<double> encode, decode, compare, copy;
  for (const BenchFrame& frame : frames) {
    if (frame.kind != kind) continue;
    encode.push_back(frame.encodeMs);
    decode.push_back(frame.decodeMs);
    compare.push_back(frame.memcmpMs);
    copy.push_back(frame.memcpyMs);
  }
  return {long(encode.size()), Percentile(encode, 0.5), Percentile(decode, 0.5), Percentile(compare, 0.5),
          Percentile(copy, 0.5)};
}

namespace {

// Runs the calling process on `count` of the processors it may use; the
// number it runs on (all it may use for 0).
int UseProcessors(int count) {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw ToolError("cannot read the processors in use");
  const int available = CPU_COUNT(&allowed);
  if (count == 0) return available;
  if (count > available) {
    throw ToolError("--threads " + std::to_string(count) + ": only " + std::to_string(available) +
                    " processors are available");
  }
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) throw ToolError("cannot limit the processors in use");
  return count;
#else
  if (count != 0) throw ToolError("--threads needs Linux");
  return 0;
#endif
}

// Changed pixels in B, G, R; counting stops past `limit`.
std::uint64_t ChangedPixels(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint64_t limit) {
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i + 4 <= a.size() && changed <= limit; i += 4) {
    changed += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
  }
  return changed;
}

// The picture `topDown` (packed) as the codec is handed it: itself, or its
// rows stored bottom to top.
std::span<const std::uint8_t> HandOver(std::span<const std::uint8_t> topDown, const FrameGeometry& geometry,
                                       std::vector<std::uint8_t>& bottomUp) {
  if (geometry.rowOrder == RowOrder::kTopDown) return topDown;
  const std::size_t row = std::size_t(geometry.width) * 4;
  bottomUp.resize(topDown.size());
  for (int y = 0; y < geometry.height; ++y) {
    std::memcpy(&bottomUp[std::size_t(geometry.height - 1 - y) * row], &topDown[std::size_t(y) * row], row);
  }
  return bottomUp;
}

volatile int g_compareSink = 0;

}  // namespace

BenchRun RunBenchmark(FrameSource& source, const CodecChoice& codec, bool quiet, const FrameObserver& observer,
                      const BenchLayout& layout) {
  BenchRun run;
  run.source = source.info();
  run.codec = codec;
  run.layout = layout;
  run.processors = UseProcessors(layout.threads);
  const FrameGeometry topDown{run.source.width, run.source.height, RowOrder::kTopDown};
  const FrameGeometry geometry{run.source.width, run.source.height, layout.rowOrder};
  Encoder encoder = CreateEncoder(geometry, codec, run.source.name);
  // The source's own frames, which the encoder holds as many of: no budget.
  const auto pixels = static_cast<std::uint32_t>(std::int64_t{geometry.width} * geometry.height);
  Decoder decoder = Unwrap(
      Decoder::Create(geometry, {.wholeFrame = codec.encoder.wholeFrame, .maxPixels = pixels, .frameKept = true}),
      run.source.name);
  // Moves are told by a lossless encoder's packets.
  std::optional<Encoder> classifier;
  if (layout.memoryRatios && !codec.encoder.lossless) {
    classifier.emplace(Unwrap(Encoder::Create(topDown, {.lossless = true}), run.source.name));
  }
  const auto [firstRow, endRow] = CodedRows(geometry.height, codec.encoder.wholeFrame);
  run.samplesPerFrame = std::uint64_t(endRow - firstRow) * std::uint64_t(geometry.width) * 3;

  std::vector<std::uint8_t> input, previous, packet(encoder.MaxPacketBytes()), classPacket;
  std::vector<std::uint8_t> handedOut(geometry.FrameBytes()), decoded(topDown.FrameBytes());
  std::vector<std::uint8_t> copy, copied, bottomUp;
  if (classifier) classPacket.resize(classifier->MaxPacketBytes());
  Progress progress("bench", run.source.frames, quiet);
  while (source.Next(input)) {
    const long index = long(run.frames.size());
    const std::string what = "frame " + std::to_string(index + 1);
    BenchFrame frame;
    const FrameFlags flags{.forceKeyframe = codec.keyframeEvery > 0 && index % codec.keyframeEvery == 0};
    const std::span<const std::uint8_t> handed = HandOver(input, geometry, bottomUp);
    if (layout.memoryRatios) copy = input;
    const auto encodeStart = Clock::now();
    const std::size_t length = Unwrap(encoder.EncodeInto(handed, packet, flags), what);
    const auto encodeEnd = Clock::now();
    const std::span<const std::uint8_t> bytes(packet.data(), length);
    const Status decodedOk = decoder.DecodeInto(bytes, handedOut);
    const auto decodeEnd = Clock::now();
    if (!decodedOk) throw ToolError(what + ": " + decodedOk.error().message);
    frame.bytes = std::uint32_t(length);
    frame.packet = Unwrap(InspectPacket(bytes, codec.encoder.wholeFrame), what);
    frame.encodeMs = std::chrono::duration<double, std::milli>(encodeEnd - encodeStart).count();
    frame.decodeMs = std::chrono::duration<double, std::milli>(decodeEnd - encodeEnd).count();
    if (layout.memoryRatios) {
      copied.resize(input.size());
      const auto compareStart = Clock::now();
      g_compareSink = g_compareSink + std::memcmp(input.data(), copy.data(), input.size());
      const auto copyStart = Clock::now();
      std::memcpy(copied.data(), input.data(), input.size());
      const auto copyEnd = Clock::now();
      frame.memcmpMs = std::chrono::duration<double, std::milli>(copyStart - compareStart).count();
      frame.memcpyMs = std::chrono::duration<double, std::milli>(copyEnd - copyStart).count();
      PacketInfo lossless = frame.packet;
      if (classifier) {
        const std::size_t classBytes = Unwrap(classifier->EncodeInto(input, classPacket), what);
        lossless = Unwrap(InspectPacket(std::span<const std::uint8_t>(classPacket.data(), classBytes), false), what);
      }
      if (index > 0) {
        const std::uint64_t pixels = input.size() / 4;
        const std::uint64_t changed = ChangedPixels(input, previous, pixels / 20);
        const bool moved = lossless.halves[0].moves + lossless.halves[1].moves > 0;
        frame.kind = changed == 0            ? FrameClass::kUnchanged
                     : moved                 ? FrameClass::kMoving
                     : changed * 20 < pixels ? FrameClass::kSmallChange
                                             : FrameClass::kLargeChange;
      }
      previous = input;
    }
    // What was decoded, top-down, for the comparisons.
    std::span<const std::uint8_t> picture = handedOut;
    if (geometry.rowOrder != RowOrder::kTopDown) {
      const std::size_t row = std::size_t(geometry.width) * 4;
      for (int y = 0; y < geometry.height; ++y) {
        std::memcpy(&decoded[std::size_t(y) * row], &handedOut[std::size_t(geometry.height - 1 - y) * row], row);
      }
      picture = decoded;
    }
    CompareFrames(input, picture, geometry.width, firstRow, endRow, frame);
    run.frames.push_back(frame);
    if (observer) observer(index, input, bytes, picture, frame);
    progress.Update(index + 1);
  }
  progress.Finish();
  StopIfInterrupted("bench");
  if (run.frames.empty()) throw ToolError(run.source.name + " holds no frames");
  return run;
}

constexpr FrameClass kReportedClasses[] = {FrameClass::kSmallChange, FrameClass::kMoving, FrameClass::kUnchanged,
                                           FrameClass::kLargeChange, FrameClass::kFirst};

std::string MemoryRatioTable(const BenchRun& run) {
  std::ostringstream out;
  out << "medians beside a full-scan memcmp and a memcpy of the same frames, "
      << (run.layout.rowOrder == RowOrder::kTopDown ? "top-down" : "bottom-up") << " frames, " << run.processors
      << (run.processors == 1 ? " processor" : " processors") << ":\n";
  char line[160];
  std::snprintf(line, sizeof line, "  %-14s %6s %10s %10s %9s %10s %10s %9s\n", "frames", "count", "encode ms",
                "memcmp ms", "x memcmp", "decode ms", "memcpy ms", "x memcpy");
  out << line;
  for (const FrameClass kind : kReportedClasses) {
    const ClassSummary c = run.SummarizeClass(kind);
    if (c.frames == 0) continue;
    std::snprintf(line, sizeof line, "  %-14s %6ld %10.3f %10.3f %9.2f %10.3f %10.3f %9.2f\n", FrameClassName(kind),
                  c.frames, c.encodeMs, c.memcmpMs, c.memcmpMs > 0 ? c.encodeMs / c.memcmpMs : 0.0, c.decodeMs,
                  c.memcpyMs, c.memcpyMs > 0 ? c.decodeMs / c.memcpyMs : 0.0);
    out << line;
  }
  out << "  (small change: under 5 % of the pixels; moving: a lossless encoder finds moves)\n";
  return out.str();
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
  row("PSNR B,G,R (worst frame)",
      s.psnr ? Format("%.2f dB", *s.psnr) + " (" + Format("%.2f dB", *s.psnrWorst) + ")" : "inf (every frame exact)");
  row("bit-exact frames in B,G,R", Format("%.1f %%", s.exactShare * 100));
  if (!run.codec.encoder.wholeFrame && (run.source.height & 1)) {
    out << "\n  (odd height: the top row is not coded and is left out of PSNR and bit-exactness)\n";
  }
  if (run.layout.memoryRatios) out << "\n" << MemoryRatioTable(run);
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
      {"mixed", encoder.mixed},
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
  if (run.layout.memoryRatios) {
    json["layout"] = run.layout.rowOrder == RowOrder::kTopDown ? "top-down" : "bottom-up";
    json["processors"] = run.processors;
    nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
    for (const FrameClass kind : kReportedClasses) {
      const ClassSummary c = run.SummarizeClass(kind);
      if (c.frames == 0) continue;
      kinds.push_back({{"kind", FrameClassName(kind)},
                       {"frames", c.frames},
                       {"encode_ms_median", Rounded(c.encodeMs, 3)},
                       {"memcmp_ms_median", Rounded(c.memcmpMs, 3)},
                       {"decode_ms_median", Rounded(c.decodeMs, 3)},
                       {"memcpy_ms_median", Rounded(c.memcpyMs, 3)}});
    }
    json["frame_kinds"] = kinds;
  }
  return json.dump(2) + "\n";
}

}  // namespace deskcodec::tool
