// The encoder's per-pixel passes over a half, besides the delta packers.
//
// As with the delta stream, `plain` holds versions that read like the rules,
// and the unqualified functions pick the fastest kernel for the processor.
#pragma once

#include <cstdint>

#include "format/delta_stream.h"  // NormalisePixel

namespace deskcodec {

// In place: grey = (B + 2G + R) >> 2 in B, G and R; the fourth byte is kept.
void ConvertToGrey(std::uint32_t* pixels, std::int32_t n);

// Pixels for which normalise(input | mask) differs from normalise(reference),
// as whole 32-bit words.
std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference,
                                std::int32_t n, std::uint32_t mask);

// reference[i] = normalise(input[i]) | mask (the mask's low byte is odd, so
// this equals input[i] | mask).
void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                          std::uint32_t mask);

namespace plain {
void ConvertToGrey(std::uint32_t* pixels, std::int32_t n);
std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference,
                                std::int32_t n, std::uint32_t mask);
void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                          std::uint32_t mask);
}  // namespace plain

}  // namespace deskcodec
