// Entry points of the encoder's pixel passes, handing each call to the
// fastest kernel set the processor runs; chosen once, never changed after.
#include "encoder/pixel_kernels.h"

#include "encoder/pixel_kernel_sets.h"

namespace deskcodec {

// Order matters here: sets go from plain to widest, and Chosen takes the last. With SSE2 but no
// AVX2 the list ends in "sse2"; without DESKCODEC_X86 it holds just "plain". The plain entry is
// unconditional, so back() has an element to return.
std::vector<PixelKernels> AvailablePixelKernels() {
  std::vector<PixelKernels> kernels{
      {"plain", plain::ConvertToGrey, plain::CountChangedPixels, plain::StoreMaskedReference}};
#if DESKCODEC_X86
  if (detail::CpuHasSse2()) {
    kernels.push_back(
        {"sse2", sse2::ConvertToGrey, sse2::CountChangedPixels, sse2::StoreMaskedReference});
  }
  if (detail::CpuHasAvx2()) {
    kernels.push_back(
        {"avx2", avx2::ConvertToGrey, avx2::CountChangedPixels, avx2::StoreMaskedReference});
  }
#endif
  return kernels;
}

namespace {

const PixelKernels& Chosen() {
  // The processor is probed on the first call, and C++ makes that initialisation run once even
  // when threads race. The set is copied by value because the vector it comes from is a temporary.
  static const PixelKernels chosen = AvailablePixelKernels().back();
  return chosen;
}

}  // namespace

void ConvertToGrey(std::uint32_t* pixels, std::int32_t n) { Chosen().convertToGrey(pixels, n); }

std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference,
                                std::int32_t n, std::uint32_t mask) {
  return Chosen().countChanged(input, reference, n, mask);
}

void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                          std::uint32_t mask) {
  Chosen().storeMaskedReference(reference, input, n, mask);
}

}  // namespace deskcodec
