// Decoding one payload into its unit (a half, or the whole frame in
// whole-frame mode): what it reads comes in as arguments, what it writes is
// the unit's own DecoderHalf and its rows of the output, so the two halves of
// a frame share nothing they write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec_state.h"
#include "decoder/decode_exact.h"

namespace deskcodec {

// One payload in place in the host's input, with the kind it is decoded as.
struct PayloadView {
  const std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t kind;
};

// Where a unit's picture goes: its bottom row and the bytes from each row to
// the row above it.
struct UnitOutput {
  std::uint8_t* bottomRow;
  std::ptrdiff_t stride;
  std::int32_t width;
  std::int32_t rows;
  bool kept;  // the frame the last packet was decoded into, as that left it

  bool RowsPacked() const { return stride == std::ptrdiff_t{width} * 4; }
  std::size_t Bytes() const { return std::size_t(width) * std::size_t(rows) * 4; }
};

// Decodes `payload` into `output` against `half`. A whole-frame JPEG is shown
// but not kept as the reference; an exact payload draws `regions` (a mixed
// packet's) into the reference first. False when it does not decode; the
// unit's output rows and reference are then as they were.
bool DecodePayload(DecoderHalf& half, const PayloadView& payload, const UnitOutput& output, bool wholeFrame,
                   const UnitRegions& regions = {});

}  // namespace deskcodec
