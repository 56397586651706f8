// The plain versions of the exact-half kernels: one pixel at a time, as
// FORMAT.md describes the payload.
#include <cstring>

#include "dsp/exact_rules.h"
#include "dsp/kernels.h"
#include "dsp/motion_hash_rules.h"

namespace deskcodec::plain {

using detail::CacheSlot;
using detail::ExactPixel;

std::int32_t ExactEqualRun(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t count) {
  std::int32_t done = 0;
  while (done < count && ExactPixel(input[done]) == reference[done]) ++done;
  return done;
}

ExactScanEnd ScanExact(const ExactScanJob& job) {
  std::uint32_t cache[kColourCacheSlots];
  for (std::uint32_t& slot : cache) slot = kEmptyCacheSlot;
  std::uint8_t* runs = job.runs;
  std::uint8_t* codes = job.codes;
  std::uint8_t* colours = job.colours;
  std::int64_t literals = 0;
  bool open = false;  // a literal run has begun
  std::uint32_t skip = 0, literal = 0, gap = 0;
  const std::size_t width = static_cast<std::size_t>(job.width);
  for (std::int32_t y = 0; y < job.rows; ++y) {
    const std::uint32_t* in = job.input + y * job.inputStep;
    const std::uint32_t* above = y > 0 ? in - job.inputStep : nullptr;
    std::uint32_t* ref = job.reference + std::size_t(y) * width;
    const bool moved = job.movedRows && job.movedRows[y];
    const std::uint32_t* predicted = moved ? job.prediction + std::size_t(y) * width : ref;
    for (std::int32_t x = 0; x < job.width; ++x) {
      const std::uint32_t value = ExactPixel(in[x]);
      if (moved) ref[x] = value;
      if (value == predicted[x]) {
        ++(open ? gap : skip);
        continue;
      }
      if (!open) {
        runs = detail::PutVarint(runs, skip);
        open = true;
      } else if (gap > 3) {
        runs = detail::PutVarint(runs, literal);
        runs = detail::PutVarint(runs, gap);
        literals += literal;
        literal = 0;
      } else {
        for (; gap > 0; --gap, ++literal) *codes++ = kCodeSamePrediction;
      }
      gap = 0;
      ++literal;
      const int slot = CacheSlot(value);
      if (cache[slot] == value) {
        *codes++ = static_cast<std::uint8_t>(slot);
      } else {
        *codes++ = kCodeColour;
        detail::WriteColourResidual(value, job.plainColours ? 0u : detail::PredictColour(in, above, x), colours);
        colours += 3;
        cache[slot] = value;
      }
      ref[x] = value;
    }
  }
  if (open) {
    runs = detail::PutVarint(runs, literal);
    runs = detail::PutVarint(runs, gap);
    literals += literal;
  } else {
    runs = detail::PutVarint(runs, skip);
  }
  return ExactScanEnd{runs, codes, colours, literals};
}

void ApplyExactRuns(const ExactApplyJob& job) {
  std::uint32_t cache[kColourCacheSlots];
  for (std::uint32_t& slot : cache) slot = kEmptyCacheSlot;
  const std::uint8_t* runs = job.runs;
  const std::uint8_t* codes = job.codes;
  const std::uint8_t* colours = job.colours;
  const std::uint64_t pixels = std::uint64_t(job.width) * std::uint64_t(job.rows);
  std::uint64_t position = detail::TakeCheckedVarint(runs);
  while (position < pixels) {
    const std::uint32_t literal = detail::TakeCheckedVarint(runs);
    for (std::uint32_t i = 0; i < literal; ++i, ++position) {
      const auto y = static_cast<std::int32_t>(position / std::uint64_t(job.width));
      const auto x = static_cast<std::int32_t>(position % std::uint64_t(job.width));
      std::uint32_t* row = job.picture + y * job.pictureStep;
      const std::uint32_t* above = y > 0 ? row - job.pictureStep : nullptr;
      const std::uint8_t code = *codes++;
      std::uint32_t colour = 0;
      if (code < kColourCacheSlots) {
        colour = cache[code];
      } else if (code == kCodeColour) {
        colour = detail::ReadColourResidual(colours, job.plainColours ? 0u : detail::PredictColour(row, above, x));
        colours += 3;
        cache[CacheSlot(colour)] = colour;
      } else {
        colour = ExactPixel(row[x]);
      }
      row[x] = colour;
      job.reference[std::size_t(y) * std::size_t(job.width) + std::size_t(x)] = colour;
    }
    position += detail::TakeCheckedVarint(runs);
  }
}

std::uint32_t SpanKey(const std::uint32_t* pixels) {
  std::uint32_t hash = 0;
  for (std::int32_t i = 0; i < kAnchorSpan; ++i) hash += ExactPixel(pixels[i]) * detail::kSpanWeights.weight[i];
  return detail::SpanKeyOfSum(hash);
}

std::int32_t FindAnchors(const std::uint32_t* row, std::int32_t start, std::int32_t end, std::int32_t* anchors) {
  std::int32_t found = 0;
  for (std::int32_t x = start; x < end; ++x) {
    std::uint32_t rolled = 0;
    for (std::int32_t k = x - kAnchorWindow + 1; k <= x; ++k) rolled = rolled * kRollBase + ExactPixel(row[k]);
    if (detail::IsAnchor(ExactPixel(row[x - 1]), ExactPixel(row[x]), rolled)) anchors[found++] = x;
  }
  return found;
}

}  // namespace deskcodec::plain
