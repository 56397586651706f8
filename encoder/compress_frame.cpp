// Checks the frame, sizes the working buffers, codes the halves (the first on
// a worker thread) and assembles the output.
#include "encoder/compress_frame.h"

#include <cstdint>
#include <cstring>

#include "core/codec_flags.h"
#include "core/frame_geometry.h"
#include "encoder/encode_exact.h"
#include "encoder/encode_half.h"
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
bool EnsureLosslessHalves(CodecState& state, const EncodeJob& frame, int halves, std::int32_t rows) {
  if ((frame.flags & CODEC_LOSSLESS) == 0) return true;
  for (int h = 0; h < halves; ++h) {
    if (!EnsureExactEncoder(state.encoderHalves[h], frame.width, rows)) return false;
  }
  return true;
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
    if (!EnsureLosslessHalves(state, coded, 1, frame.height)) return {CodecStatus::kMemory, 0, 0};
    EncoderHalf& half = state.encoderHalves[0];
    const CodedHalf unit = EncodeHalf(half, HalfJob{&coded, 0, unitBytes, true, &state.jpegEncoderClsid});
    std::memcpy(out, half.payload, unit.length);
    return {CodecStatus::kOk, unit.length, coded.quality};
  }

  const std::int32_t unitBytes = SplitHalfBytes(frame.width, frame.height);
  if (!SetupEncoder(state, unitBytes, frame.height >> 1)) return {CodecStatus::kMemory, 0, 0};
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

  const FramePacketHeader header{first.coded.length, first.coded.kind, second.length, second.kind};
  WritePacketHeader(header, out);
  std::memcpy(out + kPacketHeaderBytes, state.encoderHalves[0].payload, header.firstLength);
  std::memcpy(out + kPacketHeaderBytes + header.firstLength, state.encoderHalves[1].payload, header.secondLength);
  return {CodecStatus::kOk, kPacketHeaderBytes + header.firstLength + header.secondLength, coded.quality};
}

}  // namespace deskcodec
