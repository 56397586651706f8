// The delta stream with 128-bit vectors.
#include <emmintrin.h>

#include "dsp/delta_stream_simd.h"
#include "dsp/kernels.h"

namespace deskcodec {
namespace {

struct Sse2 {
  static __m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

  template <bool kExact>
  static __m128i Packed(__m128i pixels, __m128i mask) {
    if constexpr (kExact) {
      const __m128i blueZero = _mm_cmpeq_epi32(_mm_and_si128(pixels, _mm_set1_epi32(0xFF)), _mm_setzero_si128());
      return _mm_or_si128(pixels, _mm_srli_epi32(blueZero, 31));
    } else {
      return _mm_or_si128(pixels, mask);
    }
  }

  // Equality bits of 16 pixels, one per pixel.
  template <bool kExact>
  static std::uint32_t EqualBits16(const std::uint8_t* input, const std::uint32_t* reference, __m128i mask) {
    __m128i equal[4];
    for (int q = 0; q < 4; ++q) {
      equal[q] = _mm_cmpeq_epi32(Packed<kExact>(Load(input + 16 * q), mask), Load(reference + 4 * q));
    }
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(equal[0], equal[1]), _mm_packs_epi32(equal[2], equal[3]));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
  }

  template <bool kExact>
  static std::uint32_t ChangedBits(const std::uint8_t* input, const std::uint32_t* reference, std::uint32_t mask) {
    const __m128i maskWide = _mm_set1_epi32(static_cast<int>(mask));
    const std::uint32_t low = EqualBits16<kExact>(input, reference, maskWide);
    const std::uint32_t high = EqualBits16<kExact>(input + 64, reference + 16, maskWide);
    return ~(low | high << 16);
  }

  static std::uint32_t ZeroBits(const std::uint8_t* bytes) {
    const __m128i zero = _mm_setzero_si128();
    const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(bytes), zero)));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(bytes + 16), zero)));
    return low | high << 16;
  }

  static void StoreZeros(std::uint8_t* bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16), _mm_setzero_si128());
  }

  static void CopyEight(std::uint8_t* to, const std::uint32_t* from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), Load(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), Load(from + 4));
  }

  static void Store(void* at, __m128i value) { _mm_storeu_si128(static_cast<__m128i*>(at), value); }

  // Two 16-bit factors per 32-bit lane, for _mm_madd_epi16.
  static __m128i Factors(std::int16_t low, std::int16_t high) {
    return _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16 |
                                           static_cast<std::uint16_t>(low)));
  }

  // Lanes 0 and 2: the pair leaders of four pixels starting at a leader.
  static __m128i Leaders() { return _mm_set_epi32(0, -1, 0, -1); }

  // The luma byte each pixel would send as a follower.
  template <bool kExact>
  static __m128i LumaBytes(__m128i pixels) {
    const __m128i low = _mm_set1_epi32(0x00FF00FF);
    const __m128i blueRed = _mm_and_si128(pixels, low);
    const __m128i greenFourth = _mm_and_si128(_mm_srli_epi32(pixels, 8), low);
    const __m128i luma = _mm_srli_epi32(
        _mm_add_epi32(_mm_madd_epi16(blueRed, Factors(29, 77)), _mm_madd_epi16(greenFourth, Factors(150, 0))), 8);
    if constexpr (kExact) {
      return _mm_or_si128(luma, _mm_srli_epi32(_mm_cmpeq_epi32(luma, _mm_setzero_si128()), 31));
    } else {
      return _mm_or_si128(luma, _mm_set1_epi32(1));
    }
  }

  template <bool kExact>
  static void PackPairs(std::uint8_t* stream, const std::uint8_t* input, std::uint32_t* reference, std::uint32_t mask) {
    const __m128i maskWide = _mm_set1_epi32(static_cast<int>(mask));
    for (int q = 0; q < 8; ++q) {
      const __m128i pixels = Load(input + 16 * q);
      const __m128i packed = Packed<kExact>(pixels, maskWide);
      // Each leader's B G R with its follower's luma moved down from the
      // follower's lane into the fourth byte.
      const __m128i pairs =
          _mm_or_si128(_mm_and_si128(packed, _mm_set1_epi32(0x00FFFFFF)), _mm_srli_epi64(LumaBytes<kExact>(pixels), 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(stream + 8 * q), _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i old = Load(reference + 4 * q);
      Store(reference + 4 * q, _mm_or_si128(_mm_and_si128(Leaders(), packed), _mm_andnot_si128(Leaders(), old)));
    }
  }

  // Followers of four leader words (B G R and the follower's luma Y).
  static __m128i Followers(__m128i words) {
    const __m128i low = _mm_set1_epi32(0x00FF00FF);
    const __m128i blueRed = _mm_and_si128(words, low);
    const __m128i greenLuma = _mm_and_si128(_mm_srli_epi32(words, 8), low);
    // Cb - 128 and Cr - 128; within a byte's range already, so unclamped.
    const __m128i cb = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(blueRed, Factors(128, -43)), _mm_madd_epi16(greenLuma, Factors(-85, 0))), 8);
    const __m128i cr = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(blueRed, Factors(-21, 128)), _mm_madd_epi16(greenLuma, Factors(-107, 0))), 8);
    const __m128i chroma = _mm_or_si128(_mm_and_si128(cb, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(cr, 16));
    const __m128i luma = _mm_srli_epi32(words, 24);
    const __m128i luma256 = _mm_slli_epi32(luma, 8);
    const __m128i red = _mm_srai_epi32(_mm_add_epi32(luma256, _mm_madd_epi16(chroma, Factors(0, 359))), 8);
    const __m128i green = _mm_srai_epi32(_mm_add_epi32(luma256, _mm_madd_epi16(chroma, Factors(-88, -183))), 8);
    const __m128i blue = _mm_srai_epi32(_mm_add_epi32(luma256, _mm_madd_epi16(chroma, Factors(454, 0))), 8);
    // Interleave to B G R Y per pixel in 16 bits; the unsigned saturation of
    // the last pack is the clamp to 0..255.
    const __m128i blueRed16 = _mm_packs_epi32(blue, red);
    const __m128i greenLuma16 = _mm_packs_epi32(green, luma);
    const __m128i bg = _mm_unpacklo_epi16(blueRed16, greenLuma16);
    const __m128i ry = _mm_unpackhi_epi16(blueRed16, greenLuma16);
    return _mm_packus_epi16(_mm_unpacklo_epi32(bg, ry), _mm_unpackhi_epi32(bg, ry));
  }

  static void UnpackPairs(std::uint8_t* output, const std::uint8_t* stream, std::uint32_t* reference) {
    for (int q = 0; q < 2; ++q) {
      const __m128i leaders = Load(stream + 16 * q);
      const __m128i followers = Followers(leaders);
      const __m128i first = _mm_unpacklo_epi32(leaders, followers);
      const __m128i second = _mm_unpackhi_epi32(leaders, followers);
      Store(output + 32 * q, first);
      Store(output + 32 * q + 16, second);
      std::uint32_t* const ref = reference + 8 * q;
      Store(ref, _mm_or_si128(_mm_and_si128(Leaders(), first), _mm_andnot_si128(Leaders(), Load(ref))));
      Store(ref + 4, _mm_or_si128(_mm_and_si128(Leaders(), second), _mm_andnot_si128(Leaders(), Load(ref + 4))));
    }
  }
};

}  // namespace

namespace sse2 {

std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                             std::int32_t pixelByteOffset, std::uint32_t mask) {
  return detail::PackFast<Sse2, false>(stream, pixels, reference, n, pixelByteOffset, mask);
}

std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                            std::int32_t pixelByteOffset) {
  return detail::PackFast<Sse2, true>(stream, pixels, reference, n, pixelByteOffset, 0);
}

std::int32_t UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                         std::int32_t pixelByteOffset) {
  return detail::UnpackFast<Sse2>(pixels, stream, reference, n, pixelByteOffset);
}

void InstallDeltaStream(KernelTable& table) {
  table.packMasked = PackDeltaMasked;
  table.packExact = PackDeltaExact;
  table.unpack = UnpackDelta;
}

}  // namespace sse2
}  // namespace deskcodec
