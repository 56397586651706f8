// The FastLZ compressor's byte scanners, eight bytes a step.
#include "dsp/byte_words.h"
#include "dsp/kernels.h"

namespace deskcodec::plain {

// Measures runs and matches by XORing eight bytes at a time, where the first nonzero difference
// tells how many leading bytes still agree. Words are loaded only while eight bytes remain before
// `end`, and the tail goes byte by byte.
std::size_t RunLength(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t value) {
  const std::uint8_t* q = p;
  // The product repeats the byte in all eight places: 0x07 gives 0x0707070707070707.
  const std::uint64_t pattern = value * 0x0101010101010101ull;
  while (end - q >= 8) {
    const std::uint64_t difference = detail::Load64(q) ^ pattern;
    if (difference != 0) return static_cast<std::size_t>(q - p) + detail::LeadingEqualBytes(difference);
    q += 8;
  }
  while (q < end && *q == value) ++q;
  return static_cast<std::size_t>(q - p);
}

// Only b is checked against `end`; a stays in bounds because it lies before b and moves in step.
std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* end) {
  const std::uint8_t* start = b;
  while (end - b >= 8) {
    const std::uint64_t difference = detail::Load64(a) ^ detail::Load64(b);
    if (difference != 0) return static_cast<std::size_t>(b - start) + detail::LeadingEqualBytes(difference);
    a += 8;
    b += 8;
  }
  while (b < end && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<std::size_t>(b - start);
}

}  // namespace deskcodec::plain
