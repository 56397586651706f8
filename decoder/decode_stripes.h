// Decoding a striped exact payload (format/exact_stripes.h): the stripe
// table is checked first, then each stripe decodes as an exact payload of
// its rows, on its own thread (the calling thread takes the first).
#pragma once

#include <cstdint>

#include "core/codec_state.h"
#include "decoder/decode_exact.h"

namespace deskcodec {

// Decodes the striped payload into `output` (width x rows words) against the
// half's reference. False when the table is malformed (nothing changes) or a
// stripe does not decode: that stripe's rows are then as they were, and the
// other stripes are decoded, as the halves of a packet are. A mixed
// packet's `regions` are drawn into each stripe's rows as DecodeExact draws
// them into a half's.
bool DecodeExactStripes(DecoderHalf& half, const std::uint8_t* payload, std::uint32_t length, const ExactOutput& output,
                        std::int32_t width, std::int32_t rows, const UnitRegions& regions = {});

}  // namespace deskcodec
