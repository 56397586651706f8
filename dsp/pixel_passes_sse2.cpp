// The encoder's pixel passes with 128-bit vectors, four pixels a vector.
#include <emmintrin.h>

#include "dsp/kernels.h"
#include "dsp/pixel_passes_simd.h"

namespace deskcodec {
namespace {

struct Sse2 {
  using Vector = __m128i;
  static constexpr int kLanes = 4;
  static Vector Load(const std::uint32_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  static void Store(std::uint32_t* at, Vector value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value); }
  static Vector Splat(std::uint32_t word) { return _mm_set1_epi32(static_cast<int>(word)); }
  static Vector Zero() { return _mm_setzero_si128(); }
  static Vector And(Vector a, Vector b) { return _mm_and_si128(a, b); }
  static Vector Or(Vector a, Vector b) { return _mm_or_si128(a, b); }
  static Vector Add(Vector a, Vector b) { return _mm_add_epi32(a, b); }
  static Vector Sub(Vector a, Vector b) { return _mm_sub_epi32(a, b); }
  static Vector Equal(Vector a, Vector b) { return _mm_cmpeq_epi32(a, b); }
  template <int k>
  static Vector ShiftRight(Vector a) {
    return _mm_srli_epi32(a, k);
  }
  template <int k>
  static Vector ShiftLeft(Vector a) {
    return _mm_slli_epi32(a, k);
  }
  static std::uint32_t Sum(Vector a) {
    std::uint32_t lanes[kLanes];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), a);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
};

}  // namespace

namespace sse2 {

void ConvertToGrey(std::uint32_t* pixels, std::int32_t n) { detail::ConvertToGreyWide<Sse2>(pixels, n); }

std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t n,
                                std::uint32_t mask) {
  return detail::CountChangedPixelsWide<Sse2>(input, reference, n, mask);
}

void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n, std::uint32_t mask) {
  detail::StoreMaskedReferenceWide<Sse2>(reference, input, n, mask);
}

void InstallPixelPasses(KernelTable& table) {
  table.convertToGrey = ConvertToGrey;
  table.countChanged = CountChangedPixels;
  table.storeMaskedReference = StoreMaskedReference;
}

}  // namespace sse2
}  // namespace deskcodec
