// The per-pixel rules of exact (lossless) halves that the kernels and both
// directions share: the fixed fourth byte, the colour cache's slots, the
// median-edge colour prediction and its residuals, and varints.
// format/exact_payload.h describes the payload they build.
//
// The functions have internal linkage on purpose: this header is included by
// files built with different instruction sets, and a shared inline copy could
// be picked by the linker for a file whose processor lacks them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec {

// The fourth byte of every pixel an exact half leaves behind.
constexpr std::uint32_t kExactAlpha = 0xFF000000u;

constexpr int kColourCacheSlots = 254;
constexpr std::uint8_t kCodeSamePrediction = 254;
constexpr std::uint8_t kCodeColour = 255;
// What an empty cache slot holds; a slot read before it was filled gives black.
constexpr std::uint32_t kEmptyCacheSlot = kExactAlpha;

// Longest varint the format writes (32-bit values).
constexpr std::size_t kMaxVarintBytes = 5;

namespace detail {
namespace {

constexpr std::uint32_t ExactPixel(std::uint32_t pixel) { return pixel | kExactAlpha; }

// The slot of a colour (an ExactPixel value) in the colour cache.
constexpr int CacheSlot(std::uint32_t colour) {
  return static_cast<int>((std::uint64_t{colour * 0x9E3779B1u} * kColourCacheSlots) >> 32);
}

// Median-edge prediction of a pixel of the new picture from its left (a),
// upper (b) and upper-left (c) neighbours, per colour byte. `row` is the
// pixel's row, `above` the row before it or null for the half's first row.
inline std::uint32_t PredictColour(const std::uint32_t* row, const std::uint32_t* above, std::int32_t x) {
  if (!above) return x > 0 ? row[x - 1] : 0u;
  if (x == 0) return above[0];
  const std::uint32_t a = row[x - 1], b = above[x], c = above[x - 1];
  // The median of a, b and a + b - c is a + b - c held between a and b,
  // which needs no branch.
  std::uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFFu);
    const int cb = static_cast<int>((b >> shift) & 0xFFu);
    const int cc = static_cast<int>((c >> shift) & 0xFFu);
    const int lo = ca < cb ? ca : cb;
    const int hi = ca < cb ? cb : ca;
    const int gradient = ca + cb - cc;
    const int p = gradient < lo ? lo : (gradient > hi ? hi : gradient);
    result |= static_cast<std::uint32_t>(p) << shift;
  }
  return result;
}

// The three colour bytes of `colour` against its prediction, and back.
inline void WriteColourResidual(std::uint32_t colour, std::uint32_t predicted, std::uint8_t* out) {
  const auto g = static_cast<std::uint8_t>((colour >> 8) - (predicted >> 8));
  out[0] = g;
  out[1] = static_cast<std::uint8_t>(colour - predicted - g);
  out[2] = static_cast<std::uint8_t>((colour >> 16) - (predicted >> 16) - g);
}
inline std::uint32_t ReadColourResidual(const std::uint8_t* in, std::uint32_t predicted) {
  const std::uint8_t g = in[0];
  const auto b = static_cast<std::uint8_t>(predicted + in[1] + g);
  const auto gg = static_cast<std::uint8_t>((predicted >> 8) + g);
  const auto r = static_cast<std::uint8_t>((predicted >> 16) + in[2] + g);
  return kExactAlpha | std::uint32_t{r} << 16 | std::uint32_t{gg} << 8 | b;
}

// Varints: 7 bits a byte, low bits first, the top bit set on all but the last.
inline std::uint8_t* PutVarint(std::uint8_t* out, std::uint32_t value) {
  while (value >= 0x80u) {
    *out++ = static_cast<std::uint8_t>(value | 0x80u);
    value >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

// Reads a varint that has been checked to be whole and at most 32 bits.
inline std::uint32_t TakeCheckedVarint(const std::uint8_t*& at) {
  std::uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *at++;
    value |= static_cast<std::uint32_t>(byte & 0x7Fu) << shift;
    if ((byte & 0x80u) == 0) return value;
  }
}

}  // namespace
}  // namespace detail
}  // namespace deskcodec
