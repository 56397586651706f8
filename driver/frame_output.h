// The frames a decompressor can hand an application: its decoded frame
// (32-bit, bottom-up) as a 32- or 24-bit BI_RGB DIB, bottom-up or, with a
// negative height, top-down. 24-bit rows are padded to four bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec {

struct OutputFormat {
  std::int32_t width;
  std::int32_t height;  // negative: top-down rows
  std::uint16_t bits;   // 32 or 24
};

// True for the formats above, for a frame of `width` by `height` pixels.
bool IsOutputFormatFor(const OutputFormat& format, std::int32_t width, std::int32_t height);

// Bytes of one output row and of the whole output frame.
std::size_t OutputRowBytes(const OutputFormat& format);
std::size_t OutputFrameBytes(const OutputFormat& format);

// Writes `frame` (width * |height| pixels, bottom-up) in `format` to `out`.
void WriteOutputFrame(const std::uint32_t* frame, const OutputFormat& format, std::uint8_t* out);

}  // namespace deskcodec
