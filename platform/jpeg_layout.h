// What a JPEG file declares, read from its markers without decoding it: the
// frame size and the number of scans. Both imaging layers check it against
// the rectangle a payload is drawn into before they decode anything.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec::platform {

struct JpegLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t scans = 0;
};

// False for bytes that are not a JPEG file with a frame header ahead of its
// first scan. Scans are counted up to the end of the image or of the bytes.
bool ReadJpegLayout(const std::uint8_t* data, std::size_t size, JpegLayout* layout);

// A progressive file costs the decoder a pass over the whole picture per
// scan, and every file a buffer of its declared pixels. Accepted: at most 16
// times the rectangle's pixels and, unless it is no larger than the
// rectangle, at most kMaxDeclaredImagePixels (an 8K screen's, so that a large
// rectangle does not let a few bytes claim gigabytes); and scans times the
// declared pixels at most kScanPixelBudget times the rectangle's pixels
// (baseline files have one scan, or one per component; the usual
// progressions ten).
inline constexpr std::uint64_t kMaxDeclaredPixelsPerTarget = 16;
inline constexpr std::uint64_t kMaxDeclaredImagePixels = 7680ull * 4320ull;
inline constexpr std::uint64_t kScanPixelBudget = 100;
bool FitsDecodeBudget(const JpegLayout& layout, std::int32_t targetWidth, std::int32_t targetRows);

}  // namespace deskcodec::platform
