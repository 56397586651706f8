// Imaging services: JPEG coding, decoding and nearest-neighbour drawing,
// per-half drawing canvases and growable memory streams.
//
// The Windows build implements these over GDI+, GDI and COM streams
// (imaging_win32.cpp); the portable build over TurboJPEG
// (imaging_turbojpeg.cpp). Every operation reports failure instead of
// leaving it for the caller to find later, and none of them throws.
//
// Orientation follows GDI+: a 32-bit DIB with a positive biHeight is stored
// bottom-up, so the last row in memory is the top row of the picture. JPEG
// images hold the picture upright, and drawing puts it back in the same
// memory order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/video_for_windows.h"

namespace deskcodec::platform {

// Identifies an image encoder, as GDI+ class ids do.
struct Clsid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
static_assert(sizeof(Clsid) == 16);

// One entry of the image encoder list.
struct ImageCodecInfo {
  Clsid clsid;
  const wchar_t* mimeType;
};

using ImagingToken = std::uintptr_t;

// Starts the imaging services; on success *token is non-zero. Each start is
// balanced by one StopImaging with its token.
bool StartImaging(ImagingToken* token);
void StopImaging(ImagingToken token);

// The encoder list, in two steps as the platform gives it: first the number
// of entries and the byte size of the block that holds them, then the block.
bool GetImageEncodersSize(unsigned* count, unsigned* bytes);
bool GetImageEncoders(unsigned count, unsigned bytes, ImageCodecInfo* block);

// A growable in-memory byte stream that frees its memory when released.
class MemoryStream;
MemoryStream* CreateMemoryStream();
bool StreamWrite(MemoryStream* stream, const void* data, std::uint32_t bytes);
bool StreamSeekToStart(MemoryStream* stream);
// Reads at most `capacity` bytes from the current position; returns the count.
std::uint32_t StreamRead(MemoryStream* stream, void* out, std::uint32_t capacity);
void ReleaseStream(MemoryStream* stream);

// Encodes a 32-bit BI_RGB DIB (header as given, pixels as laid out by it) as a
// JPEG image at `quality` (0 to 100) with the encoder `encoder`, appending the
// file's bytes to `stream`.
bool SaveDibAsJpeg(const BITMAPINFO* header, const void* pixels, const Clsid& encoder, std::int32_t quality,
                   MemoryStream* stream);

// A drawing canvas: a 32-bit DIB of the header's width and height whose pixels
// the codec reads directly (rows in the frame's memory order).
#ifdef _WIN32
using CanvasDc = HDC;
using CanvasBitmap = HBITMAP;
using CanvasObject = HGDIOBJ;
#else
struct PortableCanvas;
using CanvasDc = PortableCanvas*;
using CanvasBitmap = PortableCanvas*;
using CanvasObject = void*;
#endif

// Makes a canvas from a 32-bit DIB header (biWidth, positive biHeight).
// On failure nothing is held and every output is cleared.
bool CreateCanvas(const BITMAPINFO* header, CanvasDc* dc, CanvasBitmap* bitmap, void** bits, CanvasObject* previous);
void DestroyCanvas(CanvasDc dc, CanvasBitmap bitmap, CanvasObject previous);

// Decodes the JPEG image held in `stream` (from its start, whatever the
// stream's position) and draws it, nearest neighbour, over the rectangle
// (0, 0, width, rows) of the canvas, scaling it when its size differs.
// Returns false, with the canvas untouched, when the bytes do not decode, are
// more than the rectangle's pixels take uncoded (width * rows * 4, which the
// encoder never exceeds), or declare a picture past the decoding budget of
// jpeg_layout.h (over 16 times the rectangle's pixels, or more scans than
// ordinary encoders write for its size).
bool DrawJpegOnCanvas(MemoryStream* stream, CanvasDc dc, std::int32_t width, std::int32_t rows);

}  // namespace deskcodec::platform
