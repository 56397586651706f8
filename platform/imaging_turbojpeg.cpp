// Imaging services of the portable build: JPEG through TurboJPEG, canvases
// and memory streams on the heap.
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/fault_injection.h"
#include "platform/test_seams.h"
#include "platform/imaging.h"
#include "platform/jpeg_layout.h"
#include "platform/portable_canvas.h"

namespace deskcodec::platform {

// A heap buffer with one cursor that reads and writes share, so a caller must seek to the start
// before reading back what it wrote. The operations below keep position <= size <= capacity, and
// data stays null until the first write that isn't empty.
class MemoryStream {
 public:
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::size_t position = 0;
};

namespace {

// Our own class ids for the two encoders the portable layer lists.
constexpr Clsid kPngEncoderClsid{0x6b9d0c41u, 0x4f2e, 0x4c1a, {0x9d, 0x52, 0x18, 0x3a, 0x7e, 0x20, 0x01, 0x01}};
constexpr Clsid kJpegEncoderClsid{0x6b9d0c41u, 0x4f2e, 0x4c1a, {0x9d, 0x52, 0x18, 0x3a, 0x7e, 0x20, 0x01, 0x02}};

// StartImaging hands out the old value plus one, so the first token is 1 and zero stays free to
// mean "not started".
std::atomic<std::uintptr_t> g_nextToken{0};

bool SameClsid(const Clsid& a, const Clsid& b) { return std::memcmp(&a, &b, sizeof(Clsid)) == 0; }

// JPEG is the second entry, so hiding it shortens the list without moving PNG.
unsigned ListedEncoders() { return JpegEncoderListed() ? 2u : 1u; }

// Row `y` of the picture (0 = top) in memory order of a bottom-up image.
std::size_t MemoryRow(std::int32_t y, std::int32_t rows) { return static_cast<std::size_t>(rows - 1 - y); }

}  // namespace

bool StartImaging(ImagingToken* token) {
  *token = g_nextToken.fetch_add(1) + 1;
  CountSeam(SeamCounter::ImagingStarts);
  return true;
}

void StopImaging(ImagingToken token) {
  // A zero token is left uncounted, so stops can be matched against starts.
  if (token != 0) CountSeam(SeamCounter::ImagingStops);
}

bool GetImageEncodersSize(unsigned* count, unsigned* bytes) {
  CountSeam(SeamCounter::EncoderListQueries);
  *count = ListedEncoders();
  *bytes = static_cast<unsigned>(*count * sizeof(ImageCodecInfo));
  return true;
}

bool GetImageEncoders(unsigned count, unsigned bytes, ImageCodecInfo* block) {
  // The list can change between the size query and this call, so the count must still match.
  // Checking it first also keeps the multiplication to one or two records.
  if (count != ListedEncoders() || bytes < count * sizeof(ImageCodecInfo) || !block) return false;
  // The MIME types point at string literals, which is why the size query asks for records only and
  // no room for text.
  block[0] = ImageCodecInfo{kPngEncoderClsid, L"image/png"};
  if (count > 1) block[1] = ImageCodecInfo{kJpegEncoderClsid, L"image/jpeg"};
  return true;
}

MemoryStream* CreateMemoryStream() {
  if (ShouldFail(FaultSite::Stream)) return nullptr;
  return new (std::nothrow) MemoryStream();
}

// Writes at the cursor, overwriting what is there and extending the stream where needed. On
// failure the contents, size and position stay as they were.
bool StreamWrite(MemoryStream* stream, const void* data, std::uint32_t bytes) {
  if (!stream) return false;
  if (ShouldFail(FaultSite::Stream)) return false;
  const std::size_t end = stream->position + bytes;
  if (end > stream->capacity) {
    // At least doubling keeps repeated small writes cheap. With capacity 100 and position 90,
    // writing 20 bytes gives end 110 and a new capacity of 200.
    const std::size_t capacity = std::max<std::size_t>(end, stream->capacity * 2);
    auto* grown = static_cast<std::uint8_t*>(std::realloc(stream->data, capacity));
    // A failed realloc leaves the old block alive, and stream->data still owns it.
    if (!grown) return false;
    stream->data = grown;
    stream->capacity = capacity;
  }
  if (bytes) std::memcpy(stream->data + stream->position, data, bytes);
  stream->position = end;
  // Rewriting earlier bytes must not shorten the stream: 10 bytes written at the start of a
  // 50-byte stream leave its size at 50.
  stream->size = std::max(stream->size, end);
  return true;
}

bool StreamSeekToStart(MemoryStream* stream) {
  if (!stream) return false;
  stream->position = 0;
  return true;
}

std::uint32_t StreamRead(MemoryStream* stream, void* out, std::uint32_t capacity) {
  if (!stream || stream->position >= stream->size) return 0;
  // The count never exceeds the 32-bit capacity, so the cast on return loses nothing.
  const std::size_t count = std::min<std::size_t>(capacity, stream->size - stream->position);
  std::memcpy(out, stream->data + stream->position, count);
  stream->position += count;
  return static_cast<std::uint32_t>(count);
}

void ReleaseStream(MemoryStream* stream) {
  if (!stream) return;
  std::free(stream->data);
  delete stream;
}

bool SaveDibAsJpeg(const BITMAPINFO* header, const void* pixels, const Clsid& encoder, std::int32_t quality,
                   MemoryStream* stream) {
  if (ShouldFail(FaultSite::JpegEncode)) return false;
  if (!header || !pixels || !stream || !JpegEncoderListed() || !SameClsid(encoder, kJpegEncoderClsid)) {
    return false;
  }
  const BITMAPINFOHEADER& info = header->bmiHeader;
  if (info.biBitCount != 32 || info.biCompression != BI_RGB || info.biWidth <= 0 || info.biHeight == 0) {
    return false;
  }
  const int width = info.biWidth;
  const int height = info.biHeight > 0 ? info.biHeight : -info.biHeight;
  const int flags = info.biHeight > 0 ? TJFLAG_BOTTOMUP : 0;
  tjhandle compressor = tjInitCompress();
  if (!compressor) return false;
  unsigned char* jpeg = nullptr;
  unsigned long jpegBytes = 0;
  const int result = tjCompress2(compressor, static_cast<const unsigned char*>(pixels), width, width * 4, height,
                                 TJPF_BGRX, &jpeg, &jpegBytes, TJSAMP_420, std::clamp(quality, 1, 100), flags);
  bool written = false;
  if (result == 0 && jpegBytes <= 0xFFFFFFFFul) {
    written = StreamWrite(stream, jpeg, static_cast<std::uint32_t>(jpegBytes));
  }
  tjFree(jpeg);
  tjDestroy(compressor);
  return written;
}

bool CreateCanvas(const BITMAPINFO* header, CanvasDc* dc, CanvasBitmap* bitmap, void** bits, CanvasObject* previous) {
  *dc = nullptr;
  *bitmap = nullptr;
  *bits = nullptr;
  *previous = nullptr;
  if (ShouldFail(FaultSite::Canvas)) return false;
  return CreatePortableCanvas(header, dc, bitmap, bits);
}

void DestroyCanvas(CanvasDc dc, CanvasBitmap, CanvasObject) { DestroyPortableCanvas(dc); }

bool DrawJpegOnCanvas(MemoryStream* stream, CanvasDc dc, std::int32_t width, std::int32_t rows) {
  if (ShouldFail(FaultSite::JpegDecode)) return false;
  if (!stream || !dc || stream->size == 0 || width <= 0 || rows <= 0) return false;
  // The codec's encoder never makes a JPEG payload larger than the
  // rectangle's own pixels take uncoded; a bigger one is refused unread.
  if (stream->size > static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows) * 4) return false;
  JpegLayout layout;
  if (!ReadJpegLayout(stream->data, stream->size, &layout) || !FitsDecodeBudget(layout, width, rows)) return false;
  tjhandle decompressor = tjInitDecompress();
  if (!decompressor) return false;
  int imageWidth = 0;
  int imageHeight = 0;
  int subsampling = 0;
  int colorspace = 0;
  bool drawn = false;
  if (tjDecompressHeader3(decompressor, stream->data, static_cast<unsigned long>(stream->size), &imageWidth,
                          &imageHeight, &subsampling, &colorspace) == 0 &&
      imageWidth > 0 && imageHeight > 0) {
    const std::uint64_t declared = static_cast<std::uint64_t>(imageWidth) * static_cast<std::uint64_t>(imageHeight);
    // The frame header the decoder found is the one the layout was read from.
    if (std::uint32_t(imageWidth) == layout.width && std::uint32_t(imageHeight) == layout.height) {
      auto* image = static_cast<std::uint32_t*>(std::malloc(declared * 4));
      if (image && tjDecompress2(decompressor, stream->data, static_cast<unsigned long>(stream->size),
                                 reinterpret_cast<unsigned char*>(image), imageWidth, imageWidth * 4, imageHeight,
                                 TJPF_BGRX, TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0) {
        // Nearest neighbour, sampling at pixel centres, in picture
        // coordinates; both image and canvas are stored bottom-up.
        const std::int32_t drawWidth = std::min(width, dc->width);
        const std::int32_t drawRows = std::min(rows, dc->rows);
        for (std::int32_t y = 0; y < drawRows; ++y) {
          const auto sourceY = static_cast<std::int32_t>((2 * static_cast<std::int64_t>(y) + 1) * imageHeight /
                                                         (2 * static_cast<std::int64_t>(rows)));
          const std::uint32_t* source = image + MemoryRow(sourceY, imageHeight) * static_cast<std::size_t>(imageWidth);
          std::uint32_t* target = dc->bits + MemoryRow(y, dc->rows) * static_cast<std::size_t>(dc->width);
          if (imageWidth == width) {
            std::memcpy(target, source, static_cast<std::size_t>(drawWidth) * 4);
            continue;
          }
          for (std::int32_t x = 0; x < drawWidth; ++x) {
            const auto sourceX = static_cast<std::int32_t>((2 * static_cast<std::int64_t>(x) + 1) * imageWidth /
                                                           (2 * static_cast<std::int64_t>(width)));
            target[x] = source[sourceX];
          }
        }
        drawn = true;
      }
      std::free(image);
    }
  }
  tjDestroy(decompressor);
  return drawn;
}

}  // namespace deskcodec::platform
