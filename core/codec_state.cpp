#include "core/codec_state.h"

#include <array>
#include <cstring>
#include <span>

#include "core/frame_geometry.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// Allocates `count` blocks of `bytes` bytes into `blocks`; on any failure frees
// what it got and clears every pointer.
bool AllocateBlocks(std::span<void** const> blocks, std::size_t bytes) {
  for (void** block : blocks) *block = nullptr;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    *blocks[i] = platform::AllocateBuffer(bytes);
    if (!*blocks[i]) {
      for (std::size_t j = 0; j < i; ++j) {
        platform::FreeBuffer(*blocks[j]);
        *blocks[j] = nullptr;
      }
      return false;
    }
  }
  return true;
}

void FreeBlocks(std::span<void** const> blocks) {
  for (void** block : blocks) {
    platform::FreeBuffer(*block);
    *block = nullptr;
  }
}

template <typename T>
void** Slot(T*& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

// The encoder's six blocks of halfBytes bytes, in their allocation order.
std::array<void**, 6> EncoderBlocks(HalfState* halves) {
  return {Slot(halves[0].deltaScratch), Slot(halves[0].packedOut), Slot(halves[1].deltaScratch),
          Slot(halves[1].packedOut),    Slot(halves[0].reference), Slot(halves[1].reference)};
}

std::array<void**, 2> RefreshLists(HalfState* halves) {
  return {Slot(halves[0].refreshRows), Slot(halves[1].refreshRows)};
}

// The decoder's four blocks of halfBytes bytes, in their allocation order.
std::array<void**, 4> DecoderBlocks(HalfState* halves) {
  return {Slot(halves[0].deltaScratch), Slot(halves[1].deltaScratch), Slot(halves[0].reference),
          Slot(halves[1].reference)};
}

// Destroys a half's canvas and forgets it, so a state holding nothing points
// at nothing.
void DestroyHalfCanvas(HalfState& half) {
  platform::DestroyCanvas(half.canvasDc, half.canvasBitmap, half.canvasPrevBitmap);
  half.canvasDc = nullptr;
  half.canvasBitmap = nullptr;
  half.canvasBits = nullptr;
  half.canvasPrevBitmap = nullptr;
}

void ReleaseExactWork(HalfState& half) {
  if (half.exactWork) half.releaseExactWork(half.exactWork);
  half.exactWork = nullptr;
  half.releaseExactWork = nullptr;
}

void ReleaseRegions(void*& work, void (*&release)(void*)) {
  if (work) release(work);
  work = nullptr;
  release = nullptr;
}

}  // namespace

bool SetupEncoder(CodecState& state, std::int32_t rows) {
  const std::int32_t halfBytes = state.halfBytes;
  if (state.encoderAllocatedBytes == halfBytes && state.encoderRows == rows) return true;
  ReleaseEncoder(state);

  auto blocks = EncoderBlocks(state.encoderHalves);
  if (!AllocateBlocks(blocks, static_cast<std::size_t>(halfBytes))) return false;
  // One entry at least, so that a one-row whole frame still has a list to hold.
  const std::size_t listBytes = static_cast<std::size_t>(rows > 0 ? rows : 1) * sizeof(std::int32_t);
  auto lists = RefreshLists(state.encoderHalves);
  if (!AllocateBlocks(lists, listBytes)) {
    FreeBlocks(blocks);
    return false;
  }
  state.encoderAllocatedBytes = halfBytes;
  state.encoderRows = rows;
  RestartEncoder(state);
  return true;
}

bool EncoderHoldsFrame(const CodecState& state, std::int32_t width, std::int32_t height, bool wholeFrame) {
  const std::int32_t halfBytes = wholeFrame ? WholeFrameBytes(width, height) : SplitHalfBytes(width, height);
  const std::int32_t rows = wholeFrame ? height : height >> 1;
  return state.encoderAllocatedBytes != 0 && state.encoderAllocatedBytes == halfBytes && state.encoderRows == rows;
}

void RestartEncoder(CodecState& state) {
  const auto bytes = static_cast<std::size_t>(state.encoderAllocatedBytes);
  if (bytes == 0) return;
  for (HalfState& half : state.encoderHalves) {
    std::memset(half.deltaScratch, 0, bytes);
    std::memset(half.packedOut, 0, bytes);
    std::memset(half.reference, 0xFF, bytes);
    half.refreshRemaining = 0;
    half.firstFrameSeen = 0;
    half.lossyReference = 0;
  }
  ReleaseRegions(state.encoderRegions, state.releaseEncoderRegions);
}

void ReleaseEncoder(CodecState& state) {
  if (state.encoderAllocatedBytes == 0) return;
  auto blocks = EncoderBlocks(state.encoderHalves);
  auto lists = RefreshLists(state.encoderHalves);
  FreeBlocks(blocks);
  FreeBlocks(lists);
  for (HalfState& half : state.encoderHalves) ReleaseExactWork(half);
  ReleaseRegions(state.encoderRegions, state.releaseEncoderRegions);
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
  auto blocks = DecoderBlocks(halves);
  if (!AllocateBlocks(blocks, static_cast<std::size_t>(halfBytes))) return false;

  BITMAPINFO canvasHeader{};
  canvasHeader.bmiHeader = FrameHeader(width, rows, static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(rows) * 4u);

  for (int i = 0; i < 2; ++i) {
    HalfState& half = halves[i];
    void* bits = nullptr;
    if (!platform::CreateCanvas(&canvasHeader, &half.canvasDc, &half.canvasBitmap, &bits,
                                &half.canvasPrevBitmap)) {
      if (i == 1) DestroyHalfCanvas(halves[0]);
      FreeBlocks(blocks);
      return false;
    }
    half.canvasBits = static_cast<std::uint32_t*>(bits);
  }
  state.decoderAllocatedBytes = halfBytes;
  state.decoderWidth = width;
  state.decoderRows = rows;
  RestartDecoder(state);
  return true;
}

void RestartDecoder(CodecState& state) {
  const auto bytes = static_cast<std::size_t>(state.decoderAllocatedBytes);
  if (bytes == 0) return;
  for (HalfState& half : state.decoderHalves) {
    std::memset(half.deltaScratch, 0, bytes);
    std::memset(half.reference, 0xFF, bytes);
  }
  ReleaseRegions(state.decoderRegions, state.releaseDecoderRegions);
}

void ReleaseDecoder(CodecState& state) {
  if (state.decoderAllocatedBytes == 0) return;
  auto blocks = DecoderBlocks(state.decoderHalves);
  FreeBlocks(blocks);
  state.decoderAllocatedBytes = 0;
  for (HalfState& half : state.decoderHalves) {
    DestroyHalfCanvas(half);
    ReleaseExactWork(half);
  }
  ReleaseRegions(state.decoderRegions, state.releaseDecoderRegions);
  state.decoderWidth = 0;
  state.decoderRows = 0;
}

}  // namespace deskcodec
