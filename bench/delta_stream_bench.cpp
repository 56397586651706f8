// Delta stream packing and unpacking of one 1920 x 540 half (1,036,800
// pixels), for every kernel set the processor runs, on three inputs:
//   unchanged  nothing changed since the reference
//   typed      2 % of the pixels changed, in runs of 2 to 8 along rows
//   all        every pixel changed
// Rates are pixels per second. Each benchmark also times, in the same run and
// on the same buffers, the pass it is measured against: a memcmp of the
// input against an equal copy of it for the packers (x_memcmp), a memcpy of
// the half for the unpacker (x_memcpy); the two are run in alternating order.
//
// Goals: on unchanged and typed, x_memcmp <= 2 and x_memcpy <= 2 for the
// kernel set the codec picks (the last one listed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/delta_stream.h"
#include "format/delta_stream_kernels.h"

namespace deskcodec {
namespace {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 1920;
constexpr int kRows = 540;
constexpr std::int32_t kPixels = kWidth * kRows;
constexpr std::uint32_t kMask = 0x010101u;

enum class Change { kUnchanged, kTyped, kAll };
const char* const kChangeNames[] = {"unchanged", "typed", "all"};

// A desktop-like half: flat panels with a few colours and text-like strokes.
Words DesktopHalf(std::mt19937& rng) {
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
void MakeFrames(Change change, Words& previous, Words& input) {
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

template <class Fn>
double Seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `setup` untimed, then `work` and `baseline` in alternating order;
// reports the work's time and the ratio to the baseline under `ratioName`.
template <class Setup, class Work, class Baseline>
void MeasureAgainst(benchmark::State& state, const char* ratioName, Setup setup, Work work,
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

void BM_Pack(benchmark::State& state, DeltaKernels kernels, Change change, bool exact) {
  Words previous;
  Words input;
  MakeFrames(change, previous, input);
  Words startReference(previous.size());
  for (std::size_t i = 0; i < previous.size(); ++i) {
    const std::uint32_t pixel = previous[i];
    startReference[i] = exact ? ((pixel & 0xFFu) == 0 ? pixel | 1u : pixel) : pixel | kMask;
  }
  if (!exact) {
    // Inputs already under the mask, so that unchanged ones equal their
    // reference byte for byte, as the memcmp sees them.
    for (auto& pixel : input) pixel |= kMask;
  }
  const Words inputTwin = input;
  Words reference(startReference.size());
  Bytes stream(static_cast<std::size_t>(DeltaStreamRoom(kPixels)));
  std::int32_t length = 0;
  MeasureAgainst(
      state, "x_memcmp",
      [&] { std::memcpy(reference.data(), startReference.data(), 4u * kPixels); },
      [&] {
        length = exact ? kernels.packExact(stream.data(), input.data(), reference.data(), kPixels, 0)
                       : kernels.packMasked(stream.data(), input.data(), reference.data(), kPixels,
                                            0, kMask);
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
      },
      [&] {
        benchmark::DoNotOptimize(std::memcmp(input.data(), inputTwin.data(), 4u * kPixels));
      });
  state.counters["stream_bytes"] = length;
}

void BM_Unpack(benchmark::State& state, DeltaKernels kernels, Change change) {
  Words previous;
  Words input;
  MakeFrames(change, previous, input);
  Words encoderRef(previous.size());
  for (std::size_t i = 0; i < previous.size(); ++i) encoderRef[i] = previous[i] | kMask;
  Words reference = encoderRef;
  Bytes stream(static_cast<std::size_t>(DeltaStreamRoom(kPixels)));
  const std::int32_t length =
      plain::PackDeltaMasked(stream.data(), input.data(), encoderRef.data(), kPixels, 0, kMask);
  Words output(previous.size());
  Words copy(previous.size());
  // Unpacking the same stream again stores the same literals, so the
  // reference needs no reset between rounds.
  MeasureAgainst(
      state, "x_memcpy", [] {},
      [&] {
        kernels.unpack(output.data(), stream.data(), reference.data(), kPixels, 0);
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(copy.data(), reference.data(), 4u * kPixels);
        benchmark::ClobberMemory();
      });
  state.counters["stream_bytes"] = length;
}

const bool kRegistered = [] {
  for (const DeltaKernels& kernels : AvailableDeltaKernels()) {
    for (const Change change : {Change::kUnchanged, Change::kTyped, Change::kAll}) {
      const std::string suffix =
          std::string("/") + kernels.name + "/" + kChangeNames[static_cast<int>(change)];
      benchmark::RegisterBenchmark(("PackDeltaMasked" + suffix).c_str(), BM_Pack, kernels, change,
                                   false)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("PackDeltaExact" + suffix).c_str(), BM_Pack, kernels, change,
                                   true)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("UnpackDelta" + suffix).c_str(), BM_Unpack, kernels, change)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace deskcodec
