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
#include "encoder/encode_half.h"
#include "format/frame_packet.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// 0 becomes 1 and 9 becomes 5, which keeps the JPEG quality, 20 times the level, within 20..100.
std::uint32_t ClampLevel(std::uint32_t quality) {
  if (quality < 1) return 1;
  if (quality > 5) return 5;
  return quality;
}

// Lossless frames need the halves' exact working memory, made once per setup.
bool EnsureLosslessHalves(CodecState& state, const EncodeJob& frame, int halves, std::int32_t rows) {
  if ((frame.flags & CODEC_LOSSLESS) == 0) return true;
  for (int h = 0; h < halves; ++h) {
    if (!EnsureExactEncoder(state.encoderHalves[h], frame.width, rows)) return false;
  }
  return true;
}

// Mixed frames: grey first, then the region step, after which the units
// code exactly, as in lossless mode, the frame it leaves them.
bool PrepareMixed(CodecState& state, EncodeJob& frame, int units, std::int32_t rows, std::uint32_t level,
                  RegionBlockOut& block) {
  if ((frame.flags & CODEC_MIXED) == 0) return true;
  if (frame.flags & CODEC_GRAYSCALE) {
    Kernels().convertToGrey(reinterpret_cast<std::uint32_t*>(frame.pixels), frame.width * rows * units);
  }
  frame.flags = (frame.flags | CODEC_LOSSLESS) & ~(CODEC_ADAPTIVE | CODEC_GRAYSCALE);
  return EncodeRegions(state, frame, units, rows, level, block);
}

// The first half's job on the worker thread, and the result it alone writes.
struct FirstHalfTask {
  EncoderHalf* half;
  HalfJob job;
  CodedHalf coded;
};

void EncodeFirstHalf(void* argument) {
  auto* task = static_cast<FirstHalfTask*>(argument);
  task->coded = EncodeHalf(*task->half, task->job);
}

}  // namespace

CompressedFrame CompressFrame(CodecState& state, const EncodeJob& frame, std::uint8_t* out) {
  const bool wholeFrame = (frame.flags & CODEC_WHOLE_FRAME) != 0;
  if (CheckFrameSize(frame.width, frame.height, wholeFrame) != FrameSizeFault::kNone) {
    return {CodecStatus::kBadFrame, 0, 0};
  }
  EncodeJob coded = frame;
  coded.quality = ClampLevel(frame.quality);

  if (wholeFrame) {
    coded.quality = ((coded.quality - 1) >> 1) + 1;
    const std::int32_t unitBytes = WholeFrameBytes(frame.width, frame.height);
    if (!SetupEncoder(state, unitBytes, frame.height)) return {CodecStatus::kMemory, 0, 0};
    RegionBlockOut block;
    if (!PrepareMixed(state, coded, 1, frame.height, ClampLevel(frame.quality), block)) {
      return {CodecStatus::kMemory, 0, 0};
    }
    if (!EnsureLosslessHalves(state, coded, 1, frame.height)) return {CodecStatus::kMemory, 0, 0};
    EncoderHalf& half = state.encoderHalves[0];
    const CodedHalf unit = EncodeHalf(half, HalfJob{&coded, 0, unitBytes, true, &state.jpegEncoderClsid});
    if (block.length) std::memcpy(out, block.bytes, block.length);
    std::memcpy(out + block.length, half.payload, unit.length);
    return {CodecStatus::kOk, static_cast<std::uint32_t>(block.length + unit.length), coded.quality};
  }

  const std::int32_t unitBytes = SplitHalfBytes(frame.width, frame.height);
  if (!SetupEncoder(state, unitBytes, frame.height >> 1)) return {CodecStatus::kMemory, 0, 0};
  RegionBlockOut block;
  if (!PrepareMixed(state, coded, 2, frame.height >> 1, coded.quality, block)) return {CodecStatus::kMemory, 0, 0};
  if (!EnsureLosslessHalves(state, coded, 2, frame.height >> 1)) return {CodecStatus::kMemory, 0, 0};

  FirstHalfTask first{&state.encoderHalves[0], HalfJob{&coded, 0, unitBytes, false, &state.jpegEncoderClsid}, {}};
  const HalfJob secondJob{&coded, 1, unitBytes, false, &state.jpegEncoderClsid};
  platform::WorkerTask task{EncodeFirstHalf, &first};
  platform::WorkerThread worker{};
  const bool started = platform::StartWorker(&task, &worker);
  const CodedHalf second = EncodeHalf(state.encoderHalves[1], secondJob);
  if (started) {
    platform::JoinWorker(&worker);
  } else {
    EncodeFirstHalf(&first);
  }

  // A region block goes before half 0's own payload, inside its length.
  const auto firstLength = static_cast<std::uint32_t>(block.length + first.coded.length);
  const FramePacketHeader header{firstLength, first.coded.kind, second.length, second.kind};
  WritePacketHeader(header, out);
  std::uint8_t* at = out + kPacketHeaderBytes;
  if (block.length) std::memcpy(at, block.bytes, block.length);
  std::memcpy(at + block.length, state.encoderHalves[0].payload, first.coded.length);
  std::memcpy(at + header.firstLength, state.encoderHalves[1].payload, header.secondLength);
  return {CodecStatus::kOk, kPacketHeaderBytes + header.firstLength + header.secondLength, coded.quality};
}

}  // namespace deskcodec
