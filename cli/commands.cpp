#include "cli/commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/progress.h"
#include "cli/tool_error.h"
#include "format/fastlz2.h"
#include "media/avi_session.h"
#include "media/counted.h"
#include "media/interrupt.h"
#include "media/pending_output.h"
#include "media/png_io.h"
#include "media/scene_reader.h"

namespace deskcodec::tool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string JsonNumber(double value, int decimals = 3) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string FrameCount(long frames) { return Counted(frames, "frame"); }

std::string ByteCount(double bytes) {
  if (bytes < 10 * 1024.0) return Format("%.0f B", bytes);
  if (bytes < 10 * 1024.0 * 1024.0) return Format("%.1f KiB", bytes / 1024.0);
  return Format("%.1f MiB", bytes / (1024.0 * 1024.0));
}

void CheckCodecChoice(const CodecChoice& codec) {
  if (codec.quality < 1 || codec.quality > 5) {
    throw ToolError("--quality " + std::to_string(codec.quality) + " is outside 1..5");
  }
  if (codec.keyframeEvery < 0) throw ToolError("--keyframe-every must be 0 (off) or a positive frame count");
}

template <typename T>
T Unwrap(Result<T> result, const std::string& what) {
  if (!result) throw ToolError(what + ": " + result.error().message);
  return std::move(result).value();
}

std::string SettingsText(const CodecChoice& codec) {
  std::string text = "quality " + std::to_string(codec.quality);
  text += codec.adaptive ? ", adaptive" : ", adaptive off";
  if (codec.grayscale) text += ", grey";
  if (codec.lossless) text += ", lossless";
  text += codec.wholeFrame ? ", whole frame" : ", split halves";
  if (codec.keyframeEvery > 0) text += ", keyframe every " + std::to_string(codec.keyframeEvery);
  return text;
}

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

// "  first: 3 moves" and the like, for exact halves that copy regions.
std::string MovesText(const HalfInfo& half) {
  if (half.moves == 0) return "";
  return "  " + std::to_string(half.moves) + (half.moves == 1 ? " move" : " moves");
}

double Psnr(double squaredError, double samples) {
  return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

}  // namespace

EncoderOptions ToEncoderOptions(const CodecChoice& codec) {
  return EncoderOptions{.quality = codec.quality,
                        .adaptive = codec.adaptive,
                        .grayscale = codec.grayscale,
                        .wholeFrame = codec.wholeFrame,
                        .lossless = codec.lossless};
}

// ---------------------------------------------------------------- bench core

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
  CheckCodecChoice(codec);
  BenchRun run;
  run.source = source.info();
  run.codec = codec;
  const FrameGeometry geometry{run.source.width, run.source.height, RowOrder::kTopDown};
  Encoder encoder = Unwrap(Encoder::Create(geometry, ToEncoderOptions(codec)), run.source.name);
  Decoder decoder = Unwrap(Decoder::Create(geometry, {.wholeFrame = codec.wholeFrame}), run.source.name);
  const auto [firstRow, endRow] = CodedRows(geometry.height, codec.wholeFrame);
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
    frame.packet = Unwrap(InspectPacket(bytes, codec.wholeFrame), "frame " + std::to_string(index + 1));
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
  row(run.codec.wholeFrame ? "JPEG payloads" : "JPEG halves", Format("%.1f %%", s.jpegHalfShare * 100));
  row("encode ms/frame median / p99", Format("%.2f", s.encodeMsMedian) + " / " + Format("%.2f", s.encodeMsP99));
  row("decode ms/frame median / p99", Format("%.2f", s.decodeMsMedian) + " / " + Format("%.2f", s.decodeMsP99));
  row("PSNR B,G,R (worst frame)", s.psnr ? Format("%.2f dB", *s.psnr) + " (" + Format("%.2f dB", *s.psnrWorst) + ")"
                                         : "inf (every frame exact)");
  row("bit-exact frames in B,G,R", Format("%.1f %%", s.exactShare * 100));
  if (!run.codec.wholeFrame && (run.source.height & 1)) {
    out << "\n  (odd height: the top row is not coded and is left out of PSNR and bit-exactness)\n";
  }
  return out.str();
}

std::string BenchJson(const BenchRun& run) {
  const BenchSummary s = run.Summarize();
  std::ostringstream out;
  out << "{\n";
  out << "  \"input\": " << JsonString(run.source.name) << ",\n";
  out << "  \"width\": " << run.source.width << ",\n";
  out << "  \"height\": " << run.source.height << ",\n";
  out << "  \"fps\": " << JsonNumber(run.source.fps.PerSecond()) << ",\n";
  out << "  \"quality\": " << run.codec.quality << ",\n";
  out << "  \"adaptive\": " << Bool(run.codec.adaptive) << ",\n";
  out << "  \"grayscale\": " << Bool(run.codec.grayscale) << ",\n";
  out << "  \"whole_frame\": " << Bool(run.codec.wholeFrame) << ",\n";
  out << "  \"lossless\": " << Bool(run.codec.lossless) << ",\n";
  out << "  \"keyframe_every\": " << run.codec.keyframeEvery << ",\n";
  out << "  \"frames\": " << s.frames << ",\n";
  out << "  \"bytes_per_frame_mean\": " << JsonNumber(s.bytesMean, 1) << ",\n";
  out << "  \"bytes_per_frame_max\": " << s.bytesMax << ",\n";
  out << "  \"ratio_to_raw\": " << JsonNumber(s.ratioToRaw, 2) << ",\n";
  out << "  \"mbit_per_second\": " << JsonNumber(s.mbitPerSecond, 4) << ",\n";
  out << "  \"jpeg_half_share\": " << JsonNumber(s.jpegHalfShare, 4) << ",\n";
  out << "  \"encode_ms_mean\": " << JsonNumber(s.encodeMsMean) << ",\n";
  out << "  \"encode_ms_median\": " << JsonNumber(s.encodeMsMedian) << ",\n";
  out << "  \"encode_ms_p99\": " << JsonNumber(s.encodeMsP99) << ",\n";
  out << "  \"decode_ms_mean\": " << JsonNumber(s.decodeMsMean) << ",\n";
  out << "  \"decode_ms_median\": " << JsonNumber(s.decodeMsMedian) << ",\n";
  out << "  \"decode_ms_p99\": " << JsonNumber(s.decodeMsP99) << ",\n";
  out << "  \"psnr_db\": " << (s.psnr ? JsonNumber(*s.psnr, 3) : "null") << ",\n";
  out << "  \"psnr_worst_frame_db\": " << (s.psnrWorst ? JsonNumber(*s.psnrWorst, 3) : "null") << ",\n";
  out << "  \"bit_exact_share\": " << JsonNumber(s.exactShare, 4) << "\n";
  out << "}\n";
  return out.str();
}

// ---------------------------------------------------------------- encode

int RunEncode(const EncodeCommand& command) {
  CheckCodecChoice(command.codec);
  if (command.output == "-") throw ToolError("a session file must be a file (it is rewritten at the end), not -");
  RefuseOutputOverInput(command.input, command.output);
  // Checked before the input is opened (an ffmpeg child, a capture).
  PendingFile pending(command.output, command.force);
  std::unique_ptr<FrameSource> source = OpenSource(command.input, command.source);
  const SourceInfo& info = source->info();
  const FrameGeometry geometry{info.width, info.height, RowOrder::kTopDown};
  Encoder encoder = Unwrap(Encoder::Create(geometry, ToEncoderOptions(command.codec)), info.name);

  SessionInfo session;
  session.width = info.width;
  session.height = info.height;
  session.fps = info.fps;
  session.wholeFrame = command.codec.wholeFrame;
  session.adaptive = command.codec.adaptive;
  session.grayscale = command.codec.grayscale;
  session.lossless = command.codec.lossless;
  session.quality = command.codec.quality;
  session.keyframeEvery = command.codec.keyframeEvery;
  SessionWriter writer(pending.TakeFile(), command.output, session);
  std::vector<std::uint8_t> frame, packet(encoder.MaxPacketBytes());
  Progress progress("encode", info.frames, command.quiet);
  long index = 0;
  while (source->Next(frame)) {
    const FrameFlags flags{.forceKeyframe = command.codec.keyframeEvery > 0 && index % command.codec.keyframeEvery == 0};
    const std::size_t length = Unwrap(encoder.EncodeInto(frame, packet, flags), "frame " + std::to_string(index + 1));
    const std::span<const std::uint8_t> bytes(packet.data(), length);
    const PacketInfo packetInfo = Unwrap(InspectPacket(bytes, command.codec.wholeFrame), "frame " + std::to_string(index + 1));
    writer.Append(bytes, index == 0 || packetInfo.IsKeyframe());
    ++index;
    progress.Update(index);
  }
  progress.Finish();
  const int signal = InterruptSignal();
  if (index == 0) {
    StopIfInterrupted("encode");
    throw ToolError(info.name + " holds no frames");
  }
  // An interrupted run still ends with a whole session of the frames so far.
  writer.Finish();
  pending.Commit();
  const std::string summary = command.output + ": " + FrameCount(index) + " " + std::to_string(info.width) + "x" +
                              std::to_string(info.height) + " at " + RateText(info.fps) + " fps";
  if (signal) {
    throw InterruptedError(signal, summary + " - partial: stopped by " + InterruptName(signal) + " after frame " +
                                       std::to_string(index) + "; the session is complete up to there");
  }
  if (!command.quiet) {
    std::error_code error;
    const double bytes = double(fs::file_size(command.output, error));
    const double raw = double(geometry.FrameBytes()) * double(index);
    std::fprintf(stderr, "%s, %s (%s/frame, %.1f:1 against raw)\n", summary.c_str(), ByteCount(bytes).c_str(),
                 ByteCount(bytes / double(index)).c_str(), raw / bytes);
  }
  return 0;
}

// ---------------------------------------------------------------- decode

namespace {

// Throws when a delta half of `packet` is too short to unpack to one byte for
// each pixel of its half of a width x height frame, the least a delta stream
// holds: a session that declares a huge frame and carries a few bytes of
// packet is refused before a frame is allocated.
void CheckPacketCanFillFrame(const PacketInfo& packet, std::int64_t width, std::int64_t height,
                             const std::string& what) {
  const std::int64_t halfPixels = packet.wholeFrame ? width * height : height / 2 * width;
  for (int i = 0; i < packet.HalfCount(); ++i) {
    const HalfInfo& half = packet.halves[i];
    if (half.kind == PayloadKind::kDelta && std::int64_t(half.bytes) * kFastlz2MaxExpansion < halfPixels) {
      throw ToolError(what + ": a delta half of " + std::to_string(half.bytes) + " bytes cannot fill the " +
                      std::to_string(halfPixels) + " pixels of a half of the declared " + std::to_string(width) +
                      "x" + std::to_string(height) + " frame");
    }
  }
}

}  // namespace

int RunDecode(const DecodeCommand& command) {
  SessionReader reader(command.session);
  const SessionInfo& info = reader.info();
  if (reader.frames().empty()) throw ToolError(command.session + " holds no packets");
  if (command.output != "-") RefuseOutputOverInput(command.session, command.output);
  std::unique_ptr<FrameSink> sink = OpenSink(command.output, info.width, info.height, info.fps, command.sink);

  std::size_t count = reader.frames().size();
  if (command.maxFrames > 0) count = std::min<std::size_t>(count, std::size_t(command.maxFrames));
  // The decoder and the frame are made for the first packet that parses: a
  // header alone (a huge declared size, no packets) allocates nothing.
  std::optional<Decoder> decoder;
  std::vector<std::uint8_t> packet, frame;
  Progress progress("decode", long(count), command.quiet);
  const auto stopIfInterrupted = [&](std::size_t done) {
    StopIfInterrupted("decode", command.output == "-" ? Counted(long(done), "frame") + " went to standard output"
                                                      : "nothing was written");
  };
  for (std::size_t i = 0; i < count; ++i) {
    stopIfInterrupted(i);
    const std::string where = command.session + ": frame " + std::to_string(i + 1);
    reader.ReadPacket(i, packet);
    if (!decoder) {
      CheckPacketCanFillFrame(Unwrap(InspectPacket(packet, info.wholeFrame), where), info.width, info.height, where);
      const FrameGeometry geometry{info.width, info.height, RowOrder::kTopDown};
      decoder.emplace(Unwrap(Decoder::Create(geometry, {.wholeFrame = info.wholeFrame}), command.session));
      frame.resize(geometry.FrameBytes());
    }
    const Status status = decoder->DecodeInto(packet, frame);
    if (!status) throw ToolError(where + ": " + status.error().message);
    sink->Write(frame);
    progress.Update(long(i + 1));
  }
  stopIfInterrupted(count);
  sink->Finish();
  progress.Finish();
  if (!command.quiet) {
    std::fprintf(stderr, "%s: %s %dx%d -> %s\n", command.session.c_str(), FrameCount(long(count)).c_str(), info.width,
                 info.height, sink->description().c_str());
  }
  return 0;
}

// ---------------------------------------------------------------- repair

int RunRepair(const RepairCommand& command) {
  SessionReader reader(command.session, SessionReader::Damage::kSalvage);
  const SessionInfo& info = reader.info();
  if (reader.frames().empty()) {
    throw ToolError(reader.damage().empty() ? command.session + " holds no packets"
                                            : reader.damage() + ": nothing to save");
  }
  RefuseOutputOverInput(command.session, command.output);
  PendingFile pending(command.output, command.force);
  SessionWriter writer(pending.TakeFile(), command.output, info);
  std::vector<std::uint8_t> packet;
  std::size_t kept = 0;
  std::string stop;
  for (; kept < reader.frames().size(); ++kept) {
    StopIfInterrupted("repair");
    reader.ReadPacket(kept, packet);
    // Packets after one that does not parse would decode against a broken
    // picture: the saved session ends before it.
    const Result<PacketInfo> parsed = InspectPacket(packet, info.wholeFrame);
    if (!parsed) {
      stop = "; packet " + std::to_string(kept + 1) + " is damaged (" + parsed.error().message + ") and ends it";
      break;
    }
    writer.Append(packet, kept == 0 || parsed->IsKeyframe());
  }
  if (kept == 0) throw ToolError(command.session + ": its first packet is damaged" + stop + "; nothing to save");
  writer.Finish();
  pending.Commit();
  if (!command.quiet) {
    std::fprintf(stderr, "%s: %s of %s (%s)%s\n", command.output.c_str(), Counted(long(kept), "packet").c_str(),
                 command.session.c_str(), reader.damage().empty() ? "a sound file, copied" : reader.damage().c_str(),
                 stop.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------- inspect

int RunInspect(const InspectCommand& command) {
  SessionReader reader(command.session);
  const SessionInfo& info = reader.info();
  struct Row {
    SessionFrame where;
    std::optional<PacketInfo> packet;
    std::string problem;
  };
  std::vector<Row> rows;
  std::vector<std::uint8_t> packet;
  std::uint64_t total = 0;
  std::uint32_t largest = 0;
  long jpegHalves = 0, deltaHalves = 0, exactHalves = 0, otherHalves = 0, keyframes = 0, damaged = 0;
  std::uint64_t moves = 0;
  for (std::size_t i = 0; i < reader.frames().size(); ++i) {
    StopIfInterrupted("inspect", "nothing was listed");
    reader.ReadPacket(i, packet);
    Row row{reader.frames()[i], std::nullopt, {}};
    Result<PacketInfo> parsed = InspectPacket(packet, info.wholeFrame);
    if (parsed) {
      row.packet = *parsed;
      for (int half = 0; half < parsed->HalfCount(); ++half) {
        const PayloadKind kind = parsed->halves[half].kind;
        (kind == PayloadKind::kJpeg    ? jpegHalves
         : kind == PayloadKind::kDelta ? deltaHalves
         : kind == PayloadKind::kExact ? exactHalves
                                       : otherHalves) += 1;
        moves += parsed->halves[half].moves;
      }
    } else {
      row.problem = parsed.error().message;
      ++damaged;
    }
    keyframes += row.where.keyframe;
    total += row.where.bytes;
    largest = std::max(largest, row.where.bytes);
    rows.push_back(std::move(row));
  }
  const double n = rows.empty() ? 1.0 : double(rows.size());

  if (command.json) {
    std::ostringstream out;
    out << "{\n  \"file\": " << JsonString(command.session) << ",\n";
    out << "  \"width\": " << info.width << ",\n  \"height\": " << info.height << ",\n";
    out << "  \"fps\": " << JsonNumber(info.fps.PerSecond()) << ",\n";
    out << "  \"whole_frame\": " << Bool(info.wholeFrame) << ",\n";
    out << "  \"quality\": " << info.quality << ",\n  \"adaptive\": " << Bool(info.adaptive) << ",\n";
    out << "  \"grayscale\": " << Bool(info.grayscale) << ",\n";
    out << "  \"lossless\": " << Bool(info.lossless) << ",\n";
    out << "  \"keyframe_every\": " << info.keyframeEvery << ",\n";
    out << "  \"frames\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      out << (i ? ",\n" : "\n") << "    {\"frame\": " << i + 1 << ", \"offset\": " << row.where.offset
          << ", \"bytes\": " << row.where.bytes << ", \"keyframe\": " << Bool(row.where.keyframe);
      if (row.packet) {
        out << ", \"halves\": [";
        for (int half = 0; half < row.packet->HalfCount(); ++half) {
          out << (half ? ", " : "") << "{\"kind\": \"" << PayloadKindName(row.packet->halves[half].kind)
              << "\", \"bytes\": " << row.packet->halves[half].bytes;
          if (row.packet->halves[half].kind == PayloadKind::kExact) out << ", \"moves\": " << row.packet->halves[half].moves;
          out << "}";
        }
        out << "]}";
      } else {
        out << ", \"error\": " << JsonString(row.problem) << "}";
      }
    }
    out << "\n  ],\n  \"totals\": {\"frames\": " << rows.size() << ", \"bytes\": " << total
        << ", \"bytes_per_frame_mean\": " << JsonNumber(double(total) / n, 1) << ", \"bytes_per_frame_max\": " << largest
        << ", \"jpeg_halves\": " << jpegHalves << ", \"delta_halves\": " << deltaHalves
        << ", \"exact_halves\": " << exactHalves << ", \"moves\": " << moves
        << ", \"other_halves\": " << otherHalves << ", \"keyframes\": " << keyframes << ", \"damaged\": " << damaged
        << "}\n}\n";
    std::fputs(out.str().c_str(), stdout);
  } else {
    std::printf("%s: %zu frames, %dx%d at %s fps, %s, quality %d%s%s%s\n", command.session.c_str(), rows.size(),
                info.width, info.height, RateText(info.fps).c_str(),
                info.wholeFrame ? "whole-frame payloads" : "split halves", info.quality,
                info.adaptive ? ", adaptive" : "", info.grayscale ? ", grey" : "", info.lossless ? ", lossless" : "");
    if (info.wholeFrame) {
      std::printf("%7s %10s %4s  %-6s\n", "frame", "bytes", "key", "kind");
    } else {
      std::printf("%7s %10s %4s  %-6s %10s  %-6s %10s\n", "frame", "bytes", "key", "first", "(bottom)", "second",
                  "(top)");
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      std::printf("%7zu %10u %4s  ", i + 1, row.where.bytes, row.where.keyframe ? "K" : "");
      if (!row.packet) {
        std::printf("damaged: %s\n", row.problem.c_str());
      } else if (info.wholeFrame) {
        std::printf("%-6s%s\n", PayloadKindName(row.packet->halves[0].kind), MovesText(row.packet->halves[0]).c_str());
      } else {
        std::printf("%-6s %10u  %-6s %10u%s\n", PayloadKindName(row.packet->halves[0].kind),
                    row.packet->halves[0].bytes, PayloadKindName(row.packet->halves[1].kind),
                    row.packet->halves[1].bytes,
                    (MovesText(row.packet->halves[0]) + MovesText(row.packet->halves[1])).c_str());
      }
    }
    std::printf("total: %zu frames, %llu bytes (mean %.0f, max %u), %ld JPEG and %ld delta %s, %ld keyframes",
                rows.size(), static_cast<unsigned long long>(total), double(total) / n, largest, jpegHalves,
                deltaHalves, info.wholeFrame ? "payloads" : "halves", keyframes);
    if (exactHalves) std::printf(", %ld exact with %llu moves", exactHalves, static_cast<unsigned long long>(moves));
    if (otherHalves) std::printf(", %ld of unknown kind", otherHalves);
    if (damaged) std::printf(", %ld damaged", damaged);
    std::printf("\n");
  }
  if (damaged) throw ToolError(command.session + ": " + std::to_string(damaged) + " damaged packets");
  return 0;
}

// ---------------------------------------------------------------- bench

int RunBench(const BenchCommand& command) {
  std::unique_ptr<FrameSource> source = OpenSource(command.input, command.source);
  const BenchRun run = RunBenchmark(*source, command.codec, command.quiet);
  const std::string text = command.json ? BenchJson(run) : BenchTable(run);
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace deskcodec::tool
