// The canvas of the portable imaging layers (TurboJPEG and WebAssembly): a
// 32-bit picture on the heap that stands for a DC and its DIB section.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/imaging.h"

namespace deskcodec::platform {

struct PortableCanvas {
  std::uint32_t* bits;
  std::int32_t width;
  std::int32_t rows;
};

// A zeroed canvas of the header's size, as a new DIB section reads; false,
// with nothing made, for another bit depth, an empty size or no memory.
inline bool CreatePortableCanvas(const BITMAPINFO* header, CanvasDc* dc, CanvasBitmap* bitmap, void** bits) {
  const BITMAPINFOHEADER& info = header->bmiHeader;
  if (info.biBitCount != 32 || info.biWidth <= 0 || info.biHeight <= 0) return false;
  auto* canvas = static_cast<PortableCanvas*>(std::malloc(sizeof(PortableCanvas)));
  if (!canvas) return false;
  const std::size_t pixels = static_cast<std::size_t>(info.biWidth) * static_cast<std::size_t>(info.biHeight);
  canvas->bits = static_cast<std::uint32_t*>(std::calloc(pixels, 4));
  if (!canvas->bits) {
    std::free(canvas);
    return false;
  }
  canvas->width = info.biWidth;
  canvas->rows = info.biHeight;
  *dc = canvas;
  *bitmap = canvas;
  *bits = canvas->bits;
  return true;
}

inline void DestroyPortableCanvas(CanvasDc dc) {
  if (!dc) return;
  std::free(dc->bits);
  std::free(dc);
}

}  // namespace deskcodec::platform
