// The encoder's pixel passes over one 1920 x 540 half (1,036,800 pixels), for
// every kernel set the processor runs. Rates are pixels per second. Each
// benchmark also times, in the same run, the pass it is measured against:
//   CountChangedPixels    memcmp of the input against an equal copy (x_memcmp),
//                         on the unchanged, typed (2 % in short runs) and all
//                         changed inputs
//   StoreMaskedReference  memcpy of the half (x_memcpy)
//   ConvertToGrey         memcpy of the half (x_memcpy); in place, so the
//                         rounds after the first convert grey pixels
// Goal: each within 2 x its baseline for the kernel set the codec picks (the
// last one listed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/half_inputs.h"
#include "encoder/pixel_kernel_sets.h"

namespace deskcodec {
namespace {

using bench::Change;
using bench::kChangeNames;
using bench::kMask;
using bench::kPixels;
using bench::MakeFrames;
using bench::MeasureAgainst;
using bench::Words;

void BM_CountChanged(benchmark::State& state, PixelKernels kernels, Change change) {
  Words previous;
  Words input;
  MakeFrames(change, previous, input);
  Words reference(previous.size());
  for (std::size_t i = 0; i < previous.size(); ++i) reference[i] = previous[i] | kMask;
  for (auto& pixel : input) pixel |= kMask;
  const Words inputTwin = input;
  std::int32_t changed = 0;
  MeasureAgainst(
      state, "x_memcmp", [] {},
      [&] {
        changed = kernels.countChanged(input.data(), reference.data(), kPixels, kMask);
        benchmark::ClobberMemory();
      },
      [&] { benchmark::DoNotOptimize(std::memcmp(input.data(), inputTwin.data(), 4u * kPixels)); });
  state.counters["changed"] = changed;
}

void BM_StoreMaskedReference(benchmark::State& state, PixelKernels kernels) {
  Words previous;
  Words input;
  MakeFrames(Change::kTyped, previous, input);
  Words reference(input.size());
  Words copy(input.size());
  MeasureAgainst(
      state, "x_memcpy", [] {},
      [&] {
        kernels.storeMaskedReference(reference.data(), input.data(), kPixels, kMask);
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(copy.data(), input.data(), 4u * kPixels);
        benchmark::ClobberMemory();
      });
}

void BM_ConvertToGrey(benchmark::State& state, PixelKernels kernels) {
  Words previous;
  Words pixels;
  MakeFrames(Change::kAll, previous, pixels);
  Words copy(pixels.size());
  MeasureAgainst(
      state, "x_memcpy", [] {},
      [&] {
        kernels.convertToGrey(pixels.data(), kPixels);
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(copy.data(), previous.data(), 4u * kPixels);
        benchmark::ClobberMemory();
      });
}

const bool kRegistered = [] {
  for (const PixelKernels& kernels : AvailablePixelKernels()) {
    const std::string name = kernels.name;
    for (const Change change : {Change::kUnchanged, Change::kTyped, Change::kAll}) {
      benchmark::RegisterBenchmark(
          ("CountChangedPixels/" + name + "/" + kChangeNames[static_cast<int>(change)]).c_str(),
          BM_CountChanged, kernels, change)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("StoreMaskedReference/" + name).c_str(), BM_StoreMaskedReference,
                                 kernels)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ConvertToGrey/" + name).c_str(), BM_ConvertToGrey, kernels)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace deskcodec
