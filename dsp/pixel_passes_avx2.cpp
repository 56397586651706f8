// The encoder's pixel passes with 256-bit vectors, eight pixels a vector.
#include <immintrin.h>

#include "dsp/kernels.h"
#include "dsp/pixel_passes_simd.h"

namespace deskcodec {
namespace {

struct Avx2 {
  using Vector = __m256i;
  static constexpr int kLanes = 8;
  static Vector Load(const std::uint32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
  static void Store(std::uint32_t* at, Vector value) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value); }
  static Vector Splat(std::uint32_t word) { return _mm256_set1_epi32(static_cast<int>(word)); }
  static Vector Zero() { return _mm256_setzero_si256(); }
  static Vector And(Vector a, Vector b) { return _mm256_and_si256(a, b); }
  static Vector Or(Vector a, Vector b) { return _mm256_or_si256(a, b); }
  static Vector Add(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
  static Vector Sub(Vector a, Vector b) { return _mm256_sub_epi32(a, b); }
  static Vector Equal(Vector a, Vector b) { return _mm256_cmpeq_epi32(a, b); }
  template <int k>
  static Vector ShiftRight(Vector a) {
    return _mm256_srli_epi32(a, k);
  }
  template <int k>
  static Vector ShiftLeft(Vector a) {
    return _mm256_slli_epi32(a, k);
  }
  static std::uint32_t Sum(Vector a) {
    std::uint32_t lanes[kLanes];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), a);
    std::uint32_t sum = 0;
    for (std::uint32_t lane : lanes) sum += lane;
    return sum;
  }
};

}  // namespace

namespace avx2 {

void ConvertToGrey(std::uint32_t* pixels, std::int32_t n) { detail::ConvertToGreyWide<Avx2>(pixels, n); }

std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t n,
                                std::uint32_t mask) {
  return detail::CountChangedPixelsWide<Avx2>(input, reference, n, mask);
}

void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n, std::uint32_t mask) {
  detail::StoreMaskedReferenceWide<Avx2>(reference, input, n, mask);
}

void InstallPixelPasses(KernelTable& table) {
  table.convertToGrey = ConvertToGrey;
  table.countChanged = CountChangedPixels;
  table.storeMaskedReference = StoreMaskedReference;
}

}  // namespace avx2
}  // namespace deskcodec
