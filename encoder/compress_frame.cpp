// Checks the frame, sizes the working buffers, codes the halves (the first on
// a worker thread) and assembles the output.
#include "encoder/compress_frame.h"

#include <cstdint>
#include <cstring>

#include "core/codec_flags.h"
#include "core/frame_geometry.h"
#include "encoder/encode_exact.h"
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
bool EnsureLosslessHalves(CodecState& state, int halves, std::int32_t width, std::int32_t rows) {
  if ((state.encoding.flags & CODEC_LOSSLESS) == 0) return true;
  for (int h = 0; h < halves; ++h) {
    if (!EnsureExactEncoder(state.encoderHalves[h], width, rows)) return false;
  }
  return true;
}

// Gives EncodeHalf the single void pointer signature that the worker task is built with.
void EncodeFirstHalf(void* state) { EncodeHalf(*static_cast<CodecState*>(state), 0); }

}  // namespace

CompressedFrame CompressFrame(CodecState& state, const EncodeJob& frame, std::uint8_t* out) {
  const bool wholeFrame = (frame.flags & CODEC_WHOLE_FRAME) != 0;
  if (CheckFrameSize(frame.width, frame.height, wholeFrame) != FrameSizeFault::kNone) {
    return {CodecStatus::kBadFrame, 0, 0};
  }
  std::uint32_t level = ClampLevel(frame.quality);

  if (wholeFrame) {
    // Levels 1 and 2 become 1, 3 and 4 become 2, and 5 becomes 3, so a whole-frame delta never
    // takes the exact packer, which needs level 5.
    level = ((level - 1) >> 1) + 1;
    state.halfBytes = WholeFrameBytes(frame.width, frame.height);
    // Filled in before EnsureLosslessHalves, which reads the flags from here and not from its
    // arguments.
    state.encoding = frame;
    state.encoding.quality = level;
    if (!SetupEncoder(state, frame.height)) return {CodecStatus::kMemory, 0, 0};
    if (!EnsureLosslessHalves(state, 1, frame.width, frame.height)) return {CodecStatus::kMemory, 0, 0};
    EncodeHalf(state, 0);
    std::memcpy(out, state.encoderHalves[0].packedOut, state.header.firstLength);
    return {CodecStatus::kOk, state.header.firstLength, level};
  }

  state.halfBytes = SplitHalfBytes(frame.width, frame.height);
  state.encoding = frame;
  state.encoding.quality = level;
  if (!SetupEncoder(state, frame.height >> 1)) return {CodecStatus::kMemory, 0, 0};
  if (!EnsureLosslessHalves(state, 2, frame.width, frame.height >> 1)) return {CodecStatus::kMemory, 0, 0};

  // Both objects live on this stack frame and the worker uses state, so no path may return between
  // the start and the join.
  platform::WorkerTask task{EncodeFirstHalf, &state};
  platform::WorkerThread worker{};
  const bool started = platform::StartWorker(&task, &worker);
  // Runs beside the worker: each half writes its own encoderHalves entry and its own header
  // fields, and only reads state.encoding.
  EncodeHalf(state, 1);
  if (started) {
    platform::JoinWorker(&worker);
  } else {
    // No worker could be had, so the first half is coded here, after the second.
    EncodeHalf(state, 0);
  }

  // Both lengths are final only from here on; firstLength also places the second payload.
  const FramePacketHeader& header = state.header;
  WritePacketHeader(header, out);
  std::memcpy(out + kPacketHeaderBytes, state.encoderHalves[0].packedOut, header.firstLength);
  std::memcpy(out + kPacketHeaderBytes + header.firstLength, state.encoderHalves[1].packedOut, header.secondLength);
  return {CodecStatus::kOk, kPacketHeaderBytes + header.firstLength + header.secondLength, level};
}

}  // namespace deskcodec
