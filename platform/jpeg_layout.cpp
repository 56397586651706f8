#include "platform/jpeg_layout.h"

#include <cstring>

namespace deskcodec::platform {
namespace {

std::uint32_t ReadBigEndian16(const std::uint8_t* bytes) { return (std::uint32_t{bytes[0]} << 8) | bytes[1]; }

bool IsStartOfFrame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The offset of the marker that ends the entropy-coded data from `at`: an
// 0xFF that is neither a stuffed zero nor a restart marker.
std::size_t EndOfScanData(const std::uint8_t* data, std::size_t size, std::size_t at) {
  while (at < size) {
    const void* found = std::memchr(data + at, 0xFF, size - at);
    if (!found) return size;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    if (at + 1 >= size) return size;
    const std::uint8_t next = data[at + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
      at += next == 0xFF ? 1 : 2;
      continue;
    }
    return at;
  }
  return size;
}

}  // namespace

bool ReadJpegLayout(const std::uint8_t* data, std::size_t size, JpegLayout* layout) {
  *layout = JpegLayout{};
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
  bool haveFrame = false;
  std::size_t at = 2;
  while (at + 2 <= size) {
    // Bytes where a marker belongs are skipped up to the next marker, as
    // decoders do, so that no scan goes uncounted behind them.
    if (data[at] != 0xFF) {
      at = EndOfScanData(data, size, at);
      continue;
    }
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment
    if (marker == 0xD9) break;                                           // end of image
    if (marker == 0xD8 || at + 2 > size) return false;
    const std::size_t length = ReadBigEndian16(data + at);
    if (length < 2 || length > size - at) return false;
    if (IsStartOfFrame(marker) && !haveFrame) {
      if (length < 8) return false;
      layout->height = ReadBigEndian16(data + at + 3);
      layout->width = ReadBigEndian16(data + at + 5);
      haveFrame = true;
    }
    at += length;
    if (marker == 0xDA) {
      if (!haveFrame) return false;
      ++layout->scans;
      at = EndOfScanData(data, size, at);
    }
  }
  return haveFrame;
}

bool FitsDecodeBudget(const JpegLayout& layout, std::int32_t targetWidth, std::int32_t targetRows) {
  if (layout.width == 0 || layout.height == 0 || targetWidth <= 0 || targetRows <= 0) return false;
  const std::uint64_t target = static_cast<std::uint64_t>(targetWidth) * static_cast<std::uint64_t>(targetRows);
  const std::uint64_t declared = std::uint64_t{layout.width} * layout.height;
  return declared <= kMaxDeclaredPixelsPerTarget * target &&
         (declared <= kMaxDeclaredImagePixels || declared <= target) &&
         std::uint64_t{layout.scans} * declared <= kScanPixelBudget * target;
}

}  // namespace deskcodec::platform
