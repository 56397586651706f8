// The hashes behind the encoder's motion search (encoder/motion_search.h):
// an anchor is a place in a row where the colour changes and a rolling hash
// of the kAnchorWindow pixels ending there picks one place in 32; a span key
// identifies the kAnchorSpan pixels from an anchor wherever they lie.
//
// Internal linkage on purpose, as in dsp/exact_rules.h.
#pragma once

#include <cstdint>

#include "dsp/exact_rules.h"

namespace deskcodec {

constexpr std::int32_t kAnchorSpan = 32;    // pixels a span key covers
constexpr std::int32_t kAnchorWindow = 16;  // pixels the rolling hash covers
constexpr std::uint32_t kRollBase = 0x01000193u;

namespace detail {
namespace {

constexpr std::uint32_t RollBasePower(std::int32_t n) {
  std::uint32_t power = 1;
  for (std::int32_t i = 0; i < n; ++i) power *= kRollBase;
  return power;
}
constexpr std::uint32_t kRollOut = RollBasePower(kAnchorWindow);

// `rolled` is the hash of the window ending at the pixel `here`.
constexpr bool IsAnchor(std::uint32_t left, std::uint32_t here, std::uint32_t rolled) {
  return left != here && ((rolled * 0x9E3779B1u) >> 27) == 0;
}

// Odd multipliers, one per pixel of a span, so that the products are
// independent of each other (no chain of multiplies per anchor).
struct SpanWeights {
  std::uint32_t weight[kAnchorSpan];
  constexpr SpanWeights() : weight() {
    std::uint32_t value = 0x9E3779B9u;
    for (std::uint32_t& w : weight) {
      value = value * 0x5851F42Du + 0x14057B7Fu;
      w = value | 1u;
    }
  }
};
constexpr SpanWeights kSpanWeights;

// The key from the weighted sum of a span's pixels; never 0 (an empty slot).
constexpr std::uint32_t SpanKeyOfSum(std::uint32_t hash) {
  hash ^= hash >> 15;
  return (hash * 0x2C1B3C6Du) | 1u;
}

}  // namespace
}  // namespace detail
}  // namespace deskcodec
