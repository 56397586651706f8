// Whole ICM_DECOMPRESS calls on the packets of the compression benchmark's
// scenes and settings (terminal-lsR, browser-scroll, video-window at 1920 x
// 1080; levels 1, 4 and 5; with and without CODEC_ADAPTIVE). The packets are
// made first, outside the timing, by a compressing codec playing the scene
// in order.
//
// One benchmark iteration decodes one packet; two passes over the scene,
// each call timed on its own. Counters:
//   ms_median, ms_p99   time of one call
//   bytes_packet        mean packet size
//   memcpy_ms           one memcpy of the frame (8 MB), timed in the same run
//   low_frames          calls on packets whose halves are both delta, of
//                       frames that changed in < 5 % of their pixels
//   low_x_memcpy        median of (call time / memcpy time) over those calls
//   low_p99_x_memcpy    99th percentile of the same
// Goal: low_x_memcpy (and ideally its p99) <= 2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/frame_bench_support.h"
#include "format/frame_packet.h"

namespace deskcodec::bench {
namespace {

void DecompressScene(benchmark::State& state, const std::string& sceneName, DWORD level, DWORD flags) {
  const auto scene = LoadSceneFrames(sceneName, kMaxSceneFrames);
  if (!scene) return SkipAll(state, kSceneMissing);
  const int width = scene->width;
  const int height = scene->height;

  // The packets of one pass, and the one before it that makes the decoder's
  // buffers and leaves the reference where every pass starts from.
  std::vector<std::uint8_t> warmPacket;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<bool> lowChange;
  {
    DriverCodec encoder;
    std::vector<std::uint8_t> out(SplitOutputBytes(width, height));
    std::uint32_t bytes = 0;
    for (std::size_t i = 0; i <= scene->Count(); ++i) {
      const std::size_t frame = i == 0 ? scene->Count() - 1 : i - 1;
      if (encoder.Compress(scene->frames[frame].data(), width, height, flags, level, out.data(), bytes) != ICERR_OK) {
        return SkipAll(state, "ICM_COMPRESS refused a frame");
      }
      std::vector<std::uint8_t> packet(out.begin(), out.begin() + bytes);
      if (i == 0) {
        warmPacket = std::move(packet);
        continue;
      }
      const FramePacketHeader header = ReadPacketHeader(packet.data());
      lowChange.push_back(header.firstKind == PAYLOAD_DELTA && header.secondKind == PAYLOAD_DELTA &&
                          scene->changed[frame] < kLowChange);
      packets.push_back(std::move(packet));
    }
  }

  DriverCodec decoder;
  std::vector<std::uint8_t> picture(scene->FrameBytes());
  if (decoder.Decompress(warmPacket, width, height, picture.data()) != ICERR_OK) {
    return SkipAll(state, "ICM_DECOMPRESS refused a packet");
  }

  std::vector<std::uint8_t> copy(scene->FrameBytes());
  const std::vector<std::uint8_t>& sample = scene->frames.front();
  std::vector<double> memcpyTimes;
  auto timeMemcpy = [&] {
    TimeRepeats(5, memcpyTimes, [&] {
      std::memcpy(copy.data(), sample.data(), sample.size());
      benchmark::ClobberMemory();
    });
  };
  timeMemcpy();

  CallTimes times;
  double totalBytes = 0;
  std::size_t index = 0;
  for (auto _ : state) {
    if (!TimeCodecCall(state, times, lowChange[index], "ICM_DECOMPRESS refused a packet",
                       [&] { return decoder.Decompress(packets[index], width, height, picture.data()); })) {
      break;
    }
    totalBytes += double(packets[index].size());
    index = (index + 1) % packets.size();
  }
  timeMemcpy();
  benchmark::DoNotOptimize(copy.data());
  if (times.all.empty()) return;

  ReportCallTimes(state, times, "memcpy", memcpyTimes);
  state.counters["bytes_packet"] = totalBytes / double(times.all.size());
}

const bool kRegistered = (RegisterSceneBenchmarks("Decompress", DecompressScene), true);

}  // namespace
}  // namespace deskcodec::bench
