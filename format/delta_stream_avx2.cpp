// The delta stream with 256-bit vectors.
#include <immintrin.h>

#include "format/delta_stream_simd.h"

namespace deskcodec {
namespace {

// The vector operations PackFast and UnpackFast are instantiated with. Names, block sizes and bit
// order must stay the same as those of Sse2, since both feed the same templates.
struct Avx2 {
  // Unaligned, because entries of 1, 3 or 4 bytes can put a stream position at any address.
  static __m256i Load(const void* at) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
  }

  template <bool kExact>
  static __m256i Packed(__m256i pixels, __m256i mask) {
    if constexpr (kExact) {
      // The all-ones compare result shifted right by 31 is 1, so 0x00123400 becomes 0x00123401,
      // while a pixel with blue above 0 stays as it is. A literal must not start with 0, which
      // marks an unchanged pixel.
      const __m256i blueZero = _mm256_cmpeq_epi32(_mm256_and_si256(pixels, _mm256_set1_epi32(0xFF)),
                                                  _mm256_setzero_si256());
      return _mm256_or_si256(pixels, _mm256_srli_epi32(blueZero, 31));
    } else {
      return _mm256_or_si256(pixels, mask);
    }
  }

  // Bit i of the result is set when pixel i of 32 differs from its reference word, the fourth byte
  // included.
  template <bool kExact>
  static std::uint32_t ChangedBits(const std::uint8_t* input, const std::uint32_t* reference,
                                   std::uint32_t mask) {
    const __m256i maskWide = _mm256_set1_epi32(static_cast<int>(mask));
    __m256i equal[4];
    for (int q = 0; q < 4; ++q) {
      equal[q] = _mm256_cmpeq_epi32(Packed<kExact>(Load(input + 32 * q), maskWide),
                                    Load(reference + 8 * q));
    }
    // Narrow the four 32-bit masks to bytes; the packs work per 128-bit
    // lane, so the dwords come out as 0 4 1 5 2 6 3 7 and are put back.
    const __m256i words = _mm256_packs_epi32(equal[0], equal[1]);
    const __m256i words2 = _mm256_packs_epi32(equal[2], equal[3]);
    // Pixels 4 to 7 sit in dword 4 after the packs; index 4 in second place brings them to bits 4
    // to 7.
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(words, words2),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
  }

  // A set bit means an unchanged pixel only where an entry starts, as G, R or Y of a literal can
  // be 0 too.
  static std::uint32_t ZeroBits(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(bytes), _mm256_setzero_si256())));
  }

  static void StoreZeros(std::uint8_t* bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), _mm256_setzero_si256());
  }

  static void CopyEight(std::uint8_t* to, const std::uint32_t* from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), Load(from));
  }
};

}  // namespace

namespace avx2 {

std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                             std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask) {
  return detail::PackFast<Avx2, false>(stream, pixels, reference, n, pixelByteOffset, mask);
}

std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                            std::int32_t n, std::int32_t pixelByteOffset) {
  // Packed ignores the mask when kExact is true, so 0 has no effect on the comparison.
  return detail::PackFast<Avx2, true>(stream, pixels, reference, n, pixelByteOffset, 0);
}

void UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                 std::int32_t pixelByteOffset) {
  detail::UnpackFast<Avx2>(pixels, stream, reference, n, pixelByteOffset);
}

}  // namespace avx2
}  // namespace deskcodec
