// Imaging services over GDI+ (flat interface), GDI memory DCs with DIB
// sections, and COM memory streams from CreateStreamOnHGlobal.
//
// GDI+ reports every failure as a status; each one is turned into the false
// or nullptr result that imaging.h promises, and nothing is left held.
#include "platform/imaging.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cstring>
#include <cwchar>

#include "platform/fault_injection.h"
#include "platform/jpeg_layout.h"
#include "platform/test_seams.h"

namespace deskcodec::platform {
namespace {

namespace gp = Gdiplus;
namespace flat = Gdiplus::DllExports;

static_assert(sizeof(Clsid) == sizeof(CLSID), "Clsid must have the CLSID layout");
static_assert(sizeof(ImagingToken) == sizeof(ULONG_PTR), "a token must hold a GDI+ token");

// {1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}; defined here so that nothing rests
// on the toolchain's GUID libraries.
constexpr GUID kEncoderQuality = {0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};

IStream* AsComStream(MemoryStream* stream) { return reinterpret_cast<IStream*>(stream); }

// GDI+'s own encoder list, in a block from the process heap, with the
// entries we pass on.
struct GdiplusEncoderList {
  gp::ImageCodecInfo* records = nullptr;
  UINT count = 0;
  std::size_t listed = 0;  // entries passed on

  GdiplusEncoderList() = default;
  GdiplusEncoderList(const GdiplusEncoderList&) = delete;
  GdiplusEncoderList& operator=(const GdiplusEncoderList&) = delete;
  ~GdiplusEncoderList() {
    if (records != nullptr) HeapFree(GetProcessHeap(), 0, records);
  }

  bool Fetch() {
    UINT bytes = 0;
    if (flat::GdipGetImageEncodersSize(&count, &bytes) != gp::Ok) return false;
    if (count == 0) return true;
    records = static_cast<gp::ImageCodecInfo*>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (records == nullptr) return false;
    if (flat::GdipGetImageEncoders(count, bytes, records) != gp::Ok) return false;
    for (UINT i = 0; i < count; ++i) listed += Listed(i);
    return true;
  }

  bool Listed(UINT i) const {
    const WCHAR* mime = records[i].MimeType;
    return JpegEncoderListed() || mime == nullptr || std::wcscmp(mime, L"image/jpeg") != 0;
  }

  // Bytes our translated list needs: the records, then each MIME type copied
  // after them with its terminator.
  std::size_t TranslatedBytes() const {
    std::size_t bytes = listed * sizeof(ImageCodecInfo);
    for (UINT i = 0; i < count; ++i) {
      if (Listed(i) && records[i].MimeType != nullptr)
        bytes += (std::wcslen(records[i].MimeType) + 1) * sizeof(wchar_t);
    }
    return bytes;
  }
};

// Reads the layout of the JPEG file in a memory stream in place.
bool DeclaredJpegLayout(IStream* stream, JpegLayout* layout) {
  STATSTG status{};
  if (FAILED(stream->Stat(&status, STATFLAG_NONAME))) return false;
  if (status.cbSize.QuadPart == 0 || status.cbSize.QuadPart > 0xFFFFFFFFull) return false;
  HGLOBAL memory = nullptr;
  if (FAILED(GetHGlobalFromStream(stream, &memory))) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
  if (bytes == nullptr) return false;
  const bool found = ReadJpegLayout(bytes, static_cast<std::size_t>(status.cbSize.QuadPart), layout);
  GlobalUnlock(memory);
  return found;
}

// The codec's encoder never makes a JPEG payload larger than the rectangle's
// own pixels take uncoded; a bigger one is refused unread.
bool PayloadFitsTarget(IStream* stream, std::int32_t targetWidth, std::int32_t targetRows) {
  STATSTG status{};
  if (FAILED(stream->Stat(&status, STATFLAG_NONAME))) return false;
  return status.cbSize.QuadPart <= static_cast<std::uint64_t>(targetWidth) * static_cast<std::uint64_t>(targetRows) * 4;
}

}  // namespace

bool StartImaging(ImagingToken* token) {
  *token = 0;
  gp::GdiplusStartupInput input;  // version 1, no debug callback, nothing suppressed
  input.GdiplusVersion = 1;
  input.DebugEventCallback = nullptr;
  input.SuppressBackgroundThread = FALSE;
  input.SuppressExternalCodecs = FALSE;
  ULONG_PTR started = 0;
  if (gp::GdiplusStartup(&started, &input, nullptr) != gp::Ok || started == 0) return false;
  *token = started;
  CountSeam(SeamCounter::ImagingStarts);
  return true;
}

void StopImaging(ImagingToken token) {
  if (token == 0) return;
  gp::GdiplusShutdown(token);
  CountSeam(SeamCounter::ImagingStops);
}

bool GetImageEncodersSize(unsigned* count, unsigned* bytes) {
  CountSeam(SeamCounter::EncoderListQueries);
  *count = 0;
  *bytes = 0;
  GdiplusEncoderList list;
  if (!list.Fetch()) return false;
  const std::size_t needed = list.TranslatedBytes();
  if (needed > 0xFFFFFFFFu) return false;
  *count = static_cast<unsigned>(list.listed);
  *bytes = static_cast<unsigned>(needed);
  return true;
}

bool GetImageEncoders(unsigned count, unsigned bytes, ImageCodecInfo* block) {
  GdiplusEncoderList list;
  if (!list.Fetch()) return false;
  // The list is read afresh, so it must still be the one that was measured.
  if (list.listed != count || list.TranslatedBytes() > bytes) return false;
  if (count == 0) return true;
  auto* strings = reinterpret_cast<wchar_t*>(block + count);
  ImageCodecInfo* entry = block;
  for (UINT i = 0; i < list.count; ++i) {
    if (!list.Listed(i)) continue;
    std::memcpy(&entry->clsid, &list.records[i].Clsid, sizeof(Clsid));
    const WCHAR* mime = list.records[i].MimeType;
    entry->mimeType = nullptr;
    if (mime != nullptr) {
      const std::size_t characters = std::wcslen(mime) + 1;
      std::memcpy(strings, mime, characters * sizeof(wchar_t));
      entry->mimeType = strings;
      strings += characters;
    }
    ++entry;
  }
  return true;
}

MemoryStream* CreateMemoryStream() {
  if (ShouldFail(FaultSite::Stream)) return nullptr;
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || stream == nullptr) return nullptr;
  return reinterpret_cast<MemoryStream*>(stream);
}

bool StreamWrite(MemoryStream* stream, const void* data, std::uint32_t bytes) {
  if (ShouldFail(FaultSite::Stream)) return false;
  ULONG written = 0;
  if (FAILED(AsComStream(stream)->Write(data, bytes, &written))) return false;
  return written == bytes;
}

bool StreamSeekToStart(MemoryStream* stream) {
  LARGE_INTEGER start{};
  return SUCCEEDED(AsComStream(stream)->Seek(start, STREAM_SEEK_SET, nullptr));
}

std::uint32_t StreamRead(MemoryStream* stream, void* out, std::uint32_t capacity) {
  ULONG read = 0;
  if (FAILED(AsComStream(stream)->Read(out, capacity, &read))) return 0;
  return read;
}

void ReleaseStream(MemoryStream* stream) {
  if (stream != nullptr) AsComStream(stream)->Release();
}

bool SaveDibAsJpeg(const BITMAPINFO* header, const void* pixels, const Clsid& encoder, std::int32_t quality,
                   MemoryStream* stream) {
  if (ShouldFail(FaultSite::JpegEncode)) return false;
  gp::GpBitmap* bitmap = nullptr;
  if (flat::GdipCreateBitmapFromGdiDib(header, const_cast<void*>(pixels), &bitmap) != gp::Ok || bitmap == nullptr)
    return false;

  ULONG qualityValue = static_cast<ULONG>(quality);
  gp::EncoderParameters parameters{};
  parameters.Count = 1;
  parameters.Parameter[0].Guid = kEncoderQuality;
  parameters.Parameter[0].NumberOfValues = 1;
  parameters.Parameter[0].Type = gp::EncoderParameterValueTypeLong;
  parameters.Parameter[0].Value = &qualityValue;
  CLSID clsid;
  std::memcpy(&clsid, &encoder, sizeof(clsid));

  const gp::GpStatus status = flat::GdipSaveImageToStream(bitmap, AsComStream(stream), &clsid, &parameters);
  flat::GdipDisposeImage(bitmap);
  return status == gp::Ok;
}

bool CreateCanvas(const BITMAPINFO* header, CanvasDc* dc, CanvasBitmap* bitmap, void** bits, CanvasObject* previous) {
  *dc = nullptr;
  *bitmap = nullptr;
  *bits = nullptr;
  *previous = nullptr;
  if (ShouldFail(FaultSite::Canvas)) return false;

  HDC memoryDc = CreateCompatibleDC(nullptr);
  if (memoryDc == nullptr) return false;
  void* pixels = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, header, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (section == nullptr || pixels == nullptr) {
    if (section != nullptr) DeleteObject(section);
    DeleteDC(memoryDc);
    return false;
  }
  HGDIOBJ replaced = SelectObject(memoryDc, section);
  if (replaced == nullptr || replaced == HGDI_ERROR) {
    DeleteObject(section);
    DeleteDC(memoryDc);
    return false;
  }
  *dc = memoryDc;
  *bitmap = section;
  *bits = pixels;
  *previous = replaced;
  return true;
}

void DestroyCanvas(CanvasDc dc, CanvasBitmap bitmap, CanvasObject previous) {
  if (dc != nullptr && previous != nullptr) SelectObject(dc, previous);
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (dc != nullptr) DeleteDC(dc);
}

bool DrawJpegOnCanvas(MemoryStream* stream, CanvasDc dc, std::int32_t width, std::int32_t rows) {
  if (ShouldFail(FaultSite::JpegDecode)) return false;
  if (stream == nullptr || dc == nullptr || width <= 0 || rows <= 0) return false;
  IStream* com = AsComStream(stream);

  // GDI+ decodes the whole image when the bitmap is made, so the declared
  // size is checked on the bytes first.
  JpegLayout layout;
  if (!PayloadFitsTarget(com, width, rows) || !DeclaredJpegLayout(com, &layout) ||
      !FitsDecodeBudget(layout, width, rows))
    return false;

  LARGE_INTEGER start{};
  if (FAILED(com->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
  gp::GpBitmap* bitmap = nullptr;
  if (flat::GdipCreateBitmapFromStream(com, &bitmap) != gp::Ok || bitmap == nullptr) return false;

  bool drawn = false;
  UINT imageWidth = 0;
  UINT imageHeight = 0;
  gp::GpGraphics* graphics = nullptr;
  if (flat::GdipGetImageWidth(bitmap, &imageWidth) == gp::Ok &&
      flat::GdipGetImageHeight(bitmap, &imageHeight) == gp::Ok &&
      FitsDecodeBudget(JpegLayout{imageWidth, imageHeight, layout.scans}, width, rows) &&
      flat::GdipCreateFromHDC(dc, &graphics) == gp::Ok && graphics != nullptr) {
    // Nearest neighbour at pixel centres: each target pixel takes the source
    // pixel under its centre, as the portable layer scales.
    drawn = flat::GdipSetInterpolationMode(graphics, gp::InterpolationModeNearestNeighbor) == gp::Ok &&
            flat::GdipSetPixelOffsetMode(graphics, gp::PixelOffsetModeHalf) == gp::Ok &&
            flat::GdipDrawImageRectI(graphics, bitmap, 0, 0, width, rows) == gp::Ok;
  }
  if (graphics != nullptr) flat::GdipDeleteGraphics(graphics);
  flat::GdipDisposeImage(bitmap);
  return drawn;
}

}  // namespace deskcodec::platform
