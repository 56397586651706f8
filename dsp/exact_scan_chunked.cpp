// The exact-half kernels for every processor: comparisons eight pixels at a
// time as 64-bit pairs, and the fast scan and run application over them.
#include <cstring>

#include "dsp/exact_scan_fast.h"
#include "dsp/kernels.h"

namespace deskcodec::chunked {

std::int32_t ExactEqualRun(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t count) {
  constexpr std::uint64_t kAlphaPair = std::uint64_t{kExactAlpha} << 32 | kExactAlpha;
  std::int32_t done = 0;
  for (; done + 8 <= count; done += 8) {
    std::uint64_t a[4], b[4];
    std::memcpy(a, input + done, sizeof a);
    std::memcpy(b, reference + done, sizeof b);
    if (((a[0] | kAlphaPair) ^ b[0]) | ((a[1] | kAlphaPair) ^ b[1]) | ((a[2] | kAlphaPair) ^ b[2]) |
        ((a[3] | kAlphaPair) ^ b[3])) {
      break;
    }
  }
  while (done < count && detail::ExactPixel(input[done]) == reference[done]) ++done;
  return done;
}

ExactScanEnd ScanExact(const ExactScanJob& job) { return detail::ScanExactFast<ExactEqualRun>(job); }

void ApplyExactRuns(const ExactApplyJob& job) { detail::ApplyExactRunsFast(job); }

void InstallExactScan(KernelTable& table) {
  table.exactEqualRun = ExactEqualRun;
  table.scanExact = ScanExact;
  table.applyExactRuns = ApplyExactRuns;
}

}  // namespace deskcodec::chunked
