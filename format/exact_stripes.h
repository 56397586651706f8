// Striped exact payloads: a half coded as independent horizontal stripes,
// each an exact payload of its own rows, so that the stripes code and decode
// on separate threads.
//
//   5C  count (u8, 2..64, at most the half's rows)
//       count lengths (u32 little-endian), then the stripes' payloads back to
//       back, exactly as long as the lengths say
//
// Stripe i covers the half's rows [StripeFirstRow(i), StripeFirstRow(i + 1))
// in memory order. Its payload is any split-mode exact payload but another
// striped one (empty = unchanged, 58, 58 + zstd, 5A + zstd, 59 + 3n), read
// against the stripe's rows of the half's reference, so moves stay inside
// their stripe.
#pragma once

#include <cstdint>

namespace deskcodec {

constexpr std::uint8_t kExactTagStripes = 0x5C;
constexpr std::uint32_t kMinExactStripes = 2;
constexpr std::uint32_t kMaxExactStripes = 64;
constexpr std::uint32_t kStripeLengthBytes = 4;

// The first row of stripe `index` (0..count) of a half of `rows` rows.
constexpr std::int32_t StripeFirstRow(std::int32_t rows, std::uint32_t count, std::uint32_t index) {
  return static_cast<std::int32_t>(std::uint64_t(rows) * index / count);
}

// Bytes before the first stripe's payload.
constexpr std::uint32_t StripeHeaderBytes(std::uint32_t count) { return 2 + count * kStripeLengthBytes; }

// A striped payload's stripes, in place.
struct StripeLayout {
  std::uint32_t count = 0;
  const std::uint8_t* payload[kMaxExactStripes] = {};
  std::uint32_t length[kMaxExactStripes] = {};
};

// Reads the stripe table of a payload that opens with kExactTagStripes for a
// half of `rows` rows: the count in range and at most `rows`, and the
// lengths adding up to the rest of the payload exactly (without overflow).
bool ReadStripeLayout(const std::uint8_t* payload, std::uint64_t length, std::int32_t rows, StripeLayout& layout);

// True when every stripe is a payload that decodes alone (5A or 59).
bool StripesStandAlone(const std::uint8_t* payload, std::uint64_t length);

// Stripes worth coding for a half of width x rows pixels when `wanted` are
// asked for: 0 (code the half whole) unless at least two stripes fit, each
// of at least one row, and the striped payload's worst case (every stripe
// stored) stays within the half's bytes.
std::uint32_t UsableStripes(std::uint32_t wanted, std::int32_t width, std::int32_t rows);

}  // namespace deskcodec
