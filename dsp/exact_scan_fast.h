// The exact-half scan and run application with the fast structure every
// set but plain shares: the scan finds unchanged stretches with a set's own
// equal-run kernel (`EqualRun`), tests the first pixel inline (busy content
// would stop most calls there) and refreshes a moved row's reference in one
// pass after it; the runs are applied a row at a time, so no pixel tests for
// the row's end.
//
// Include this only from the kernel files; everything here has internal
// linkage so that each instruction set keeps its own copy.
#pragma once

#include <algorithm>
#include <cstring>

#include "dsp/exact_rules.h"
#include "dsp/kernels.h"
#include "dsp/row_prefetch.h"

namespace deskcodec::detail {
namespace {

constexpr std::uint32_t kMergeGap = 3;

// reference[x] = ExactPixel(input[x]) for a row, two pixels a 64-bit word.
inline void StoreExactRow(std::uint32_t* reference, const std::uint32_t* input, std::int32_t width) {
  constexpr std::uint64_t kAlphaPair = std::uint64_t{kExactAlpha} << 32 | kExactAlpha;
  std::int32_t x = 0;
  for (; x + 2 <= width; x += 2) {
    std::uint64_t pair;
    std::memcpy(&pair, input + x, sizeof pair);
    pair |= kAlphaPair;
    std::memcpy(reference + x, &pair, sizeof pair);
  }
  if (x < width) reference[x] = ExactPixel(input[x]);
}

template <ExactEqualRunKernel EqualRun>
ExactScanEnd ScanExactFast(const ExactScanJob& job) {
  std::uint32_t cache[kColourCacheSlots];
  for (std::uint32_t& slot : cache) slot = kEmptyCacheSlot;
  std::uint8_t* runs = job.runs;
  std::uint8_t* codes = job.codes;
  std::uint8_t* colours = job.colours;
  std::int64_t literals = 0;
  bool open = false;
  std::uint32_t literal = 0, gap = 0, skip = 0;
  const std::int32_t width = job.width;
  const std::int32_t stripsPerRow = (width + kExactStrip - 1) / kExactStrip;
  for (std::int32_t y = 0; y < job.rows; ++y) {
    const std::uint32_t* in = job.input + y * job.inputStep;
    const std::uint32_t* above = y > 0 ? in - job.inputStep : nullptr;
    std::uint32_t* ref = job.reference + std::size_t(y) * std::size_t(width);
    const bool rowMoved = job.movedRows && job.movedRows[y];
    const std::uint32_t* predicted = rowMoved ? job.prediction + std::size_t(y) * std::size_t(width) : ref;
    const std::uint8_t* strips =
        job.changedStrips && !rowMoved ? job.changedStrips + std::size_t(y) * std::size_t(stripsPerRow) : nullptr;
    if (job.inputStep < 0 && y + 1 < job.rows) PrefetchRow(in + job.inputStep, width * 4);
    for (std::int32_t x = 0; x < width; ++x) {
      std::int32_t same = 0;
      if (ExactPixel(in[x]) == predicted[x]) {
        // Strips known to be unchanged are passed over whole.
        std::int32_t from = x;
        if (strips) {
          for (std::int32_t strip = x / kExactStrip; from < width && !strips[strip]; ++strip) {
            from = std::min(width, (strip + 1) * kExactStrip);
          }
        }
        same = from - x + (from < width ? EqualRun(in + from, predicted + from, width - from) : 0);
      }
      (open ? gap : skip) += static_cast<std::uint32_t>(same);
      x += same;
      if (x == width) break;
      const std::uint32_t value = ExactPixel(in[x]);
      if (!open) {
        runs = PutVarint(runs, skip);
        open = true;
      } else if (gap > kMergeGap) {
        runs = PutVarint(runs, literal);
        runs = PutVarint(runs, gap);
        literals += literal;
        literal = 0;
      } else if (gap > 0) {
        std::memset(codes, kCodeSamePrediction, gap);
        codes += gap;
        literal += gap;
      }
      gap = 0;
      ++literal;
      const int slot = CacheSlot(value);
      if (cache[slot] == value) {
        *codes++ = static_cast<std::uint8_t>(slot);
      } else {
        *codes++ = kCodeColour;
        WriteColourResidual(value, job.plainColours ? 0u : PredictColour(in, above, x), colours);
        colours += 3;
        cache[slot] = value;
      }
      if (!rowMoved) ref[x] = value;
    }
    if (rowMoved) StoreExactRow(ref, in, width);
  }
  if (open) {
    runs = PutVarint(runs, literal);
    runs = PutVarint(runs, gap);
    literals += literal;
  } else {
    runs = PutVarint(runs, skip);  // moves alone explain the change
  }
  return ExactScanEnd{runs, codes, colours, literals};
}

inline void ApplyExactRunsFast(const ExactApplyJob& job) {
  std::uint32_t cache[kColourCacheSlots];
  for (std::uint32_t& slot : cache) slot = kEmptyCacheSlot;
  const std::int32_t width = job.width;
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(job.rows);
  const std::uint8_t* runs = job.runs;
  const std::uint8_t* codes = job.codes;
  const std::uint8_t* colours = job.colours;
  std::uint64_t position = 0;
  for (;;) {
    position += TakeCheckedVarint(runs);
    if (position >= pixels) break;
    std::uint32_t literal = TakeCheckedVarint(runs);
    auto y = static_cast<std::int32_t>(position / std::uint64_t(width));
    auto x = static_cast<std::int32_t>(position % std::uint64_t(width));
    position += literal;
    std::uint32_t* row = job.picture + y * job.pictureStep;
    std::uint32_t* ref = job.reference + std::size_t(y) * std::size_t(width);
    while (literal > 0) {
      const std::int32_t end =
          x + static_cast<std::int32_t>(std::min<std::uint32_t>(literal, std::uint32_t(width - x)));
      literal -= static_cast<std::uint32_t>(end - x);
      const std::uint32_t* above = y > 0 ? row - job.pictureStep : nullptr;
      for (; x < end; ++x) {
        const std::uint8_t code = *codes++;
        std::uint32_t colour;
        if (code < kColourCacheSlots) {
          colour = cache[code];
        } else if (code == kCodeColour) {
          colour = ReadColourResidual(colours, job.plainColours ? 0u : PredictColour(row, above, x));
          colours += 3;
          cache[CacheSlot(colour)] = colour;
        } else {
          colour = ExactPixel(row[x]);
        }
        row[x] = colour;
        ref[x] = colour;
      }
      if (x == width) {
        x = 0;
        ++y;
        row += job.pictureStep;
        ref += width;
      }
    }
  }
}

}  // namespace
}  // namespace deskcodec::detail
