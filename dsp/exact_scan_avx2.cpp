// The exact-half comparisons and the motion search's hashes with 256-bit
// vectors, eight pixels a vector, and the fast scan over them.
#include <immintrin.h>

#include <bit>

#include "dsp/exact_scan_fast.h"
#include "dsp/kernels.h"
#include "dsp/motion_hash_rules.h"

namespace deskcodec::avx2 {
namespace {

__m256i LoadExact(const std::uint32_t* at) {
  return _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                         _mm256_set1_epi32(static_cast<int>(kExactAlpha)));
}

unsigned EqualLanes(__m256i a, __m256i b) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b))));
}

__m256i LoadWeights(int at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(detail::kSpanWeights.weight + at));
}

}  // namespace

std::int32_t ExactEqualRun(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t count) {
  std::int32_t done = 0;
  for (; done + 16 <= count; done += 16) {
    const auto* ref = reinterpret_cast<const __m256i*>(reference + done);
    const unsigned equal = EqualLanes(LoadExact(input + done), _mm256_loadu_si256(ref)) |
                           EqualLanes(LoadExact(input + done + 8), _mm256_loadu_si256(ref + 1)) << 8;
    if (equal != 0xFFFFu) return done + std::countr_zero(~equal);
  }
  if (done + 8 <= count) {
    const unsigned equal =
        EqualLanes(LoadExact(input + done), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference + done)));
    if (equal != 0xFFu) return done + std::countr_zero(~equal);
    done += 8;
  }
  while (done < count && detail::ExactPixel(input[done]) == reference[done]) ++done;
  return done;
}

ExactScanEnd ScanExact(const ExactScanJob& job) { return detail::ScanExactFast<ExactEqualRun>(job); }

std::uint32_t SpanKey(const std::uint32_t* pixels) {
  static_assert(kAnchorSpan == 32);
  __m256i sum = _mm256_mullo_epi32(LoadExact(pixels), LoadWeights(0));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(LoadExact(pixels + 8), LoadWeights(8)));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(LoadExact(pixels + 16), LoadWeights(16)));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(LoadExact(pixels + 24), LoadWeights(24)));
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return detail::SpanKeyOfSum(static_cast<std::uint32_t>(_mm_cvtsi128_si32(half)));
}

// The rolling hash of the window ending at each of eight places at once, in
// its closed form (the sum of the window's pixels times powers of the base),
// for groups of eight places where the colour changes somewhere.
std::int32_t FindAnchors(const std::uint32_t* row, std::int32_t start, std::int32_t end, std::int32_t* anchors) {
  static_assert(kAnchorWindow == 16);
  std::int32_t found = 0;
  std::int32_t x = start;
  const __m256i pick = _mm256_set1_epi32(static_cast<int>(0x9E3779B1u));
  for (; x + 8 <= end; x += 8) {
    // Only a place where the colour changes can be an anchor: most groups
    // of a flat or repeating picture need no hash.
    const unsigned changes = ~EqualLanes(LoadExact(row + x - 1), LoadExact(row + x)) & 0xFFu;
    if (changes == 0) continue;
    __m256i rolled = LoadExact(row + x);
    std::uint32_t power = kRollBase;
    for (std::int32_t k = 1; k < kAnchorWindow; ++k, power *= kRollBase) {
      rolled = _mm256_add_epi32(rolled,
                                _mm256_mullo_epi32(LoadExact(row + x - k), _mm256_set1_epi32(static_cast<int>(power))));
    }
    const __m256i picked = _mm256_srli_epi32(_mm256_mullo_epi32(rolled, pick), 27);
    const unsigned chosen = EqualLanes(picked, _mm256_setzero_si256()) & changes;
    for (unsigned bits = chosen; bits != 0; bits &= bits - 1) anchors[found++] = x + std::countr_zero(bits);
  }
  return found + plain::FindAnchors(row, x, end, anchors + found);
}

void InstallExactScan(KernelTable& table) {
  table.exactEqualRun = ExactEqualRun;
  table.scanExact = ScanExact;
  table.spanKey = SpanKey;
  table.findAnchors = FindAnchors;
}

}  // namespace deskcodec::avx2
