// Shared pieces of the whole-frame benchmarks: corpus scenes held in memory
// in the codec's row order, the coding settings they run under, DIB headers,
// and the small statistics the benchmarks report.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/codec_flags.h"
#include "core/codec_state.h"
#include "core/frame_geometry.h"
#include "deskcodec/deskcodec.h"
#include "driver/driver_entry.h"
#include "media/scene_reader.h"
#include "platform/video_for_windows.h"

namespace deskcodec::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A scene's frames, bottom-up as the codec codes them, with the fraction of
// pixels (all 32 bits compared) that differ from the frame before it in the
// order the benchmarks play them: frame 0 follows the last frame, because
// every pass over the scene starts again from the top.
struct SceneFrames {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<double> changed;

  std::size_t FrameBytes() const { return std::size_t(width) * std::size_t(height) * 4; }
  std::size_t Count() const { return frames.size(); }
  std::size_t Previous(std::size_t i) const { return i == 0 ? frames.size() - 1 : i - 1; }
};

inline double ChangedFraction(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t pixels = a.size() / 4;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a.data() + i * 4, 4);
    std::memcpy(&y, b.data() + i * 4, 4);
    changed += x != y;
  }
  return pixels ? double(changed) / double(pixels) : 0.0;
}

// Loads a scene, keeping only the most recently asked one in memory (a 1080p
// scene is the better part of a gigabyte). Null when the corpus or the
// scene is absent or unreadable.
inline std::shared_ptr<const SceneFrames> LoadSceneFrames(const std::string& name, int maxFrames) {
  static std::shared_ptr<const SceneFrames> cached;
  if (cached && cached->name == name) return cached;
  cached.reset();
  const auto info = corpus::FindScene(name);
  if (!info || !corpus::CanReadCompressedFrames()) return nullptr;
  auto scene = std::make_shared<SceneFrames>();
  scene->name = name;
  scene->width = info->width;
  scene->height = info->height;
  scene->frames = corpus::ReadFrames(*info, maxFrames);
  if (scene->frames.size() < 2) return nullptr;
  for (auto& frame : scene->frames) corpus::FlipRows(frame, scene->width, scene->height);
  scene->changed.resize(scene->Count());
  for (std::size_t i = 0; i < scene->Count(); ++i) {
    scene->changed[i] = ChangedFraction(scene->frames[i], scene->frames[scene->Previous(i)]);
  }
  cached = scene;
  return cached;
}

// The recordings the frame benchmarks run on: typing, scrolling, moving imagery.
inline const char* const kScenes[] = {"terminal-lsR", "browser-scroll", "video-window"};
inline const DWORD kLevels[] = {1, 4, 5};
inline const DWORD kModeFlags[] = {0, CODEC_ADAPTIVE};
constexpr int kMaxSceneFrames = 90;
constexpr double kLowChange = 0.05;  // "changed < 5 % of the pixels"

inline std::string SettingName(const std::string& scene, DWORD level, DWORD flags) {
  const char* mode = (flags & CODEC_LOSSLESS) ? "/lossless" : (flags & CODEC_ADAPTIVE) ? "/adaptive" : "/plain";
  return scene + "/level:" + std::to_string(level) + mode;
}

inline std::size_t SplitOutputBytes(int width, int height) {
  return MaxPacketBytes(FrameGeometry{width, height}, false);
}

// An open codec driven through its driver messages, as a host drives it.
class DriverCodec {
 public:
  DriverCodec() { HandleDriverMessage(state_, DRV_OPEN, 0, 1); }
  ~DriverCodec() { HandleDriverMessage(state_, DRV_CLOSE, 0, 0); }
  DriverCodec(const DriverCodec&) = delete;
  DriverCodec& operator=(const DriverCodec&) = delete;

  // One ICM_COMPRESS of a bottom-up frame into `out` (SplitOutputBytes);
  // the packet's length goes to `bytes`.
  LRESULT Compress(const std::uint8_t* frame, int width, int height, DWORD flags, DWORD level, std::uint8_t* out,
                   std::uint32_t& bytes) {
    BITMAPINFOHEADER input = FrameHeader(width, height, std::uint32_t(std::size_t(width) * height * 4));
    BITMAPINFOHEADER output = FrameHeader(width, height, 0);
    DWORD ckid = 0;
    DWORD frameFlags = 0;
    ICCOMPRESS params{};
    params.dwFlags = flags;
    params.lpbiOutput = &output;
    params.lpOutput = out;
    params.lpbiInput = &input;
    params.lpInput = const_cast<std::uint8_t*>(frame);  // written only under CODEC_GRAYSCALE
    params.lpckid = &ckid;
    params.lpdwFlags = &frameFlags;
    params.dwQuality = level;
    const LRESULT result =
        HandleDriverMessage(state_, ICM_COMPRESS, reinterpret_cast<LPARAM>(&params), sizeof(params));
    bytes = output.biSizeImage;
    return result;
  }

  // One ICM_DECOMPRESS of `packet` into a bottom-up frame.
  LRESULT Decompress(const std::vector<std::uint8_t>& packet, int width, int height, std::uint8_t* frame) {
    BITMAPINFOHEADER input = FrameHeader(width, height, std::uint32_t(packet.size()));
    BITMAPINFOHEADER output = FrameHeader(width, height, std::uint32_t(std::size_t(width) * height * 4));
    ICDECOMPRESS params{};
    params.lpbiInput = &input;
    params.lpInput = const_cast<std::uint8_t*>(packet.data());  // never written
    params.lpbiOutput = &output;
    params.lpOutput = frame;
    return HandleDriverMessage(state_, ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&params), sizeof(params));
  }

 private:
  CodecState state_{};
};

// The q-quantile (0..1) of `values`, nearest rank; 0 for none.
inline double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double rank = q * double(values.size() - 1);
  return values[std::size_t(rank + 0.5)];
}

// Marks a benchmark as failed before its loop (which then runs no iteration).
inline void SkipAll(benchmark::State& state, const char* why) {
  state.SkipWithError(why);
  for (auto _ : state) {
  }
}

// Times `repeats` runs of `work` one by one, appending seconds to `times`.
template <typename Work>
void TimeRepeats(int repeats, std::vector<double>& times, Work&& work) {
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(SecondsSince(start));
  }
}

constexpr const char* kSceneMissing = "shared corpus scene not found (../shared/corpus or $DESKCODEC_CORPUS)";

// The seconds of each timed codec call, and those of the calls on frames of
// little change on their own.
struct CallTimes {
  std::vector<double> all;
  std::vector<double> low;
};

// Times one codec call (on a frame of little change when `lowChange`) as the
// iteration's time. False, with the benchmark failed with `refusal`, when the
// call does not return ICERR_OK.
template <typename Call>
bool TimeCodecCall(benchmark::State& state, CallTimes& times, bool lowChange, const char* refusal, Call&& call) {
  const auto start = Clock::now();
  const LRESULT result = call();
  const double seconds = SecondsSince(start);
  state.SetIterationTime(seconds);
  if (result != ICERR_OK) {
    state.SkipWithError(refusal);
    return false;
  }
  times.all.push_back(seconds);
  if (lowChange) times.low.push_back(seconds);
  return true;
}

// The counters every frame benchmark reports on its calls, set against the
// median of `baselineTimes`, a plain pass named `baseline` (memcmp, memcpy):
// ms_median, ms_p99, <baseline>_ms, low_frames, low_x_<baseline>,
// low_p99_x_<baseline>.
inline void ReportCallTimes(benchmark::State& state, const CallTimes& times, const std::string& baseline,
                            const std::vector<double>& baselineTimes) {
  const double baselineSeconds = Quantile(baselineTimes, 0.5);
  std::vector<double> lowRatios;
  for (double t : times.low) lowRatios.push_back(t / baselineSeconds);
  state.counters["ms_median"] = Quantile(times.all, 0.5) * 1e3;
  state.counters["ms_p99"] = Quantile(times.all, 0.99) * 1e3;
  state.counters[baseline + "_ms"] = baselineSeconds * 1e3;
  state.counters["low_frames"] = double(times.low.size());
  state.counters["low_x_" + baseline] = Quantile(lowRatios, 0.5);
  state.counters["low_p99_x_" + baseline] = Quantile(lowRatios, 0.99);
}

using SceneBenchmark = void (*)(benchmark::State& state, const std::string& scene, DWORD level, DWORD flags);

// Registers `run` as `<family>/<setting>` for every scene and setting, by
// hand: the scene's frame count sets the iteration count, two passes over it.
inline void RegisterSceneBenchmarks(const std::string& family, SceneBenchmark run) {
  constexpr int kPasses = 2;
  for (const char* name : kScenes) {
    const auto info = corpus::FindScene(name);
    const int frames = info ? std::min(info->frames, kMaxSceneFrames) : 1;
    auto add = [&](DWORD level, DWORD flags) {
      benchmark::RegisterBenchmark((family + "/" + SettingName(name, level, flags)).c_str(),
                                   [=](benchmark::State& state) { run(state, name, level, flags); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(std::max(1, frames * kPasses));
    };
    for (DWORD flags : kModeFlags) {
      for (DWORD level : kLevels) add(level, flags);
    }
    // Lossless mode: the level only sets the JPEG quality, which it never uses alone.
    add(4, CODEC_LOSSLESS);
  }
}

}  // namespace deskcodec::bench
