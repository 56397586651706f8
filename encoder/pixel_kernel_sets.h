// Internal to the encoder's pixel passes: the per-processor kernel sets
// behind the entry points of pixel_kernels.h.
#pragma once

#include <cstdint>
#include <vector>

#include "format/delta_stream_kernels.h"  // DESKCODEC_X86

namespace deskcodec {

using ConvertToGreyFn = void (*)(std::uint32_t* pixels, std::int32_t n);
using CountChangedPixelsFn = std::int32_t (*)(const std::uint32_t* input,
                                              const std::uint32_t* reference, std::int32_t n,
                                              std::uint32_t mask);
using StoreMaskedReferenceFn = void (*)(std::uint32_t* reference, const std::uint32_t* input,
                                        std::int32_t n, std::uint32_t mask);

struct PixelKernels {
  const char* name;
  ConvertToGreyFn convertToGrey;
  CountChangedPixelsFn countChanged;
  StoreMaskedReferenceFn storeMaskedReference;
};

// Every kernel set this processor runs, the plain one first; the last one is
// what the entry points of pixel_kernels.h use.
std::vector<PixelKernels> AvailablePixelKernels();

#if DESKCODEC_X86
namespace sse2 {
void ConvertToGrey(std::uint32_t* pixels, std::int32_t n);
std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference,
                                std::int32_t n, std::uint32_t mask);
void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                          std::uint32_t mask);
}  // namespace sse2

namespace avx2 {
void ConvertToGrey(std::uint32_t* pixels, std::int32_t n);
std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference,
                                std::int32_t n, std::uint32_t mask);
void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                          std::uint32_t mask);
}  // namespace avx2
#endif

}  // namespace deskcodec
