// The FastLZ compressor's byte scanners with 128-bit vectors. Delta streams
// are mostly long runs of one byte, so runs are measured 64 bytes a step
// once they pass the first few words; most runs and matches between changed
// pixels are short, so a word step decides those before any vector loop.
#include <emmintrin.h>

#include <bit>

#include "dsp/byte_words.h"
#include "dsp/kernels.h"

namespace deskcodec::sse2 {
namespace {

// Bytes of the 16 at q equal to the bytes of `fill`, as bits.
unsigned EqualBits(const std::uint8_t* q, __m128i fill) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, fill)));
}

}  // namespace

std::size_t RunLength(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t value) {
  const std::uint8_t* q = p;
  const std::uint64_t pattern = value * 0x0101010101010101ull;
  if (end - q >= 8) {
    const std::uint64_t difference = detail::Load64(q) ^ pattern;
    if (difference != 0) return static_cast<std::size_t>(detail::LeadingEqualBytes(difference));
    q += 8;
  }
  const __m128i fill = _mm_set1_epi8(static_cast<char>(value));
  if (end - q >= 16) {
    const unsigned equal = EqualBits(q, fill);
    if (equal != 0xFFFFu) return static_cast<std::size_t>(q - p) + std::countr_zero(~equal);
    q += 16;
  }
  while (end - q >= 64) {
    const auto* v = reinterpret_cast<const __m128i*>(q);
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(v + 0), fill);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(v + 1), fill);
    const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(v + 2), fill);
    const __m128i d = _mm_cmpeq_epi8(_mm_loadu_si128(v + 3), fill);
    if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d))) != 0xFFFF) break;
    q += 64;
  }
  while (end - q >= 16) {
    const unsigned equal = EqualBits(q, fill);
    if (equal != 0xFFFFu) return static_cast<std::size_t>(q - p) + std::countr_zero(~equal);
    q += 16;
  }
  return static_cast<std::size_t>(q - p) + plain::RunLength(q, end, value);
}

std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* end) {
  const std::uint8_t* start = b;
  if (end - b >= 8) {
    const std::uint64_t difference = detail::Load64(a) ^ detail::Load64(b);
    if (difference != 0) return static_cast<std::size_t>(detail::LeadingEqualBytes(difference));
    a += 8;
    b += 8;
  }
  while (end - b >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (equal != 0xFFFFu) return static_cast<std::size_t>(b - start) + std::countr_zero(~equal);
    a += 16;
    b += 16;
  }
  return static_cast<std::size_t>(b - start) + plain::MatchLength(a, b, end);
}

void InstallFastlz2Scan(KernelTable& table) {
  table.runLength = RunLength;
  table.matchLength = MatchLength;
}

}  // namespace deskcodec::sse2
