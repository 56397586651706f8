// The tool's subcommands. Each returns the process exit status and throws
// ToolError (MediaError from media/) for failures the user should read about.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "media/frame_io.h"

namespace deskcodec::tool {

// What the user chose for the codec; the defaults are the tool's defaults.
struct CodecChoice {
  int quality = 4;
  bool adaptive = false;
  bool grayscale = false;
  bool wholeFrame = false;
  bool lossless = false;
  int keyframeEvery = 0;  // 0: only when adaptive decides
};

// The library's options for a choice (keyframes are the tool's business).
EncoderOptions ToEncoderOptions(const CodecChoice& codec);

struct EncodeCommand {
  std::string input;
  std::string output;
  SourceOptions source;
  CodecChoice codec;
  bool force = false;
  bool quiet = false;
};
int RunEncode(const EncodeCommand& command);

struct DecodeCommand {
  std::string session;
  std::string output;
  SinkOptions sink;
  long maxFrames = 0;
  bool quiet = false;
};
int RunDecode(const DecodeCommand& command);

struct InspectCommand {
  std::string session;
  bool json = false;
};
int RunInspect(const InspectCommand& command);

struct RepairCommand {
  std::string session;
  std::string output;
  bool force = false;
  bool quiet = false;
};
// Writes a new session of the complete packets of an unfinished or
// truncated one (a sound file is copied as it is).
int RunRepair(const RepairCommand& command);

struct BenchCommand {
  std::string input;
  SourceOptions source;
  CodecChoice codec;
  bool json = false;
  bool quiet = false;
};
int RunBench(const BenchCommand& command);

struct DemoCommand {
  std::string input;  // a scene folder; empty: the bundled recording
  std::string outputDir = "demo";
  bool lossless = false;  // the table, pictures and session in lossless mode
  bool quiet = false;
};
int RunDemo(const DemoCommand& command);

// ---------------------------------------------------------------- bench core

struct BenchFrame {
  std::uint32_t bytes = 0;
  PacketInfo packet;
  double encodeMs = 0;
  double decodeMs = 0;
  double squaredError = 0;  // over B, G, R of the coded rows
  bool exact = false;       // B, G, R of the coded rows all equal
};

struct BenchSummary {
  long frames = 0;
  double bytesMean = 0;
  std::uint32_t bytesMax = 0;
  double ratioToRaw = 0;
  double mbitPerSecond = 0;
  double jpegHalfShare = 0;
  double encodeMsMean = 0, encodeMsMedian = 0, encodeMsP99 = 0;
  double decodeMsMean = 0, decodeMsMedian = 0, decodeMsP99 = 0;
  std::optional<double> psnr;       // nullopt: no error at all
  std::optional<double> psnrWorst;  // of the worst frame
  double exactShare = 0;
};

struct BenchRun {
  SourceInfo source;
  CodecChoice codec;
  std::vector<BenchFrame> frames;
  std::uint64_t samplesPerFrame = 0;  // B, G, R values compared per frame
  BenchSummary Summarize() const;
};

// Called after every frame with its number (from 0), the input, the packet,
// the decoded frame and what was measured.
using FrameObserver = std::function<void(long index, std::span<const std::uint8_t> input,
                                         std::span<const std::uint8_t> packet, std::span<const std::uint8_t> decoded,
                                         const BenchFrame& frame)>;

BenchRun RunBenchmark(FrameSource& source, const CodecChoice& codec, bool quiet, const FrameObserver& observer = {});
std::string BenchTable(const BenchRun& run);
std::string BenchJson(const BenchRun& run);

// The value at fraction `q` (0..1) of the sorted values, nearest rank.
double Percentile(std::vector<double> values, double q);

}  // namespace deskcodec::tool
