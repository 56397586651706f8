// A seam through which tests make platform services fail on their k-th call.
//
// Each platform operation that can fail asks ShouldFail(site) first and, when
// told so, fails exactly as if the platform had refused. The seam exists only
// in test builds (DESKCODEC_TEST_SEAMS); disarmed there, the check is one
// relaxed atomic load, and in the shipped library it compiles to nothing.
#pragma once

#include <cstdint>

namespace deskcodec::platform {

enum class FaultSite : int {
  Allocation = 0,  // AllocateBuffer
  Canvas,          // CreateCanvas
  Stream,          // CreateMemoryStream and stream writes
  JpegEncode,      // SaveDibAsJpeg
  JpegDecode,      // DrawJpegOnCanvas
  ThreadStart,     // StartWorker
  Count
};

#if DESKCODEC_TEST_SEAMS

bool ShouldFail(FaultSite site);

// Makes the `failOnCall`-th call (1-based, counted from now) of `site` fail;
// 0 disarms the site. Calls are counted for armed sites only.
void ArmFault(FaultSite site, std::uint64_t failOnCall);
// Makes every call of `site` fail until disarmed.
void FailAlways(FaultSite site);
void DisarmAllFaults();
// Calls of `site` counted since it was armed.
std::uint64_t FaultSiteCalls(FaultSite site);
// Failures injected since the process started, all sites.
std::uint64_t InjectedFaultCount();

#else

// Always inlined, so that not even an unoptimised build keeps a copy.
[[gnu::always_inline]] constexpr bool ShouldFail(FaultSite) { return false; }

#endif

}  // namespace deskcodec::platform
