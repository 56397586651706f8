// Imaging services of the WebAssembly build: canvases and memory streams on
// the heap, and JPEG pictures that the page decoded and staged. It encodes no
// JPEG (the viewer only decodes). Memory that cannot be had stops the module,
// as the runtime catches no exceptions.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/imaging.h"
#include "platform/jpeg_layout.h"
#include "platform/portable_canvas.h"
#include "platform/jpeg_staging.h"

namespace deskcodec::platform {

class MemoryStream {
 public:
  std::vector<std::uint8_t> data;
  std::size_t position = 0;
};

namespace {

struct StagedPicture {
  std::vector<std::uint8_t> jpeg;
  std::vector<std::uint32_t> pixels;  // B, G, R, 0xFF words, bottom row first
  std::int32_t width;
  std::int32_t rows;
};

std::vector<StagedPicture>& Staged() {
  static std::vector<StagedPicture> staged;
  return staged;
}

}  // namespace

bool StageJpegPicture(const std::uint8_t* jpeg, std::size_t bytes, const std::uint8_t* rgba, std::int32_t width,
                      std::int32_t rows) {
  if (width <= 0 || rows <= 0) return false;
  StagedPicture picture{
      {jpeg, jpeg + bytes}, std::vector<std::uint32_t>(std::size_t(width) * std::size_t(rows)), width, rows};
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* from = rgba + std::size_t(y) * std::size_t(width) * 4;
    std::uint32_t* to = picture.pixels.data() + std::size_t(rows - 1 - y) * std::size_t(width);
    for (std::int32_t x = 0; x < width; ++x, from += 4) {
      to[x] = 0xFF000000u | std::uint32_t(from[0]) << 16 | std::uint32_t(from[1]) << 8 | from[2];
    }
  }
  Staged().push_back(std::move(picture));
  return true;
}

void ClearStagedJpegPictures() { Staged().clear(); }

bool StartImaging(ImagingToken* token) {
  static ImagingToken next = 0;
  *token = ++next;
  return true;
}

void StopImaging(ImagingToken) {}

bool GetImageEncodersSize(unsigned* count, unsigned* bytes) {
  *count = 0;
  *bytes = 0;
  return true;
}

bool GetImageEncoders(unsigned count, unsigned, ImageCodecInfo*) { return count == 0; }

MemoryStream* CreateMemoryStream() { return new (std::nothrow) MemoryStream(); }

bool StreamWrite(MemoryStream* stream, const void* data, std::uint32_t bytes) {
  if (!stream) return false;
  const std::size_t end = stream->position + bytes;
  if (end > stream->data.size()) stream->data.resize(end);
  if (bytes) std::memcpy(stream->data.data() + stream->position, data, bytes);
  stream->position = end;
  return true;
}

bool StreamSeekToStart(MemoryStream* stream) {
  if (!stream) return false;
  stream->position = 0;
  return true;
}

std::uint32_t StreamRead(MemoryStream* stream, void* out, std::uint32_t capacity) {
  if (!stream || stream->position >= stream->data.size()) return 0;
  const std::size_t count = std::min<std::size_t>(capacity, stream->data.size() - stream->position);
  std::memcpy(out, stream->data.data() + stream->position, count);
  stream->position += count;
  return static_cast<std::uint32_t>(count);
}

void ReleaseStream(MemoryStream* stream) { delete stream; }

bool SaveDibAsJpeg(const BITMAPINFO*, const void*, const Clsid&, std::int32_t, MemoryStream*) { return false; }

bool CreateCanvas(const BITMAPINFO* header, CanvasDc* dc, CanvasBitmap* bitmap, void** bits, CanvasObject* previous) {
  *dc = nullptr;
  *bitmap = nullptr;
  *bits = nullptr;
  *previous = nullptr;
  return CreatePortableCanvas(header, dc, bitmap, bits);
}

void DestroyCanvas(CanvasDc dc, CanvasBitmap, CanvasObject) { DestroyPortableCanvas(dc); }

// The same refusals as the native layers, then the staged picture of these
// bytes, which the page decoded at the rectangle's size.
bool DrawJpegOnCanvas(MemoryStream* stream, CanvasDc dc, std::int32_t width, std::int32_t rows) {
  if (!stream || !dc || stream->data.empty() || width <= 0 || rows <= 0) return false;
  if (stream->data.size() > static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows) * 4) return false;
  JpegLayout layout;
  if (!ReadJpegLayout(stream->data.data(), stream->data.size(), &layout) || !FitsDecodeBudget(layout, width, rows)) {
    return false;
  }
  for (const StagedPicture& picture : Staged()) {
    if (picture.width != width || picture.rows != rows || picture.jpeg != stream->data) continue;
    const std::int32_t drawWidth = std::min(width, dc->width);
    const std::int32_t drawRows = std::min(rows, dc->rows);
    // Both are stored bottom-up: picture row y is memory row rows - 1 - y.
    for (std::int32_t y = 0; y < drawRows; ++y) {
      const std::uint32_t* from = picture.pixels.data() + std::size_t(rows - 1 - y) * std::size_t(width);
      std::memcpy(dc->bits + std::size_t(dc->rows - 1 - y) * std::size_t(dc->width), from, std::size_t(drawWidth) * 4);
    }
    return true;
  }
  return false;
}

}  // namespace deskcodec::platform
