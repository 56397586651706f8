// Many codec sessions at full speed: encoder/decoder pairs made through the
// embedding API code and decode 1920 x 1080 frames of the typing scene
// (terminal-lsR, level 4), two pairs per thread, for a fixed time; one pair
// alone on one thread is timed in the same run as the yardstick. A frame is
// one encode and one decode. Counters:
//   threads, pairs, cores  (cores: CPUs this process may run on)
//   fps_single             frames per second of the pair alone
//   fps_total              frames per second of all pairs together
//   fps_per_core           fps_total / min(threads, cores)
//   scaling                fps_total / (fps_single * min(threads, cores))
//   memcpy_scaling         the same ratio for threads that only copy frames
//                          (two 8 MB frames each, in turn): what the memory
//                          system allows; 32 sessions of 1080p frames work far
//                          outside any cache
// Goal: scaling >= 0.8 up to the core count.
//
// In split mode a pair already codes its two halves on two threads, so the
// pair alone may use two cores and the ratio understates how well sessions
// scale; whole-frame mode codes each frame on the calling thread alone and
// shows the scaling of the sessions themselves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "bench/frame_bench_support.h"
#include "deskcodec/deskcodec.h"

namespace deskcodec::bench {
namespace {

constexpr double kSecondsPerPhase = 3.0;
constexpr int kPairsPerThread = 2;
constexpr int kSceneFrames = 30;

int UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// One session pair with its own buffers; it plays the scene from `first` on.
class Pair {
 public:
  Pair(const SceneFrames& scene, bool wholeFrame, std::size_t first) : scene_(scene), next_(first) {
    const FrameGeometry geometry{scene.width, scene.height, RowOrder::kBottomUp};
    auto encoder = Encoder::Create(geometry, EncoderOptions{.quality = 4, .wholeFrame = wholeFrame});
    auto decoder = Decoder::Create(geometry, DecoderOptions{.wholeFrame = wholeFrame});
    if (!encoder || !decoder) return;
    encoder_.emplace(std::move(*encoder));
    decoder_.emplace(std::move(*decoder));
    packet_.resize(encoder_->MaxPacketBytes());
    picture_.resize(scene.FrameBytes());
  }

  bool ok() const { return ok_ && encoder_ && decoder_; }

  // Codes and decodes the next frame of the scene.
  void Step() {
    if (!ok()) return;
    Result<std::size_t> length = encoder_->EncodeInto(scene_.frames[next_], packet_);
    ok_ = length && decoder_->DecodeInto(std::span(packet_.data(), *length), picture_);
    next_ = (next_ + 1) % scene_.Count();
  }

 private:
  const SceneFrames& scene_;
  std::size_t next_;
  std::optional<Encoder> encoder_;
  std::optional<Decoder> decoder_;
  std::vector<std::uint8_t> packet_;
  std::vector<std::uint8_t> picture_;
  bool ok_ = true;
};

struct Phase {
  double framesPerSecond = 0;
  bool ok = true;
};

// `threads` threads, each stepping its own pairs in turn until the time is
// up; every pair codes one frame before the clock starts (buffers made).
Phase RunPairs(const SceneFrames& scene, bool wholeFrame, int threads, int pairsPerThread) {
  std::vector<std::unique_ptr<Pair>> pairs;
  for (int i = 0; i < threads * pairsPerThread; ++i) {
    pairs.push_back(std::make_unique<Pair>(scene, wholeFrame, std::size_t(i * 7) % scene.Count()));
  }
  std::latch ready(threads + 1);
  std::atomic<bool> stop{false};
  std::vector<long> frames(std::size_t(threads), 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<Pair*> mine;
      for (std::size_t i = std::size_t(t); i < pairs.size(); i += std::size_t(threads)) mine.push_back(pairs[i].get());
      for (Pair* pair : mine) pair->Step();
      ready.arrive_and_wait();
      long done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (Pair* pair : mine) {
          pair->Step();
          ++done;
        }
      }
      frames[std::size_t(t)] = done;
    });
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kSecondsPerPhase));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  const double seconds = SecondsSince(start);

  Phase phase;
  long total = 0;
  for (long n : frames) total += n;
  phase.framesPerSecond = double(total) / seconds;
  for (const auto& pair : pairs) phase.ok = phase.ok && pair->ok();
  return phase;
}

// Frames per second of `threads` threads that each copy their own frames
// in turn, for the same time as a phase of sessions.
double RunCopies(const SceneFrames& scene, int threads, int framesPerThread) {
  const std::size_t bytes = scene.FrameBytes();
  std::vector<std::vector<std::uint8_t>> from(std::size_t(threads * framesPerThread), scene.frames.front());
  std::vector<std::vector<std::uint8_t>> to(from.size(), std::vector<std::uint8_t>(bytes, 0));
  std::latch ready(threads + 1);
  std::atomic<bool> stop{false};
  std::vector<long> copies(std::size_t(threads), 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.arrive_and_wait();
      long done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < framesPerThread; ++k) {
          const std::size_t i = std::size_t(t * framesPerThread + k);
          std::memcpy(to[i].data(), from[i].data(), bytes);
          benchmark::ClobberMemory();
          ++done;
        }
      }
      copies[std::size_t(t)] = done;
    });
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kSecondsPerPhase / 3));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  const double seconds = SecondsSince(start);
  long total = 0;
  for (long n : copies) total += n;
  return double(total) / seconds;
}

void ManyCodecs(benchmark::State& state, bool wholeFrame) {
  const auto scene = LoadSceneFrames("terminal-lsR", kSceneFrames);
  if (!scene) return SkipAll(state, "shared corpus scene not found (../shared/corpus or $DESKCODEC_CORPUS)");
  const int threads = int(state.range(0));
  const int cores = UsableCores();
  for (auto _ : state) {
    const Phase alone = RunPairs(*scene, wholeFrame, 1, 1);
    const Phase together = RunPairs(*scene, wholeFrame, threads, kPairsPerThread);
    if (!alone.ok || !together.ok) {
      state.SkipWithError("a session refused a frame or a packet");
      break;
    }
    state.SetIterationTime(kSecondsPerPhase);
    const double linear = double(std::min(threads, cores));
    state.counters["threads"] = threads;
    state.counters["pairs"] = threads * kPairsPerThread;
    state.counters["cores"] = cores;
    state.counters["fps_single"] = alone.framesPerSecond;
    state.counters["fps_total"] = together.framesPerSecond;
    state.counters["fps_per_core"] = together.framesPerSecond / linear;
    state.counters["scaling"] = together.framesPerSecond / (alone.framesPerSecond * linear);
    const double copiesAlone = RunCopies(*scene, 1, kPairsPerThread);
    const double copiesTogether = RunCopies(*scene, threads, kPairsPerThread);
    state.counters["memcpy_scaling"] = copiesTogether / (copiesAlone * linear);
  }
}

void Split(benchmark::State& state) { ManyCodecs(state, false); }
void WholeFrame(benchmark::State& state) { ManyCodecs(state, true); }

// 16 threads with 32 pairs is the load the goal is stated for; fewer show
// the way there.
BENCHMARK(Split)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(WholeFrame)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace deskcodec::bench
