// The input rows of one half as the encoder reads them: one run in the
// codec's layout, or rows spaced as the caller's frame lays them out
// (EncodeJob::rowStride: top-down, padded), walked without copying the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec_state.h"

namespace deskcodec {

struct HalfInput {
  std::uint32_t* first;  // the half's first row in the codec's order
  std::ptrdiff_t step;   // words from one row to the next: width, or -width
  std::int32_t width;
  std::int32_t rows;

  // The rows follow each other in memory without gaps, in the codec's order.
  bool Contiguous() const { return step == width; }
  // The rows lie without gaps in reverse order (a top-down frame).
  bool Reversed() const { return step == -std::ptrdiff_t{width}; }
  std::uint32_t* Row(std::int32_t row) const { return first + row * step; }
  // The row at the lowest address: the first row, or the last when reversed.
  std::uint32_t* Lowest() const { return step > 0 ? first : Row(rows - 1); }
};

inline HalfInput HalfInputOf(const EncodeJob& frame, int halfIndex, std::int32_t unitBytes) {
  const std::int32_t rows = unitBytes / 4 / frame.width;
  const std::ptrdiff_t step = frame.RowStride() / 4;
  auto* pixels = reinterpret_cast<std::uint32_t*>(frame.pixels);
  return {pixels + std::ptrdiff_t{halfIndex} * rows * step, step, frame.width, rows};
}

}  // namespace deskcodec
