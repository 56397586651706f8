// The input rows of one half as the encoder reads them: one run in the
// codec's layout, or rows in reverse order when the caller's frame is top-down
// (EncodeJob::rowsReversed), walked without copying the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec_state.h"

namespace deskcodec {

struct HalfInput {
  std::uint32_t* first;   // the half's first row in the codec's order
  std::ptrdiff_t step;    // words from one row to the next: width, or -width
  std::int32_t width;
  std::int32_t rows;

  bool Contiguous() const { return step > 0; }
  std::uint32_t* Row(std::int32_t row) const { return first + row * step; }
  // The row at the lowest address: the first row, or the last when reversed.
  std::uint32_t* Lowest() const { return Contiguous() ? first : Row(rows - 1); }
};

inline HalfInput HalfInputOf(const EncodeJob& frame, int halfIndex, std::int32_t unitBytes) {
  const std::int32_t rows = unitBytes / 4 / frame.width;
  auto* pixels = reinterpret_cast<std::uint32_t*>(frame.pixels);
  const std::ptrdiff_t halfWords = static_cast<std::ptrdiff_t>(halfIndex) * (unitBytes / 4);
  if (!frame.rowsReversed) return {pixels + halfWords, frame.width, frame.width, rows};
  return {pixels - halfWords, -static_cast<std::ptrdiff_t>(frame.width), frame.width, rows};
}

}  // namespace deskcodec
