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
#include "dsp/kernels.h"

namespace deskcodec::bench {
namespace {

void BM_CountChanged(benchmark::State& state, KernelTable kernels, Change change) {
  Words previous;
  Words input;
  MakeFrames(change, previous, input);
  Words reference = Masked(previous);
  for (auto& pixel : input) pixel |= kMask;
  const Words inputTwin = input;
  std::int32_t changed = 0;
  MeasureAgainst(
      state, "x_memcmp", [] {},
      [&] {
        changed = kernels.countChanged(input.data(), reference.data(), kPixels, kMask);
        benchmark::ClobberMemory();
      },
      MemcmpPass(input, inputTwin));
  state.counters["changed"] = changed;
}

void BM_StoreMaskedReference(benchmark::State& state, KernelTable kernels) {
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
      MemcpyPass(copy, input));
}

void BM_ConvertToGrey(benchmark::State& state, KernelTable kernels) {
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
      MemcpyPass(copy, previous));
}

const bool kRegistered = [] {
  for (const KernelTable& kernels : AvailableKernelTables()) {
    const std::string name = kernels.name;
    for (const Change change : {Change::kUnchanged, Change::kTyped, Change::kAll}) {
      RegisterPass("CountChangedPixels/" + name + "/" + kChangeNames[static_cast<int>(change)], BM_CountChanged,
                   kernels, change);
    }
    RegisterPass("StoreMaskedReference/" + name, BM_StoreMaskedReference, kernels);
    RegisterPass("ConvertToGrey/" + name, BM_ConvertToGrey, kernels);
  }
  return true;
}();

}  // namespace
}  // namespace deskcodec::bench
