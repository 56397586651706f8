/*
 * Allocates and frees the buffers that the two halves keep between frames, separately for encoding
 * and decoding. A setup call returns at once when the recorded geometry matches, which lets the
 * references survive from frame to frame; any other geometry releases the old buffers and starts
 * again with references filled with 0xFF. A non-zero allocated byte count marks a direction as
 * holding its buffers: setup records it last, and release does nothing without it. The caller must
 * store halfBytes in the state before either setup.
 */
#include "driver/codec_state.h"

#include <cstring>

#include "platform/system.h"

namespace deskcodec {
namespace {

// Allocates `count` blocks of `bytes` bytes into `blocks`; on any failure frees
// what it got and clears every pointer.
bool AllocateBlocks(void** blocks[], int count, std::size_t bytes) {
  // Clearing every slot first means that a failure partway leaves null, not an old value, in the
  // slots not yet reached.
  for (int i = 0; i < count; ++i) *blocks[i] = nullptr;
  for (int i = 0; i < count; ++i) {
    *blocks[i] = platform::AllocateBuffer(bytes);
    if (!*blocks[i]) {
      // Only the blocks before the failed one exist: a failure at i = 2 frees blocks 0 and 1.
      for (int j = 0; j < i; ++j) {
        platform::FreeBuffer(*blocks[j]);
        *blocks[j] = nullptr;
      }
      return false;
    }
  }
  return true;
}

void FreeBlocks(void** blocks[], int count) {
  for (int i = 0; i < count; ++i) {
    platform::FreeBuffer(*blocks[i]);
    *blocks[i] = nullptr;
  }
}

// Gives the address of a typed pointer field as void**, so that fields of different types fit in
// one table and allocation writes straight into the HalfState.
template <typename T>
void** Slot(T*& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

}  // namespace

bool SetupEncoder(CodecState& state, std::int32_t rows) {
  const std::int32_t halfBytes = state.halfBytes;
  // Bytes alone do not settle the geometry: 100 x 40 and 200 x 20 pixels both take 16000 bytes,
  // but 40 and 20 rows need refresh lists of different lengths.
  if (state.encoderAllocatedBytes == halfBytes && state.encoderRows == rows) return true;
  ReleaseEncoder(state);

  HalfState* halves = state.encoderHalves;
  void** blocks[] = {Slot(halves[0].deltaScratch), Slot(halves[0].packedOut), Slot(halves[1].deltaScratch),
                     Slot(halves[1].packedOut),    Slot(halves[0].reference), Slot(halves[1].reference)};
  if (!AllocateBlocks(blocks, 6, static_cast<std::size_t>(halfBytes))) return false;
  // One entry at least, so that a one-row whole frame still has a list to hold.
  const std::size_t listBytes = static_cast<std::size_t>(rows > 0 ? rows : 1) * sizeof(std::int32_t);
  void** lists[] = {Slot(halves[0].refreshRows), Slot(halves[1].refreshRows)};
  if (!AllocateBlocks(lists, 2, listBytes)) {
    // ReleaseEncoder would skip these six blocks, since encoderAllocatedBytes is still 0 here, so
    // they are freed by hand.
    FreeBlocks(blocks, 6);
    return false;
  }
  for (HalfState& half : state.encoderHalves) {
    std::memset(half.deltaScratch, 0, static_cast<std::size_t>(halfBytes));
    std::memset(half.packedOut, 0, static_cast<std::size_t>(halfBytes));
    // SetupDecoder fills its references with the same value. The two must agree, because a first
    // delta frame is coded against this fill.
    std::memset(half.reference, 0xFF, static_cast<std::size_t>(halfBytes));
    half.refreshRemaining = 0;
    half.firstFrameSeen = 0;
  }
  state.encoderAllocatedBytes = halfBytes;
  state.encoderRows = rows;
  return true;
}

void ReleaseEncoder(CodecState& state) {
  if (state.encoderAllocatedBytes == 0) return;
  HalfState* halves = state.encoderHalves;
  void** blocks[] = {Slot(halves[0].deltaScratch), Slot(halves[0].packedOut), Slot(halves[1].deltaScratch),
                     Slot(halves[1].packedOut),    Slot(halves[0].reference), Slot(halves[1].reference),
                     Slot(halves[0].refreshRows),  Slot(halves[1].refreshRows)};
  FreeBlocks(blocks, 8);
  state.encoderAllocatedBytes = 0;
  state.encoderRows = 0;
}

bool SetupDecoder(CodecState& state, std::int32_t width, std::int32_t rows) {
  const std::int32_t halfBytes = state.halfBytes;
  if (state.decoderAllocatedBytes == halfBytes && state.decoderWidth == width && state.decoderRows == rows) {
    return true;
  }
  ReleaseDecoder(state);

  HalfState* halves = state.decoderHalves;
  void** blocks[] = {Slot(halves[0].deltaScratch), Slot(halves[1].deltaScratch), Slot(halves[0].reference),
                     Slot(halves[1].reference)};
  if (!AllocateBlocks(blocks, 4, static_cast<std::size_t>(halfBytes))) return false;

  // The canvases share the output frame's header but for their height and size.
  BITMAPINFO canvasHeader;
  std::memset(&canvasHeader, 0, sizeof(canvasHeader));
  std::memcpy(&canvasHeader.bmiHeader, state.decompressParams.lpbiOutput, sizeof(BITMAPINFOHEADER));
  // A positive height makes the canvas bottom-up, so canvasBits begins with the bottom row, as the
  // output does. For 640 x 240 the size below is 614400 bytes.
  canvasHeader.bmiHeader.biHeight = rows;
  canvasHeader.bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(rows) * 4u;

  for (int i = 0; i < 2; ++i) {
    HalfState& half = halves[i];
    void* bits = nullptr;
    if (!platform::CreateCanvas(&canvasHeader, &half.canvasDc, &half.canvasBitmap, &bits,
                                &half.canvasPrevBitmap)) {
      // When the second canvas fails, the first already exists and must go too; when the first
      // fails there is none to destroy.
      if (i == 1) {
        // Holding nothing includes no pointers left to the canvas just destroyed.
        platform::DestroyCanvas(halves[0].canvasDc, halves[0].canvasBitmap, halves[0].canvasPrevBitmap);
        halves[0].canvasDc = nullptr;
        halves[0].canvasBitmap = nullptr;
        halves[0].canvasBits = nullptr;
        halves[0].canvasPrevBitmap = nullptr;
      }
      FreeBlocks(blocks, 4);
      return false;
    }
    half.canvasBits = static_cast<std::uint32_t*>(bits);
  }
  for (HalfState& half : state.decoderHalves) {
    std::memset(half.deltaScratch, 0, static_cast<std::size_t>(halfBytes));
    std::memset(half.reference, 0xFF, static_cast<std::size_t>(halfBytes));
  }
  state.decoderAllocatedBytes = halfBytes;
  state.decoderWidth = width;
  state.decoderRows = rows;
  return true;
}

void ReleaseDecoder(CodecState& state) {
  // Also keeps DestroyCanvas from being called for canvases that were never made, so releasing
  // twice does no harm.
  if (state.decoderAllocatedBytes == 0) return;
  HalfState* halves = state.decoderHalves;
  void** blocks[] = {Slot(halves[0].deltaScratch), Slot(halves[1].deltaScratch), Slot(halves[0].reference),
                     Slot(halves[1].reference)};
  FreeBlocks(blocks, 4);
  state.decoderAllocatedBytes = 0;
  for (HalfState& half : state.decoderHalves) {
    platform::DestroyCanvas(half.canvasDc, half.canvasBitmap, half.canvasPrevBitmap);
    half.canvasDc = nullptr;
    half.canvasBitmap = nullptr;
    // The bits came with the canvas from CreateCanvas, so they are only forgotten here, not freed
    // on their own.
    half.canvasBits = nullptr;
    half.canvasPrevBitmap = nullptr;
  }
  state.decoderWidth = 0;
  state.decoderRows = 0;
}

}  // namespace deskcodec
