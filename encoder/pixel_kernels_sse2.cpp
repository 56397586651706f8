// The encoder's pixel passes with 128-bit vectors, four pixels at a time;
// the last few pixels go through the plain versions.
#include <emmintrin.h>

#include "encoder/pixel_kernel_sets.h"
#include "encoder/pixel_kernels.h"

namespace deskcodec::sse2 {
namespace {

// Needs no 16-byte alignment, which the offsets used below do not promise.
__m128i Load(const std::uint32_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
void Store(std::uint32_t* at, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

// Blue 0 becomes 1.
__m128i Normalise(__m128i pixels) {
  // Masking to the low byte first keeps green, red and the fourth byte out of the test. A lane
  // with blue 0 becomes all ones, which the shift turns into 1; other lanes give 0 and pass
  // through unchanged.
  const __m128i blueZero =
      _mm_cmpeq_epi32(_mm_and_si128(pixels, _mm_set1_epi32(0xFF)), _mm_setzero_si128());
  return _mm_or_si128(pixels, _mm_srli_epi32(blueZero, 31));
}

__m128i Grey(__m128i pixels) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i b = _mm_and_si128(pixels, low);
  const __m128i g = _mm_and_si128(_mm_srli_epi32(pixels, 8), low);
  const __m128i r = _mm_and_si128(_mm_srli_epi32(pixels, 16), low);
  // Green counts twice through the shift by one. White gives (255 + 255 + 510) >> 2 = 255, so grey
  // never spills out of its byte and the copies shifted by 8 and 16 below cannot overlap.
  const __m128i grey = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(b, r), _mm_slli_epi32(g, 1)), 2);
  const __m128i alpha = _mm_and_si128(pixels, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
  return _mm_or_si128(_mm_or_si128(alpha, grey),
                      _mm_or_si128(_mm_slli_epi32(grey, 8), _mm_slli_epi32(grey, 16)));
}

// Counts pixels that compare equal, 8 at a time; with an odd mask the masked
// input needs no normalising.
template <bool kOddMask>
std::int32_t CountEqual(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t n,
                        std::uint32_t mask) {
  const __m128i maskWide = _mm_set1_epi32(static_cast<int>(mask));
  __m128i equal = _mm_setzero_si128();
  // Two vectors are read per round, so n must be a multiple of 8; callers pass the rounded count.
  // With n = 0 nothing is read and the result is 0.
  for (std::int32_t i = 0; i < n; i += 8) {
    for (int q = 0; q < 8; q += 4) {
      __m128i value = _mm_or_si128(Load(input + i + q), maskWide);
      // An odd mask has already set bit 0 of blue, so blue cannot be 0 and this step is dropped at
      // compile time.
      if constexpr (!kOddMask) value = Normalise(value);
      equal = _mm_sub_epi32(equal, _mm_cmpeq_epi32(value, Normalise(Load(reference + i + q))));
    }
  }
  // Each of the four lanes holds its own count, so they are added up at the end.
  std::uint32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), equal);
  return static_cast<std::int32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

}  // namespace

void ConvertToGrey(std::uint32_t* pixels, std::int32_t n) {
  // Rounds down to a multiple of 8: n = 21 gives 16, leaving 5 pixels for the plain version.
  const std::int32_t wide = n & ~7;
  for (std::int32_t i = 0; i < wide; i += 8) {
    Store(pixels + i, Grey(Load(pixels + i)));
    Store(pixels + i + 4, Grey(Load(pixels + i + 4)));
  }
  plain::ConvertToGrey(pixels + wide, n - wide);
}

std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference,
                                std::int32_t n, std::uint32_t mask) {
  const std::int32_t wide = n & ~7;
  const std::int32_t equal = (mask & 1u) != 0 ? CountEqual<true>(input, reference, wide, mask)
                                              : CountEqual<false>(input, reference, wide, mask);
  // Turns matches into changes: 16 pixels with 13 equal give 3, and the tail's own count is added.
  return wide - equal + plain::CountChangedPixels(input + wide, reference + wide, n - wide, mask);
}

void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                          std::uint32_t mask) {
  const __m128i maskWide = _mm_set1_epi32(static_cast<int>(mask));
  const std::int32_t wide = n & ~7;
  for (std::int32_t i = 0; i < wide; i += 8) {
    // Both steps work on a loaded copy, so the input is left as it was; just the reference is
    // written.
    Store(reference + i, _mm_or_si128(Normalise(Load(input + i)), maskWide));
    Store(reference + i + 4, _mm_or_si128(Normalise(Load(input + i + 4)), maskWide));
  }
  plain::StoreMaskedReference(reference + wide, input + wide, n - wide, mask);
}

}  // namespace deskcodec::sse2
