// Coding an exact half as independent stripes (format/exact_stripes.h), each
// on its own thread: the calling thread codes the first stripe, parked
// workers the others.
#pragma once

#include <cstdint>

#include "core/codec_state.h"
#include "encoder/encode_exact.h"
#include "encoder/half_pixels.h"

namespace deskcodec {

// Gives the half the working memory of `count` stripes (UsableStripes) of a
// width x rows half unless it holds exactly that. False when memory cannot
// be had; the half then holds none.
bool EnsureStripeEncoders(EncoderHalf& half, std::int32_t width, std::int32_t rows, std::uint32_t count);

// Codes `input` against the half's reference as `count` stripes into `out`
// (width x rows x 4 bytes) and leaves ExactPixel(input) in the reference.
// Returns the payload length, 0 for an unchanged half, or -1 (nothing coded,
// the reference untouched) when the stripes' memory cannot be had.
// `options.giveUpAbove` must be negative.
std::int32_t EncodeExactStripes(EncoderHalf& half, const HalfPixels& input, std::int32_t width, std::int32_t rows,
                                std::uint8_t* out, const ExactOptions& options, std::uint32_t count);

}  // namespace deskcodec
