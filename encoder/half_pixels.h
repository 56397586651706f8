// A half's rows of the new picture as the exact coder reads them: the first
// row in the codec's order and the words from one row to the next (width for
// the codec's own layout, negative for a top-down frame, more for padded
// rows).
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec {

struct HalfPixels {
  const std::uint32_t* first;
  std::ptrdiff_t step;

  const std::uint32_t* Row(std::int32_t row) const { return first + row * step; }
};

}  // namespace deskcodec
