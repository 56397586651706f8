// The codec's state: one record per codec, with two per-half records for each
// direction, and the setup and release of each direction's working buffers.
//
// The driver holds the module-wide CodecState (driver_entry.cpp); the library
// holds one per Encoder and Decoder, and nothing stops a caller from holding
// more. Compression and decompression keep separate per-half records and
// allocated sizes, so one state can serve both directions, one call at a time.
//
// A unit is what one thread codes: a half of the frame in split mode, the
// whole frame in whole-frame mode (then only the first half record is used).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/imaging.h"

namespace deskcodec {

// The frame being compressed: 32-bit pixels, rows bottom-up, which grey
// conversion rewrites in place.
struct EncodeJob {
  std::int32_t width;
  std::int32_t height;
  std::uint8_t* pixels;   // the bottom row
  std::uint32_t flags;    // CODEC_* bits
  std::uint32_t quality;  // the level the halves are coded at, 1 to 5
  // Bytes from a row to the row above it, a multiple of 4; 0 for packed rows
  // (width * 4). With any other spacing (top-down rows, padded rows) the
  // delta packers run row by row, which needs an even width (no pair crosses
  // a row end), and grey conversion may not be asked for.
  std::ptrdiff_t rowStride = 0;
  // Lossless split frames: code each exact half as this many stripes on as
  // many threads (striped payloads), when the half has room for them; 0 or 1
  // codes every half whole.
  std::uint32_t stripes = 0;

  std::ptrdiff_t RowStride() const { return rowStride != 0 ? rowStride : std::ptrdiff_t{width} * 4; }
  bool RowsPacked() const { return RowStride() == std::ptrdiff_t{width} * 4; }

  // Known changes (the embedding API's changed rectangles), per unit: one
  // byte per row of the unit (its first row 0), nonzero where the frame may
  // differ from the frame coded before. The encoder trusts the other rows to
  // be unchanged. Null: any row may have changed.
  const std::uint8_t* changedRows[2] = {nullptr, nullptr};
  // Kept by the caller across frames for the encoder, per unit, one byte per
  // row: nonzero where the reference holds the last frame's row as the packer
  // judges it, so that the row, unchanged, packs to nothing and need not be
  // compared. Null: not kept (and changedRows is not used).
  std::uint8_t* settledRows[2] = {nullptr, nullptr};
};

// The packet being decompressed and the frame it is drawn into.
struct DecodeJob {
  std::int32_t width;
  std::int32_t height;
  const std::uint8_t* packet;
  std::uint32_t packetBytes;
  std::uint8_t* pixels;  // the bottom row
  std::uint32_t flags;   // CODEC_* bits
  // Bytes from a row to the row above it, a multiple of 4; 0 for packed rows
  // (width * 4). Any other spacing (top-down rows, padded rows) needs an even
  // width for delta halves: see DecodesIntoSpacedRows.
  std::ptrdiff_t rowStride = 0;

  // The output is the frame the last packet was decoded into, and holds
  // what that left there: exact halves then write only what changed.
  bool outputKept = false;

  std::ptrdiff_t RowStride() const { return rowStride != 0 ? rowStride : std::ptrdiff_t{width} * 4; }
  bool RowsPacked() const { return RowStride() == std::ptrdiff_t{width} * 4; }
};

// Working memory a coding layer hangs on a half (exact halves): made at the
// first unit that needs it after the direction's setup, released with the
// direction's other buffers through `release`.
struct HalfWork {
  void* work;
  void (*release)(void* work);
};

// What the encoder keeps for one unit between frames.
struct EncoderHalf {
  std::uint8_t* deltaStream;  // the raw delta stream, before FastLZ
  std::uint8_t* payload;      // the unit's payload as the packet carries it
  std::uint32_t* reference;   // what the far end holds for the unit
  std::int32_t* refreshRows;  // rows still to be refreshed after a JPEG unit
  std::int32_t refreshRemaining;
  bool firstFrameSeen;
  // A split-mode JPEG half left the far end's reference lossy, and the row
  // refresh has not yet sent every row again.
  bool lossyReference;
  std::uint32_t randomState;  // refresh picks, seeded at open
  HalfWork exact;
  HalfWork stripes;  // the stripes' exact coders, for striped payloads
};

// What the decoder keeps for one unit between frames.
struct DecoderHalf {
  std::uint8_t* deltaStream;    // the delta stream FastLZ unpacked
  std::uint32_t* reference;     // the unit's last picture as the sender coded it
  platform::CanvasDc canvasDc;  // where JPEG units are drawn
  platform::CanvasBitmap canvasBitmap;
  std::uint32_t* canvasBits;
  platform::CanvasObject canvasPrevBitmap;
  // The unit's rows of the output last decoded into hold the reference word
  // for word (after an exact or a split-mode JPEG unit).
  bool outputShowsReference;
  HalfWork exact;
  HalfWork stripes;  // the stripes' exact decoders, for striped payloads
};

struct CodecState {
  platform::Clsid jpegEncoderClsid;
  platform::ImagingToken gdiplusTokens[2];
  bool isOpen;

  // Bytes of each unit the held buffers were made for; 0 = none held.
  std::int32_t encoderAllocatedBytes;
  std::int32_t decoderAllocatedBytes;
  // Shape the held buffers were made for; a new width or row count remakes them.
  std::int32_t encoderRows;
  std::int32_t decoderWidth;
  std::int32_t decoderRows;

  EncoderHalf encoderHalves[2];
  DecoderHalf decoderHalves[2];

  // Mixed mode's region streams, one record per direction, made by the
  // layer that uses it at its first frame with regions and dropped, with the
  // streams, when the direction restarts or releases its buffers.
  HalfWork encoderRegions;
  HalfWork decoderRegions;
};

// Makes the compression buffers for units of `unitBytes` bytes and `rows`
// rows unless they are held for exactly that. Returns false, holding nothing,
// if any allocation fails.
bool SetupEncoder(CodecState& state, std::int32_t unitBytes, std::int32_t rows);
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
bool SetupDecoder(CodecState& state, std::int32_t unitBytes, std::int32_t width, std::int32_t rows);
void ReleaseDecoder(CodecState& state);
// The same restart for the decoder's buffers.
void RestartDecoder(CodecState& state);

// A buffer to allocate: where its address goes, and its size.
struct Block {
  void** slot;
  std::size_t bytes;
};
template <typename T>
Block BlockOf(T*& pointer, std::size_t bytes) {
  return {reinterpret_cast<void**>(&pointer), bytes};
}

// Allocates every block; on any failure frees what it got and clears every
// slot. FreeBlocks frees and clears them (empty slots are skipped).
bool AllocateBlocks(std::span<const Block> blocks);
void FreeBlocks(std::span<const Block> blocks);

}  // namespace deskcodec
