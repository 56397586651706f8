// Inputs and timing shared by the pixel-pass benchmarks: one 1920 x 540 half
// (half of a 1080p frame) in three states of change, and a measurement that
// sets a pass against a baseline pass timed in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace deskcodec::bench {

using Words = std::vector<std::uint32_t>;

constexpr int kWidth = 1920;
constexpr int kRows = 540;
constexpr std::int32_t kPixels = kWidth * kRows;
constexpr std::uint32_t kMask = 0x010101u;

enum class Change { kUnchanged, kTyped, kAll };
inline const char* const kChangeNames[] = {"unchanged", "typed", "all"};

// A desktop-like half: flat panels with a few colours and text-like strokes.
inline Words DesktopHalf(std::mt19937& rng) {
  Words half(static_cast<std::size_t>(kPixels));
  const std::uint32_t panels[] = {0x00F0F0F0u, 0x00202428u, 0x00FFFFFFu, 0x003C6EA0u};
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint32_t pixel = panels[(x / 480 + y / 135) % 4];
      if ((y % 18) < 12 && rng() % 5 == 0) pixel = 0x00101010u + (rng() % 64) * 0x010101u;
      half[static_cast<std::size_t>(y) * kWidth + x] = pixel;
    }
  }
  return half;
}

// The frame before (`previous`) and the input now, for one kind of change.
inline void MakeFrames(Change change, Words& previous, Words& input) {
  std::mt19937 rng(1);
  previous = DesktopHalf(rng);
  input = previous;
  if (change == Change::kAll) {
    for (auto& pixel : input) pixel = (pixel ^ 0x00FFFFFFu) + 0x00020202u;
    return;
  }
  if (change == Change::kTyped) {
    const std::int32_t target = kPixels / 50;
    std::int32_t changed = 0;
    while (changed < target) {
      const std::int32_t run = 2 + static_cast<std::int32_t>(rng() % 7);
      const std::int32_t at = static_cast<std::int32_t>(rng() % (kPixels - run));
      for (std::int32_t k = 0; k < run; ++k) {
        if (input[at + k] == previous[at + k]) ++changed;
        input[at + k] = previous[at + k] ^ 0x00C0C0C0u;
      }
    }
  }
}

// `pixels` with the mask bits set, as the encoder keeps its reference.
inline Words Masked(const Words& pixels) {
  Words masked(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) masked[i] = pixels[i] | kMask;
  return masked;
}

// The baseline passes: a memcmp of `a` against `b`, a memcpy of `from` into
// `to`; one half each.
inline auto MemcmpPass(const Words& a, const Words& b) {
  return [&a, &b] { benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), 4u * kPixels)); };
}
inline auto MemcpyPass(Words& to, const Words& from) {
  return [&to, &from] {
    std::memcpy(to.data(), from.data(), 4u * kPixels);
    benchmark::ClobberMemory();
  };
}

// Registers a pass benchmark: timed by MeasureAgainst, reported in microseconds.
template <class Fn, class... Args>
inline void RegisterPass(const std::string& name, Fn fn, Args&&... args) {
  benchmark::RegisterBenchmark(name.c_str(), fn, std::forward<Args>(args)...)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

template <class Fn>
inline double Seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `setup` untimed, then `work` and `baseline` in alternating order;
// reports the work's time and the ratio to the baseline under `ratioName`.
template <class Setup, class Work, class Baseline>
inline void MeasureAgainst(benchmark::State& state, const char* ratioName, Setup setup, Work work,
                           Baseline baseline) {
  double workTotal = 0;
  double baselineTotal = 0;
  std::int64_t round = 0;
  for (auto _ : state) {
    setup();
    double workTime;
    if (round++ % 2 == 0) {
      baselineTotal += Seconds(baseline);
      workTime = Seconds(work);
    } else {
      workTime = Seconds(work);
      baselineTotal += Seconds(baseline);
    }
    workTotal += workTime;
    state.SetIterationTime(workTime);
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.counters[ratioName] = workTotal / baselineTotal;
  state.counters["baseline_us"] = baselineTotal / static_cast<double>(round) * 1e6;
}

}  // namespace deskcodec::bench
