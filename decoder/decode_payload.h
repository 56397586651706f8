// One payload in place in the host's input, with the kind it is decoded as.
#pragma once

#include <cstdint>

#include "core/codec_state.h"

namespace deskcodec {

struct PayloadView {
  const std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t kind;
};

// Decodes `payload` into half `halfIndex` of the output (the whole frame when
// `wholeFrame`). False when it does not decode; the half's output region and
// reference are then as they were.
bool DecodePayload(CodecState& state, int halfIndex, const PayloadView& payload, bool wholeFrame);

}  // namespace deskcodec
