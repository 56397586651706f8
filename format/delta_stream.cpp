// Clamp8 and the entry points of the delta stream, which hand each call to the
// fastest kernel set the processor runs. The choice is made once and never
// changes afterwards, so concurrent callers share nothing mutable.
#include "format/delta_stream.h"

#include "format/delta_stream_kernels.h"

namespace deskcodec {

std::int32_t Clamp8(std::int32_t value) { return detail::ClampByte(value); }

#if DESKCODEC_X86
namespace detail {

// The feature checks may run before the runtime's own start-up code has
// probed the processor (from static initialisers), so they probe first.
bool CpuHasSse2() {
#if defined(__x86_64__) || defined(_M_X64)
  return true;
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#endif
}

// The AVX2 files are also built with BMI1, BMI2 and POPCNT.
bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace detail
#endif

std::vector<DeltaKernels> AvailableDeltaKernels() {
  std::vector<DeltaKernels> kernels{
      {"plain", plain::PackDeltaMasked, plain::PackDeltaExact, plain::UnpackDelta}};
#if DESKCODEC_X86
  if (detail::CpuHasSse2()) {
    kernels.push_back({"sse2", sse2::PackDeltaMasked, sse2::PackDeltaExact, sse2::UnpackDelta});
  }
  if (detail::CpuHasAvx2()) {
    kernels.push_back({"avx2", avx2::PackDeltaMasked, avx2::PackDeltaExact, avx2::UnpackDelta});
  }
#endif
  return kernels;
}

namespace {

const DeltaKernels& Chosen() {
  static const DeltaKernels chosen = AvailableDeltaKernels().back();
  return chosen;
}

}  // namespace

std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                             std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask) {
  return Chosen().packMasked(stream, pixels, reference, n, pixelByteOffset, mask);
}

std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                            std::int32_t n, std::int32_t pixelByteOffset) {
  return Chosen().packExact(stream, pixels, reference, n, pixelByteOffset);
}

void UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                 std::int32_t pixelByteOffset) {
  Chosen().unpack(pixels, stream, reference, n, pixelByteOffset);
}

}  // namespace deskcodec
