// The delta stream with 128-bit vectors.
#include <emmintrin.h>

#include "format/delta_stream_simd.h"

namespace deskcodec {
namespace {

// Keeps to the same 32-pixel and 32-byte blocks as Avx2 with vectors half as wide, so each block
// is handled in two halves.
struct Sse2 {
  static __m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

  template <bool kExact>
  static __m128i Packed(__m128i pixels, __m128i mask) {
    if constexpr (kExact) {
      const __m128i blueZero =
          _mm_cmpeq_epi32(_mm_and_si128(pixels, _mm_set1_epi32(0xFF)), _mm_setzero_si128());
      return _mm_or_si128(pixels, _mm_srli_epi32(blueZero, 31));
    } else {
      // Bits set in the mask are forced to 1 before the comparison, so the reference words must
      // carry them too; otherwise the pixel counts as changed even when its colour is the same.
      return _mm_or_si128(pixels, mask);
    }
  }

  // Equality bits of 16 pixels, one per pixel.
  template <bool kExact>
  static std::uint32_t EqualBits16(const std::uint8_t* input, const std::uint32_t* reference,
                                   __m128i mask) {
    __m128i equal[4];
    for (int q = 0; q < 4; ++q) {
      equal[q] =
          _mm_cmpeq_epi32(Packed<kExact>(Load(input + 16 * q), mask), Load(reference + 4 * q));
    }
    // Each compare result is 0 or -1, which signed saturation narrows without change. The 128-bit
    // packs keep their inputs in order, so bit i stands for pixel i and no permutation is needed.
    const __m128i bytes =
        _mm_packs_epi16(_mm_packs_epi32(equal[0], equal[1]), _mm_packs_epi32(equal[2], equal[3]));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
  }

  template <bool kExact>
  static std::uint32_t ChangedBits(const std::uint8_t* input, const std::uint32_t* reference,
                                   std::uint32_t mask) {
    const __m128i maskWide = _mm_set1_epi32(static_cast<int>(mask));
    const std::uint32_t low = EqualBits16<kExact>(input, reference, maskWide);
    // The second half starts 16 pixels on, which is 64 bytes of input but 16 words of reference.
    const std::uint32_t high = EqualBits16<kExact>(input + 64, reference + 16, maskWide);
    // If only pixel 17 differs, low is 0xFFFF and high is 0xFFFD, and the inverted result is
    // 0x00020000.
    return ~(low | high << 16);
  }

  static std::uint32_t ZeroBits(const std::uint8_t* bytes) {
    const __m128i zero = _mm_setzero_si128();
    const auto low =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(bytes), zero)));
    const auto high =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(bytes + 16), zero)));
    // Each movemask fills only the low 16 bits, so the halves join without overlap: zeros at bytes
    // 0 and 20 give 0x00100001.
    return low | high << 16;
  }

  static void StoreZeros(std::uint8_t* bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16), _mm_setzero_si128());
  }

  static void CopyEight(std::uint8_t* to, const std::uint32_t* from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), Load(from));
    // The first store comes before this load, so the two buffers must not partly overlap.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), Load(from + 4));
  }
};

}  // namespace

namespace sse2 {

std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                             std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask) {
  return detail::PackFast<Sse2, false>(stream, pixels, reference, n, pixelByteOffset, mask);
}

std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                            std::int32_t n, std::int32_t pixelByteOffset) {
  return detail::PackFast<Sse2, true>(stream, pixels, reference, n, pixelByteOffset, 0);
}

void UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                 std::int32_t pixelByteOffset) {
  detail::UnpackFast<Sse2>(pixels, stream, reference, n, pixelByteOffset);
}

}  // namespace sse2
}  // namespace deskcodec
