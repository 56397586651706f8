// The measurement behind `bench` and `demo`: every frame encoded and decoded
// in one process, timed, and compared with its input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/codec_choice.h"
#include "deskcodec/deskcodec.hpp"
#include "media/frame_io.h"

namespace deskcodec::tool {

// How bench hands frames over and times them.
struct BenchLayout {
  RowOrder rowOrder = RowOrder::kTopDown;  // the frames' row order as the codec is given them
  int threads = 0;                         // processors the bench runs on; 0: all it may use
  // Time a full-scan memcmp and a memcpy of each frame beside the codec, by
  // kind of frame (which costs an untimed lossless encode of each frame
  // when the setting is not lossless).
  bool memoryRatios = false;
};

// What a frame is against the one before it.
enum class FrameClass { kFirst, kSmallChange, kMoving, kUnchanged, kLargeChange };
const char* FrameClassName(FrameClass kind);

struct BenchFrame {
  std::uint32_t bytes = 0;
  PacketInfo packet;
  double encodeMs = 0;
  double decodeMs = 0;
  FrameClass kind = FrameClass::kFirst;
  double memcmpMs = 0;      // a full-scan memcmp of the frame against a copy (with memoryRatios)
  double memcpyMs = 0;      // a memcpy of the frame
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

// Medians over the frames of one kind.
struct ClassSummary {
  long frames = 0;
  double encodeMs = 0, decodeMs = 0, memcmpMs = 0, memcpyMs = 0;
};

struct BenchRun {
  SourceInfo source;
  CodecChoice codec;
  BenchLayout layout;
  int processors = 0;  // the processors it ran on
  std::vector<BenchFrame> frames;
  std::uint64_t samplesPerFrame = 0;  // B, G, R values compared per frame
  BenchSummary Summarize() const;
  ClassSummary SummarizeClass(FrameClass kind) const;
};

// Called after every frame with its number (from 0), the input, the packet,
// the decoded frame and what was measured.
using FrameObserver =
    std::function<void(long index, std::span<const std::uint8_t> input, std::span<const std::uint8_t> packet,
                       std::span<const std::uint8_t> decoded, const BenchFrame& frame)>;

BenchRun RunBenchmark(FrameSource& source, const CodecChoice& codec, bool quiet, const FrameObserver& observer = {},
                      const BenchLayout& layout = {});
std::string BenchTable(const BenchRun& run);
// The medians by kind of frame beside memcmp and memcpy (with memoryRatios).
std::string MemoryRatioTable(const BenchRun& run);
std::string BenchJson(const BenchRun& run);

// The value at fraction `q` (0..1) of the sorted values, nearest rank.
double Percentile(std::vector<double> values, double q);

}  // namespace deskcodec::tool
