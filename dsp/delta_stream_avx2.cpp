// The delta stream with 256-bit vectors.
#include <immintrin.h>

#include "dsp/delta_stream_simd.h"
#include "dsp/kernels.h"

namespace deskcodec {
namespace {

struct Avx2 {
  static __m256i Load(const void* at) { return _mm256_loadu_si256(static_cast<const __m256i*>(at)); }

  template <bool kExact>
  static __m256i Packed(__m256i pixels, __m256i mask) {
    if constexpr (kExact) {
      const __m256i blueZero =
          _mm256_cmpeq_epi32(_mm256_and_si256(pixels, _mm256_set1_epi32(0xFF)), _mm256_setzero_si256());
      return _mm256_or_si256(pixels, _mm256_srli_epi32(blueZero, 31));
    } else {
      return _mm256_or_si256(pixels, mask);
    }
  }

  template <bool kExact>
  static std::uint32_t ChangedBits(const std::uint8_t* input, const std::uint32_t* reference, std::uint32_t mask) {
    const __m256i maskWide = _mm256_set1_epi32(static_cast<int>(mask));
    __m256i equal[4];
    for (int q = 0; q < 4; ++q) {
      equal[q] = _mm256_cmpeq_epi32(Packed<kExact>(Load(input + 32 * q), maskWide), Load(reference + 8 * q));
    }
    // Narrow the four 32-bit masks to bytes; the packs work per 128-bit
    // lane, so the dwords come out as 0 4 1 5 2 6 3 7 and are put back.
    const __m256i words = _mm256_packs_epi32(equal[0], equal[1]);
    const __m256i words2 = _mm256_packs_epi32(equal[2], equal[3]);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_packs_epi16(words, words2), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
  }

  static std::uint32_t ZeroBits(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(bytes), _mm256_setzero_si256())));
  }

  // Writes all 32 bytes however short the run is; the packer advances by the run alone and
  // overwrites the rest.
  static void StoreZeros(std::uint8_t* bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), _mm256_setzero_si256());
  }

  static void CopyEight(std::uint8_t* to, const std::uint32_t* from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), Load(from));
  }

  static void Store(void* at, __m256i value) { _mm256_storeu_si256(static_cast<__m256i*>(at), value); }

  // Two 16-bit factors per 32-bit lane, for _mm256_madd_epi16.
  static __m256i Factors(std::int16_t low, std::int16_t high) {
    return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16 |
                                              static_cast<std::uint16_t>(low)));
  }

  // The luma byte each pixel would send as a follower.
  template <bool kExact>
  static __m256i LumaBytes(__m256i pixels) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    const __m256i blueRed = _mm256_and_si256(pixels, low);
    const __m256i greenFourth = _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low);
    const __m256i luma = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(blueRed, Factors(29, 77)), _mm256_madd_epi16(greenFourth, Factors(150, 0))),
        8);
    if constexpr (kExact) {
      return _mm256_or_si256(luma, _mm256_srli_epi32(_mm256_cmpeq_epi32(luma, _mm256_setzero_si256()), 31));
    } else {
      return _mm256_or_si256(luma, _mm256_set1_epi32(1));
    }
  }

  // Each leader's B G R with its follower's luma moved down from the
  // follower's lane into the fourth byte (valid in the leaders' lanes).
  template <bool kExact>
  static __m256i PairWords(const std::uint8_t* input, __m256i mask, std::uint32_t* reference) {
    const __m256i pixels = Load(input);
    const __m256i packed = Packed<kExact>(pixels, mask);
    // 0x55 selects the even lanes: leaders get their packed value, while followers keep their old
    // reference, since only their luma is sent.
    Store(reference, _mm256_blend_epi32(Load(reference), packed, 0x55));
    // The 64-bit shift moves the follower's luma from bits 32..39 to 24..31 and drops the leader's
    // own luma off the bottom. The luma comes from the pixels before masking.
    return _mm256_or_si256(_mm256_and_si256(packed, _mm256_set1_epi32(0x00FFFFFF)),
                           _mm256_srli_epi64(LumaBytes<kExact>(pixels), 8));
  }

  template <bool kExact>
  static void PackPairs(std::uint8_t* stream, const std::uint8_t* input, std::uint32_t* reference, std::uint32_t mask) {
    const __m256i maskWide = _mm256_set1_epi32(static_cast<int>(mask));
    for (int q = 0; q < 2; ++q) {
      const __m256i a = PairWords<kExact>(input + 64 * q, maskWide, reference + 16 * q);
      const __m256i b = PairWords<kExact>(input + 64 * q + 32, maskWide, reference + 16 * q + 8);
      // Leaders' lanes of a and b: a0 a2 b0 b2 | a4 a6 b4 b6, then in order.
      const __m256i even = _mm256_castps_si256(
          _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
      Store(stream + 32 * q, _mm256_permute4x64_epi64(even, _MM_SHUFFLE(3, 1, 2, 0)));
    }
  }

  // Followers of eight leader words (B G R and the follower's luma Y).
  static __m256i Followers(__m256i words) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    const __m256i blueRed = _mm256_and_si256(words, low);
    const __m256i greenLuma = _mm256_and_si256(_mm256_srli_epi32(words, 8), low);
    // Cb - 128 and Cr - 128; within a byte's range already, so unclamped.
    const __m256i cb = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(blueRed, Factors(128, -43)), _mm256_madd_epi16(greenLuma, Factors(-85, 0))),
        8);
    const __m256i cr = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(blueRed, Factors(-21, 128)), _mm256_madd_epi16(greenLuma, Factors(-107, 0))),
        8);
    const __m256i chroma = _mm256_or_si256(_mm256_and_si256(cb, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(cr, 16));
    const __m256i luma = _mm256_srli_epi32(words, 24);
    const __m256i luma256 = _mm256_slli_epi32(luma, 8);
    const __m256i red = _mm256_srai_epi32(_mm256_add_epi32(luma256, _mm256_madd_epi16(chroma, Factors(0, 359))), 8);
    const __m256i green =
        _mm256_srai_epi32(_mm256_add_epi32(luma256, _mm256_madd_epi16(chroma, Factors(-88, -183))), 8);
    const __m256i blue = _mm256_srai_epi32(_mm256_add_epi32(luma256, _mm256_madd_epi16(chroma, Factors(454, 0))), 8);
    // Interleave to B G R Y per pixel in 16 bits (all within 128-bit lanes);
    // the unsigned saturation of the last pack is the clamp to 0..255.
    const __m256i blueRed16 = _mm256_packs_epi32(blue, red);
    const __m256i greenLuma16 = _mm256_packs_epi32(green, luma);
    const __m256i bg = _mm256_unpacklo_epi16(blueRed16, greenLuma16);
    const __m256i ry = _mm256_unpackhi_epi16(blueRed16, greenLuma16);
    return _mm256_packus_epi16(_mm256_unpacklo_epi32(bg, ry), _mm256_unpackhi_epi32(bg, ry));
  }

  static void UnpackPairs(std::uint8_t* output, const std::uint8_t* stream, std::uint32_t* reference) {
    const __m256i leaders = Load(stream);
    const __m256i followers = Followers(leaders);
    const __m256i low = _mm256_unpacklo_epi32(leaders, followers);   // pairs 0 1 | 4 5
    const __m256i high = _mm256_unpackhi_epi32(leaders, followers);  // pairs 2 3 | 6 7
    const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
    const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
    Store(output, first);
    Store(output + 32, second);
    Store(reference, _mm256_blend_epi32(Load(reference), first, 0x55));
    Store(reference + 8, _mm256_blend_epi32(Load(reference + 8), second, 0x55));
  }
};

}  // namespace

namespace avx2 {

std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                             std::int32_t pixelByteOffset, std::uint32_t mask) {
  return detail::PackFast<Avx2, false>(stream, pixels, reference, n, pixelByteOffset, mask);
}

std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                            std::int32_t pixelByteOffset) {
  return detail::PackFast<Avx2, true>(stream, pixels, reference, n, pixelByteOffset, 0);
}

// Returns the stream bytes consumed. `n` must equal the packer's, because the parity of the pixels
// left decides whether a literal takes 3 or 4 bytes: with n = 5 a literal for pixel 0 stands
// alone, with n = 4 it carries a follower.
std::int32_t UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                         std::int32_t pixelByteOffset) {
  return detail::UnpackFast<Avx2>(pixels, stream, reference, n, pixelByteOffset);
}

void InstallDeltaStream(KernelTable& table) {
  table.packMasked = PackDeltaMasked;
  table.packExact = PackDeltaExact;
  table.unpack = UnpackDelta;
}

}  // namespace avx2
}  // namespace deskcodec
