// The frames both directions accept: 32-bit BI_RGB, bottom-up (positive
// height), at least two rows in split mode and one pixel in whole-frame mode,
// and byte counts that 32-bit signed arithmetic (and a packet header) holds.
#pragma once

#include <cstdint>

#include "format/frame_packet.h"
#include "platform/video_for_windows.h"

namespace deskcodec {

inline bool IsCodableFrame(const BITMAPINFOHEADER& header, bool wholeFrame) {
  if (header.biBitCount != 32 || header.biCompression != BI_RGB) return false;
  if (header.biWidth <= 0 || header.biHeight <= 0) return false;
  if (!wholeFrame && header.biHeight < 2) return false;
  const std::int64_t frameBytes = std::int64_t{header.biWidth} * header.biHeight * 4;
  return frameBytes <= std::int64_t{INT32_MAX} - kPacketHeaderBytes;
}

// The header of a 32-bit BI_RGB frame; a positive height is bottom-up, as
// the codec codes.
inline BITMAPINFOHEADER FrameHeader(std::int32_t width, std::int32_t height, DWORD sizeImage = 0) {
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

// Byte size of the whole frame, the unit of whole-frame mode.
inline std::int32_t WholeFrameBytes(const BITMAPINFOHEADER& header) {
  return header.biWidth * header.biHeight * 4;
}

// Byte size of one half: the rows rounded down to even, halved.
inline std::int32_t SplitHalfBytes(const BITMAPINFOHEADER& header) {
  return (header.biHeight & ~1) * 2 * header.biWidth;
}

}  // namespace deskcodec
