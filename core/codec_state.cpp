#include "core/codec_state.h"

#include <array>
#include <cstring>

#include "core/frame_geometry.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// The encoder's six blocks of a unit's bytes, in their allocation order.
std::array<Block, 6> EncoderBlocks(EncoderHalf* halves, std::size_t bytes) {
  return {BlockOf(halves[0].deltaStream, bytes), BlockOf(halves[0].payload, bytes),
          BlockOf(halves[1].deltaStream, bytes), BlockOf(halves[1].payload, bytes),
          BlockOf(halves[0].reference, bytes),   BlockOf(halves[1].reference, bytes)};
}

std::array<Block, 2> RefreshLists(EncoderHalf* halves, std::size_t bytes) {
  return {BlockOf(halves[0].refreshRows, bytes), BlockOf(halves[1].refreshRows, bytes)};
}

// The decoder's four blocks of a unit's bytes, in their allocation order.
std::array<Block, 4> DecoderBlocks(DecoderHalf* halves, std::size_t bytes) {
  return {BlockOf(halves[0].deltaStream, bytes), BlockOf(halves[1].deltaStream, bytes),
          BlockOf(halves[0].reference, bytes), BlockOf(halves[1].reference, bytes)};
}

// Destroys a half's canvas and forgets it, so a state holding nothing points
// at nothing.
void DestroyHalfCanvas(DecoderHalf& half) {
  platform::DestroyCanvas(half.canvasDc, half.canvasBitmap, half.canvasPrevBitmap);
  half.canvasDc = nullptr;
  half.canvasBitmap = nullptr;
  half.canvasBits = nullptr;
  half.canvasPrevBitmap = nullptr;
}

void ReleaseHalfWork(HalfWork& held) {
  if (held.work) held.release(held.work);
  held = HalfWork{nullptr, nullptr};
}

}  // namespace

bool AllocateBlocks(std::span<const Block> blocks) {
  for (const Block& block : blocks) *block.slot = nullptr;
  for (const Block& block : blocks) {
    *block.slot = platform::AllocateBuffer(block.bytes);
    if (!*block.slot) {
      FreeBlocks(blocks);
      return false;
    }
  }
  return true;
}

void FreeBlocks(std::span<const Block> blocks) {
  for (const Block& block : blocks) {
    if (*block.slot) platform::FreeBuffer(*block.slot);
    *block.slot = nullptr;
  }
}

bool SetupEncoder(CodecState& state, std::int32_t unitBytes, std::int32_t rows) {
  if (state.encoderAllocatedBytes == unitBytes && state.encoderRows == rows) return true;
  ReleaseEncoder(state);

  const auto blocks = EncoderBlocks(state.encoderHalves, static_cast<std::size_t>(unitBytes));
  if (!AllocateBlocks(blocks)) return false;
  // One entry at least, so that a one-row whole frame still has a list to hold.
  const std::size_t listBytes = static_cast<std::size_t>(rows > 0 ? rows : 1) * sizeof(std::int32_t);
  const auto lists = RefreshLists(state.encoderHalves, listBytes);
  if (!AllocateBlocks(lists)) {
    FreeBlocks(blocks);
    return false;
  }
  state.encoderAllocatedBytes = unitBytes;
  state.encoderRows = rows;
  RestartEncoder(state);
  return true;
}

bool EncoderHoldsFrame(const CodecState& state, std::int32_t width, std::int32_t height, bool wholeFrame) {
  const std::int32_t unitBytes = wholeFrame ? WholeFrameBytes(width, height) : SplitHalfBytes(width, height);
  const std::int32_t rows = wholeFrame ? height : height >> 1;
  return state.encoderAllocatedBytes != 0 && state.encoderAllocatedBytes == unitBytes && state.encoderRows == rows;
}

void RestartEncoder(CodecState& state) {
  const auto bytes = static_cast<std::size_t>(state.encoderAllocatedBytes);
  if (bytes == 0) return;
  for (EncoderHalf& half : state.encoderHalves) {
    std::memset(half.deltaStream, 0, bytes);
    std::memset(half.payload, 0, bytes);
    std::memset(half.reference, 0xFF, bytes);
    half.refreshRemaining = 0;
    half.firstFrameSeen = false;
    half.lossyReference = false;
  }
  ReleaseHalfWork(state.encoderRegions);
}

void ReleaseEncoder(CodecState& state) {
  if (state.encoderAllocatedBytes == 0) return;
  FreeBlocks(EncoderBlocks(state.encoderHalves, 0));
  FreeBlocks(RefreshLists(state.encoderHalves, 0));
  for (EncoderHalf& half : state.encoderHalves) {
    ReleaseHalfWork(half.exact);
    ReleaseHalfWork(half.stripes);
  }
  ReleaseHalfWork(state.encoderRegions);
  state.encoderAllocatedBytes = 0;
  state.encoderRows = 0;
}

bool SetupDecoder(CodecState& state, std::int32_t unitBytes, std::int32_t width, std::int32_t rows) {
  if (state.decoderAllocatedBytes == unitBytes && state.decoderWidth == width && state.decoderRows == rows) {
    return true;
  }
  ReleaseDecoder(state);

  DecoderHalf* halves = state.decoderHalves;
  const auto blocks = DecoderBlocks(halves, static_cast<std::size_t>(unitBytes));
  if (!AllocateBlocks(blocks)) return false;

  BITMAPINFO canvasHeader{};
  canvasHeader.bmiHeader =
      FrameHeader(width, rows, static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(rows) * 4u);

  for (int i = 0; i < 2; ++i) {
    DecoderHalf& half = halves[i];
    void* bits = nullptr;
    if (!platform::CreateCanvas(&canvasHeader, &half.canvasDc, &half.canvasBitmap, &bits, &half.canvasPrevBitmap)) {
      if (i == 1) DestroyHalfCanvas(halves[0]);
      FreeBlocks(blocks);
      return false;
    }
    half.canvasBits = static_cast<std::uint32_t*>(bits);
  }
  state.decoderAllocatedBytes = unitBytes;
  state.decoderWidth = width;
  state.decoderRows = rows;
  RestartDecoder(state);
  return true;
}

void RestartDecoder(CodecState& state) {
  const auto bytes = static_cast<std::size_t>(state.decoderAllocatedBytes);
  if (bytes == 0) return;
  for (DecoderHalf& half : state.decoderHalves) {
    std::memset(half.deltaStream, 0, bytes);
    std::memset(half.reference, 0xFF, bytes);
    half.outputShowsReference = false;
  }
  ReleaseHalfWork(state.decoderRegions);
}

void ReleaseDecoder(CodecState& state) {
  if (state.decoderAllocatedBytes == 0) return;
  FreeBlocks(DecoderBlocks(state.decoderHalves, 0));
  state.decoderAllocatedBytes = 0;
  for (DecoderHalf& half : state.decoderHalves) {
    DestroyHalfCanvas(half);
    ReleaseHalfWork(half.exact);
    ReleaseHalfWork(half.stripes);
  }
  ReleaseHalfWork(state.decoderRegions);
  state.decoderWidth = 0;
  state.decoderRows = 0;
}

}  // namespace deskcodec
