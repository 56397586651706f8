// The codec's state: one record per codec, with two per-half records for each
// direction, and the setup and release of each direction's working buffers.
//
// The driver holds the module-wide CodecState (driver_entry.cpp); the library
// holds one per Encoder and Decoder, and nothing stops a caller from holding
// more. Compression and decompression keep separate per-half records and
// allocated sizes, so one state can serve both directions, one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/frame_packet.h"
#include "platform/imaging.h"

namespace deskcodec {

// The frame being compressed: bottom-up rows of 32-bit pixels, which grey
// conversion rewrites in place.
struct EncodeJob {
  std::int32_t width;
  std::int32_t height;
  std::uint8_t* pixels;
  std::uint32_t flags;    // CODEC_* bits
  std::uint32_t quality;  // the level the halves are coded at, 1 to 5
  // The rows lie top-down in memory, packed: `pixels` is the bottom row and
  // each row above it lies width * 4 bytes lower. The delta packers then run
  // row by row, which needs an even width (no pair crosses a row end), and
  // neither grey conversion nor lossless mode may be asked for.
  bool rowsReversed = false;
};

// The packet being decompressed and the frame it is drawn into.
struct DecodeJob {
  std::int32_t width;
  std::int32_t height;
  const std::uint8_t* packet;
  std::uint32_t packetBytes;
  std::uint8_t* pixels;  // the bottom row
  std::uint32_t flags;   // CODEC_* bits
  // Bytes from a row to the row above it; 0 for packed rows (width * 4). Any
  // other spacing (top-down rows, padded rows) needs an even width and no
  // exact payload: see DecodesIntoSpacedRows.
  std::ptrdiff_t rowStride = 0;

  std::ptrdiff_t RowStride() const { return rowStride != 0 ? rowStride : std::ptrdiff_t{width} * 4; }
  bool RowsPacked() const { return RowStride() == std::ptrdiff_t{width} * 4; }
};

struct HalfState {
  std::uint8_t* deltaScratch;  // raw delta stream (compressing) or decoded stream (decompressing)
  std::uint8_t* packedOut;     // compressing: the half's payload
  std::uint32_t* reference;    // last coded pixels of the half
  std::int32_t* refreshRows;   // compressing: rows still to be refreshed
  std::int32_t refreshRemaining;
  std::int32_t firstFrameSeen;
  // Compressing: a split-mode JPEG half left the far end's reference lossy,
  // and the row refresh has not yet sent every row again.
  std::int32_t lossyReference;
  std::uint32_t randomState;   // compressing: refresh picks, seeded at open
  platform::CanvasDc canvasDc;  // decompressing: where JPEG halves are drawn
  platform::CanvasBitmap canvasBitmap;
  std::uint32_t* canvasBits;
  platform::CanvasObject canvasPrevBitmap;
  // Working memory of exact (lossless) halves, made at the first such half
  // after the direction's setup by the layer that uses it, and released with
  // the direction's other buffers through `releaseExactWork`.
  void* exactWork;
  void (*releaseExactWork)(void* work);
};

struct CodecState {
  platform::Clsid jpegEncoderClsid;
  platform::ImagingToken gdiplusTokens[2];
  bool isOpen;

  std::int32_t halfBytes;
  std::int32_t encoderAllocatedBytes;  // 0 = no encoder buffers held
  std::int32_t decoderAllocatedBytes;  // 0 = no decoder buffers held
  // Shape the held buffers were made for; a new width or row count remakes them.
  std::int32_t encoderRows;
  std::int32_t decoderWidth;
  std::int32_t decoderRows;

  EncodeJob encoding;
  DecodeJob decoding;
  FramePacketHeader header;

  HalfState encoderHalves[2];
  HalfState decoderHalves[2];

  // Mixed mode's region streams, one record per direction, made by the
  // layer that uses it at its first frame with regions and dropped, with the
  // streams, when the direction restarts or releases its buffers.
  void* encoderRegions;
  void (*releaseEncoderRegions)(void* work);
  void* decoderRegions;
  void (*releaseDecoderRegions)(void* work);
};

// Makes the compression buffers for `halfBytes` and `rows` unless they are
// held for exactly that. Returns false, holding nothing, if any allocation fails.
bool SetupEncoder(CodecState& state, std::int32_t rows);
void ReleaseEncoder(CodecState& state);
// True when the held encoder buffers are those a frame of this size and mode
// codes with, so that it builds on the frames before it.
bool EncoderHoldsFrame(const CodecState& state, std::int32_t width, std::int32_t height, bool wholeFrame);
// Starts the held encoder buffers over as a new stream's (references all
// 0xFFFFFFFF, no refresh pending), without reallocating; nothing when none
// are held.
void RestartEncoder(CodecState& state);

// The same for decompression, with the two drawing canvases of `width` by
// `rows` pixels.
bool SetupDecoder(CodecState& state, std::int32_t width, std::int32_t rows);
void ReleaseDecoder(CodecState& state);
// The same restart for the decoder's buffers.
void RestartDecoder(CodecState& state);

}  // namespace deskcodec
