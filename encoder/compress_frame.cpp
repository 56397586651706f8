// Checks the frame, sizes the working buffers, codes the halves (the first on
// a worker thread) and assembles the output.
#include "encoder/compress_frame.h"

#include <cstdint>
#include <cstring>

#include "core/codec_flags.h"
#include "core/frame_geometry.h"
#include "dsp/kernels.h"
#include "encoder/encode_exact.h"
#include "encoder/encode_regions.h"
#include "format/frame_packet.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

std::uint32_t ClampLevel(std::uint32_t quality) {
  if (quality < 1) return 1;
  if (quality > 5) return 5;
  return quality;
}

// Lossless frames need the halves' exact working memory, made once per setup.
bool EnsureLosslessHalves(CodecState& state, int halves, std::int32_t width, std::int32_t rows) {
  if ((state.encoding.flags & CODEC_LOSSLESS) == 0) return true;
  for (int h = 0; h < halves; ++h) {
    if (!EnsureExactEncoder(state.encoderHalves[h], width, rows)) return false;
  }
  return true;
}

// Mixed frames: grey first, then the region step, after which the units
// code exactly, as in lossless mode, the frame it leaves them.
bool PrepareMixed(CodecState& state, int units, std::int32_t rows, std::uint32_t level, RegionBlockOut& block) {
  EncodeJob& frame = state.encoding;
  if ((frame.flags & CODEC_MIXED) == 0) return true;
  if (frame.flags & CODEC_GRAYSCALE) {
    Kernels().convertToGrey(reinterpret_cast<std::uint32_t*>(frame.pixels), frame.width * rows * units);
  }
  frame.flags = (frame.flags | CODEC_LOSSLESS) & ~(CODEC_ADAPTIVE | CODEC_GRAYSCALE);
  return EncodeRegions(state, units, rows, level, block);
}

void EncodeFirstHalf(void* state) { EncodeHalf(*static_cast<CodecState*>(state), 0); }

}  // namespace

CompressedFrame CompressFrame(CodecState& state, const EncodeJob& frame, std::uint8_t* out) {
  const bool wholeFrame = (frame.flags & CODEC_WHOLE_FRAME) != 0;
  if (CheckFrameSize(frame.width, frame.height, wholeFrame) != FrameSizeFault::kNone) {
    return {CodecStatus::kBadFrame, 0, 0};
  }
  std::uint32_t level = ClampLevel(frame.quality);

  if (wholeFrame) {
    level = ((level - 1) >> 1) + 1;
    state.halfBytes = WholeFrameBytes(frame.width, frame.height);
    state.encoding = frame;
    state.encoding.quality = level;
    if (!SetupEncoder(state, frame.height)) return {CodecStatus::kMemory, 0, 0};
    RegionBlockOut block;
    if (!PrepareMixed(state, 1, frame.height, ClampLevel(frame.quality), block)) return {CodecStatus::kMemory, 0, 0};
    if (!EnsureLosslessHalves(state, 1, frame.width, frame.height)) return {CodecStatus::kMemory, 0, 0};
    EncodeHalf(state, 0);
    if (block.length) std::memcpy(out, block.bytes, block.length);
    std::memcpy(out + block.length, state.encoderHalves[0].packedOut, state.header.firstLength);
    return {CodecStatus::kOk, static_cast<std::uint32_t>(block.length + state.header.firstLength), level};
  }

  state.halfBytes = SplitHalfBytes(frame.width, frame.height);
  state.encoding = frame;
  state.encoding.quality = level;
  if (!SetupEncoder(state, frame.height >> 1)) return {CodecStatus::kMemory, 0, 0};
  RegionBlockOut block;
  if (!PrepareMixed(state, 2, frame.height >> 1, level, block)) return {CodecStatus::kMemory, 0, 0};
  if (!EnsureLosslessHalves(state, 2, frame.width, frame.height >> 1)) return {CodecStatus::kMemory, 0, 0};

  platform::WorkerTask task{EncodeFirstHalf, &state};
  platform::WorkerThread worker{};
  const bool started = platform::StartWorker(&task, &worker);
  EncodeHalf(state, 1);
  if (started) {
    platform::JoinWorker(&worker);
  } else {
    EncodeHalf(state, 0);
  }

  // A region block goes before half 0's own payload, inside its length.
  FramePacketHeader header = state.header;
  header.firstLength += static_cast<std::uint32_t>(block.length);
  WritePacketHeader(header, out);
  std::uint8_t* at = out + kPacketHeaderBytes;
  if (block.length) std::memcpy(at, block.bytes, block.length);
  std::memcpy(at + block.length, state.encoderHalves[0].packedOut, state.header.firstLength);
  std::memcpy(at + header.firstLength, state.encoderHalves[1].packedOut, header.secondLength);
  return {CodecStatus::kOk, kPacketHeaderBytes + header.firstLength + header.secondLength, level};
}

}  // namespace deskcodec
