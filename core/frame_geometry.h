// The frames the codec codes: 32-bit pixels, rows bottom-up, at least two rows
// in split mode and one pixel in whole-frame mode, and byte counts that
// 32-bit signed arithmetic (and a packet header) holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/frame_packet.h"
#include "platform/video_for_windows.h"

namespace deskcodec {

// Sizes are computed in 32-bit signed arithmetic with a packet header added.
constexpr std::int64_t kMaxFrameBytes = std::int64_t{INT32_MAX} - kPacketHeaderBytes;

enum class FrameSizeFault {
  kNone,
  kNoPixels,    // a width or height below 1
  kTooFewRows,  // split mode with one row
  kTooLarge,    // over kMaxFrameBytes
};

constexpr FrameSizeFault CheckFrameSize(std::int64_t width, std::int64_t height, bool wholeFrame) {
  if (width <= 0 || height <= 0) return FrameSizeFault::kNoPixels;
  if (!wholeFrame && height < 2) return FrameSizeFault::kTooFewRows;
  // Both are below 2^31 for every caller, so the unsigned product cannot overflow.
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4u;
  if (bytes > static_cast<std::uint64_t>(kMaxFrameBytes)) return FrameSizeFault::kTooLarge;
  return FrameSizeFault::kNone;
}

// Byte size of the whole frame, the unit of whole-frame mode.
constexpr std::int32_t WholeFrameBytes(std::int32_t width, std::int32_t height) { return width * height * 4; }

// Byte size of one half: the rows rounded down to even, halved.
constexpr std::int32_t SplitHalfBytes(std::int32_t width, std::int32_t height) { return (height & ~1) * 2 * width; }

// The largest packet for a frame: a bare payload of the whole frame, or the
// header and two halves; 0 for a frame without pixels.
constexpr std::size_t FramePacketCapacity(std::int64_t width, std::int64_t height, bool wholeFrame) {
  if (width < 1 || height < 1) return 0;
  const auto frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (wholeFrame) return frameBytes;
  const std::size_t halfBytes = static_cast<std::size_t>(height / 2) * static_cast<std::size_t>(width) * 4;
  return kPacketHeaderBytes + 2 * halfBytes;
}

// The header of a 32-bit BI_RGB frame; a positive height is bottom-up, as
// the codec codes. The imaging layer takes pictures in this form.
inline BITMAPINFOHEADER FrameHeader(std::int32_t width, std::int32_t height, std::uint32_t sizeImage = 0) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = sizeImage;
  return header;
}

}  // namespace deskcodec
