#include "driver/frame_output.h"

#include <cstring>

namespace deskcodec {
namespace {

std::int32_t Rows(const OutputFormat& format) { return format.height < 0 ? -format.height : format.height; }

}  // namespace

bool IsOutputFormatFor(const OutputFormat& format, std::int32_t width, std::int32_t height) {
  return (format.bits == 32 || format.bits == 24) && format.width == width && width > 0 && height > 0 &&
         (format.height == height || format.height == -height);
}

std::size_t OutputRowBytes(const OutputFormat& format) {
  const std::size_t bytes = static_cast<std::size_t>(format.width) * (format.bits / 8u);
  return (bytes + 3) & ~std::size_t{3};
}

std::size_t OutputFrameBytes(const OutputFormat& format) {
  return OutputRowBytes(format) * static_cast<std::size_t>(Rows(format));
}

void WriteOutputFrame(const std::uint32_t* frame, const OutputFormat& format, std::uint8_t* out) {
  const std::int32_t rows = Rows(format);
  const std::size_t width = static_cast<std::size_t>(format.width);
  const std::size_t rowBytes = OutputRowBytes(format);
  for (std::int32_t row = 0; row < rows; ++row) {
    const std::uint32_t* source = frame + static_cast<std::size_t>(row) * width;
    const std::int32_t outRow = format.height < 0 ? rows - 1 - row : row;
    std::uint8_t* target = out + static_cast<std::size_t>(outRow) * rowBytes;
    if (format.bits == 32) {
      std::memcpy(target, source, width * 4);
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t pixel = source[x];
      target[3 * x] = static_cast<std::uint8_t>(pixel);
      target[3 * x + 1] = static_cast<std::uint8_t>(pixel >> 8);
      target[3 * x + 2] = static_cast<std::uint8_t>(pixel >> 16);
    }
    std::memset(target + 3 * width, 0, rowBytes - 3 * width);
  }
}

}  // namespace deskcodec
