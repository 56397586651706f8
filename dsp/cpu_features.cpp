#include "dsp/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace deskcodec {

CpuFeatures ProbeCpu() {
#if DESKCODEC_X86
  // The probe may run before the runtime's own start-up code has probed the
  // processor (from static initialisers), so it asks for that first.
  __builtin_cpu_init();
  CpuFeatures features = 0;
#if defined(__x86_64__) || defined(_M_X64)
  features |= kCpuSse2;
#else
  if (__builtin_cpu_supports("sse2")) features |= kCpuSse2;
#endif
  if ((features & kCpuSse2) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    features |= kCpuAvx2;
  }
  return features;
#elif DESKCODEC_SSE2
  return kCpuSse2;
#else
  return 0;
#endif
}

bool ParseCpuMask(const char* name, CpuFeatures& allowed) {
  struct Entry {
    const char* name;
    CpuFeatures allowed;
  };
  static constexpr Entry kMasks[] = {{"plain", 0}, {"sse2", kCpuSse2}, {"avx2", kCpuSse2 | kCpuAvx2}};
  for (const Entry& entry : kMasks) {
    if (std::strcmp(name, entry.name) == 0) {
      allowed = entry.allowed;
      return true;
    }
  }
  // `allowed` is left untouched here, so the caller picks the fallback.
  return false;
}

CpuFeatures CpuFeaturesInUse() {
  static const CpuFeatures inUse = [] {
    CpuFeatures features = ProbeCpu();
    if (const char* mask = std::getenv("DESKCODEC_CPU"); mask != nullptr && *mask != '\0') {
      CpuFeatures allowed = 0;
      if (!ParseCpuMask(mask, allowed)) allowed = 0;
      // This can only remove sets: "avx2" on an SSE2-only processor gives 1 & 3 = 1.
      features &= allowed;
    }
    return features;
  }();
  return inUse;
}

}  // namespace deskcodec
