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
