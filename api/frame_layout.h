// The caller's frame as the C interface takes it (the top row's address and
// the signed distance to the row below) against the codec's own layout:
// bottom-up rows packed tightly, which the codec codes in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace deskcodec::api {

struct FrameLayout {
  std::int32_t width;
  std::int32_t height;
  std::ptrdiff_t stride;  // bytes from one row of the picture to the row below

  std::size_t RowBytes() const { return static_cast<std::size_t>(width) * 4; }
  // The stride holds a row, and the frame's span has an address.
  bool RowsFit() const {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(RowBytes());
    if (stride < row && stride > -row) return false;
    return stride == PTRDIFF_MIN ? false : (stride < 0 ? -stride : stride) <= PTRDIFF_MAX / height;
  }
  // The codec's layout: the first row in memory is the bottom row, and the
  // rows follow each other without gaps.
  bool IsCodecLayout() const { return stride == -static_cast<std::ptrdiff_t>(RowBytes()); }
  // Top-down rows packed tightly: the codec's rows in reverse order.
  bool IsReversedCodecLayout() const { return stride == static_cast<std::ptrdiff_t>(RowBytes()); }
  // Row `row` of the codec's order (0 = the bottom of the picture).
  template <typename Byte>
  Byte* CodecRow(Byte* topRow, std::int32_t row) const {
    return topRow + static_cast<std::ptrdiff_t>(height - 1 - row) * stride;
  }
};

// Copies the caller's frame into `codecFrame`, in the codec's layout.
inline void CopyIntoCodecLayout(const FrameLayout& layout, const std::uint8_t* topRow, std::uint8_t* codecFrame) {
  for (std::int32_t row = 0; row < layout.height; ++row) {
    std::memcpy(codecFrame + static_cast<std::size_t>(row) * layout.RowBytes(), layout.CodecRow(topRow, row),
                layout.RowBytes());
  }
}

// Copies the first `rows` rows (in the codec's order) of `codecFrame` out to
// the caller's frame.
inline void CopyOutOfCodecLayout(const FrameLayout& layout, const std::uint8_t* codecFrame, std::int32_t rows,
                                 std::uint8_t* topRow) {
  for (std::int32_t row = 0; row < rows; ++row) {
    std::memcpy(layout.CodecRow(topRow, row), codecFrame + static_cast<std::size_t>(row) * layout.RowBytes(),
                layout.RowBytes());
  }
}

}  // namespace deskcodec::api
