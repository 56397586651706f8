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

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/half_inputs.h"
#include "format/delta_stream.h"
#include "dsp/kernels.h"

namespace deskcodec::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

void BM_Pack(benchmark::State& state, KernelTable kernels, Change change, bool exact) {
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
        length = exact
                     ? kernels.packExact(stream.data(), input.data(), reference.data(), kPixels, 0)
                     : kernels.packMasked(stream.data(), input.data(), reference.data(), kPixels, 0,
                                          kMask);
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
      },
      MemcmpPass(input, inputTwin));
  state.counters["stream_bytes"] = length;
}

void BM_Unpack(benchmark::State& state, KernelTable kernels, Change change) {
  Words previous;
  Words input;
  MakeFrames(change, previous, input);
  Words encoderRef = Masked(previous);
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
      MemcpyPass(copy, reference));
  state.counters["stream_bytes"] = length;
}

const bool kRegistered = [] {
  for (const KernelTable& kernels : AvailableKernelTables()) {
    for (const Change change : {Change::kUnchanged, Change::kTyped, Change::kAll}) {
      const std::string suffix =
          std::string("/") + kernels.name + "/" + kChangeNames[static_cast<int>(change)];
      RegisterPass("PackDeltaMasked" + suffix, BM_Pack, kernels, change, false);
      RegisterPass("PackDeltaExact" + suffix, BM_Pack, kernels, change, true);
      RegisterPass("UnpackDelta" + suffix, BM_Unpack, kernels, change);
    }
  }
  return true;
}();

}  // namespace
}  // namespace deskcodec::bench
