// Whole ICM_COMPRESS calls on 1920 x 1080 screen recordings: a typing scene
// (terminal-lsR), a scrolling one (browser-scroll) and moving imagery
// (video-window), at levels 1, 4 and 5, with and without CODEC_ADAPTIVE.
//
// One benchmark iteration codes one frame; the frames are played in order,
// two passes over the scene, each call timed on its own. Counters:
//   ms_median, ms_p99   time of one call
//   bytes_frame         mean packet size
//   jpeg_halves         fraction of halves coded as JPEG
//   memcmp_ms           one memcmp of the frame against a copy (8 MB each
//                       way), timed in the same run
//   low_frames          calls on frames that changed in < 5 % of their pixels
//   low_x_memcmp        median of (call time / memcmp time) over those calls
//   low_p99_x_memcmp    99th percentile of the same
// Goal: low_x_memcmp (and ideally its p99) <= 2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/frame_bench_support.h"
#include "format/frame_packet.h"

namespace deskcodec::bench {
namespace {

void CompressScene(benchmark::State& state, const std::string& sceneName, DWORD level, DWORD flags) {
  const auto scene = LoadSceneFrames(sceneName, kMaxSceneFrames);
  if (!scene) return SkipAll(state, kSceneMissing);
  const int width = scene->width;
  const int height = scene->height;
  std::vector<std::uint8_t> packet(SplitOutputBytes(width, height));
  DriverCodec codec;
  std::uint32_t bytes = 0;
  // The first call makes the buffers; it codes the last frame, which is what
  // every pass then starts from.
  if (codec.Compress(scene->frames.back().data(), width, height, flags, level, packet.data(), bytes) != ICERR_OK) {
    return SkipAll(state, "ICM_COMPRESS refused the frame");
  }

  const std::vector<std::uint8_t>& sample = scene->frames.front();
  const std::vector<std::uint8_t> copy = sample;
  std::vector<double> memcmpTimes;
  auto timeMemcmp = [&] {
    TimeRepeats(5, memcmpTimes, [&] {
      int order = std::memcmp(sample.data(), copy.data(), sample.size());
      benchmark::DoNotOptimize(order);
    });
  };
  timeMemcmp();

  CallTimes times;
  double totalBytes = 0;
  double jpegHalves = 0;
  std::size_t index = 0;
  for (auto _ : state) {
    if (!TimeCodecCall(state, times, scene->changed[index] < kLowChange, "ICM_COMPRESS refused the frame", [&] {
          return codec.Compress(scene->frames[index].data(), width, height, flags, level, packet.data(), bytes);
        })) {
      break;
    }
    totalBytes += bytes;
    const FramePacketHeader header = ReadPacketHeader(packet.data());
    jpegHalves += (header.firstKind == PAYLOAD_JPEG) + (header.secondKind == PAYLOAD_JPEG);
    index = (index + 1) % scene->Count();
  }
  timeMemcmp();
  if (times.all.empty()) return;

  ReportCallTimes(state, times, "memcmp", memcmpTimes);
  state.counters["bytes_frame"] = totalBytes / double(times.all.size());
  state.counters["jpeg_halves"] = jpegHalves / (2.0 * double(times.all.size()));
}

const bool kRegistered = (RegisterSceneBenchmarks("Compress", CompressScene), true);

}  // namespace
}  // namespace deskcodec::bench
