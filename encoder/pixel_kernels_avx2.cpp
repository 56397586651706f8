// The encoder's pixel passes with 256-bit vectors, eight pixels at a time;
// the last few pixels go through the plain versions.
#include <immintrin.h>

#include "encoder/pixel_kernel_sets.h"
#include "encoder/pixel_kernels.h"

namespace deskcodec::avx2 {
namespace {

// Unaligned load, so callers may pass a pointer to any pixel of a row.
__m256i Load(const std::uint32_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
void Store(std::uint32_t* at, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}

// Blue 0 becomes 1.
__m256i Normalise(__m256i pixels) {
  // The compare fills a lane with ones where blue is 0, and the shift by 31 leaves just bit 0 of
  // that. So 0x00123400 becomes 0x00123401, while 0x00123405 is combined with 0 and stays.
  const __m256i blueZero =
      _mm256_cmpeq_epi32(_mm256_and_si256(pixels, _mm256_set1_epi32(0xFF)), _mm256_setzero_si256());
  return _mm256_or_si256(pixels, _mm256_srli_epi32(blueZero, 31));
}

__m256i Grey(__m256i pixels) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i b = _mm256_and_si256(pixels, low);
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low);
  const __m256i r = _mm256_and_si256(_mm256_srli_epi32(pixels, 16), low);
  // Lanes are 32 bits wide, so the sum, 1020 at most, cannot overflow, and after the shift it fits
  // a byte again. B 10, G 20, R 31 give (10 + 31 + 40) >> 2 = 20.
  const __m256i grey =
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(b, r), _mm256_slli_epi32(g, 1)), 2);
  const __m256i alpha = _mm256_and_si256(pixels, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
  return _mm256_or_si256(_mm256_or_si256(alpha, grey),
                         _mm256_or_si256(_mm256_slli_epi32(grey, 8), _mm256_slli_epi32(grey, 16)));
}

// Counts pixels that compare equal, 16 at a time; with an odd mask the masked
// input needs no normalising.
template <bool kOddMask>
std::int32_t CountEqual(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t n,
                        std::uint32_t mask) {
  const __m256i maskWide = _mm256_set1_epi32(static_cast<int>(mask));
  __m256i equal = _mm256_setzero_si256();
  // n must be a multiple of 16, since each round reads two full vectors: n = 20 would read up to
  // pixel 31.
  for (std::int32_t i = 0; i < n; i += 16) {
    for (int q = 0; q < 16; q += 8) {
      __m256i value = _mm256_or_si256(Load(input + i + q), maskWide);
      if constexpr (!kOddMask) value = Normalise(value);
      // An equal lane compares as -1, so subtracting it adds one to that lane's count.
      equal =
          _mm256_sub_epi32(equal, _mm256_cmpeq_epi32(value, Normalise(Load(reference + i + q))));
    }
  }
  std::uint32_t lanes[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), equal);
  return static_cast<std::int32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] +
                                   lanes[6] + lanes[7]);
}

}  // namespace

void ConvertToGrey(std::uint32_t* pixels, std::int32_t n) {
  // Rounds down to a multiple of 16: n = 37 gives 32 here and 5 for the plain version. Below 16
  // the loop does not run.
  const std::int32_t wide = n & ~15;
  for (std::int32_t i = 0; i < wide; i += 16) {
    Store(pixels + i, Grey(Load(pixels + i)));
    Store(pixels + i + 8, Grey(Load(pixels + i + 8)));
  }
  plain::ConvertToGrey(pixels + wide, n - wide);
}

std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference,
                                std::int32_t n, std::uint32_t mask) {
  const std::int32_t wide = n & ~15;
  // The mask is the same for the whole call, so its parity is tested once here and not for each
  // vector.
  const std::int32_t equal = (mask & 1u) != 0 ? CountEqual<true>(input, reference, wide, mask)
                                              : CountEqual<false>(input, reference, wide, mask);
  // CountEqual counts matches, so they are taken from the pixels it saw. If 30 of 32 match, that
  // is 2 changed, plus those in the tail.
  return wide - equal + plain::CountChangedPixels(input + wide, reference + wide, n - wide, mask);
}

void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                          std::uint32_t mask) {
  const __m256i maskWide = _mm256_set1_epi32(static_cast<int>(mask));
  const std::int32_t wide = n & ~15;
  for (std::int32_t i = 0; i < wide; i += 16) {
    // With an odd mask the stored blue is never 0, so normalising it in CountEqual changes nothing
    // and an unchanged input compares equal.
    Store(reference + i, _mm256_or_si256(Normalise(Load(input + i)), maskWide));
    Store(reference + i + 8, _mm256_or_si256(Normalise(Load(input + i + 8)), maskWide));
  }
  plain::StoreMaskedReference(reference + wide, input + wide, n - wide, mask);
}

}  // namespace deskcodec::avx2
