// The exact-half comparisons with 128-bit vectors, four pixels a vector, and
// the fast scan over them.
#include <emmintrin.h>

#include <bit>

#include "dsp/exact_scan_fast.h"
#include "dsp/kernels.h"

namespace deskcodec::sse2 {

std::int32_t ExactEqualRun(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t count) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(kExactAlpha));
  std::int32_t done = 0;
  for (; done + 8 <= count; done += 8) {
    const auto* in = reinterpret_cast<const __m128i*>(input + done);
    const auto* ref = reinterpret_cast<const __m128i*>(reference + done);
    const __m128i low = _mm_cmpeq_epi32(_mm_or_si128(_mm_loadu_si128(in), alpha), _mm_loadu_si128(ref));
    const __m128i high = _mm_cmpeq_epi32(_mm_or_si128(_mm_loadu_si128(in + 1), alpha), _mm_loadu_si128(ref + 1));
    const auto equal = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(low))) |
                       static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(high))) << 4;
    if (equal != 0xFFu) return done + std::countr_zero(~equal);
  }
  while (done < count && detail::ExactPixel(input[done]) == reference[done]) ++done;
  return done;
}

ExactScanEnd ScanExact(const ExactScanJob& job) { return detail::ScanExactFast<ExactEqualRun>(job); }

void InstallExactScan(KernelTable& table) {
  table.exactEqualRun = ExactEqualRun;
  table.scanExact = ScanExact;
}

}  // namespace deskcodec::sse2
