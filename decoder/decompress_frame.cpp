// Checks the frame and the packet, sizes the working buffers and decodes the
// halves (the first on a worker thread).
#include "decoder/decompress_frame.h"

#include <cstdint>

#include "core/codec_flags.h"
#include "core/frame_geometry.h"
#include "decoder/decode_exact.h"
#include "decoder/decode_payload.h"
#include "decoder/decode_regions.h"
#include "format/region_block.h"
#include "format/frame_packet.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// Exact payloads need the halves' working memory, made once per setup.
bool EnsureExactHalves(CodecState& state, std::uint32_t firstKind, std::uint32_t secondKind, std::int32_t width,
                       std::int32_t rows) {
  if (firstKind == PAYLOAD_EXACT && !EnsureExactDecoder(state.decoderHalves[0], width, rows)) return false;
  return secondKind != PAYLOAD_EXACT || EnsureExactDecoder(state.decoderHalves[1], width, rows);
}

struct FirstHalfJob {
  CodecState* state;
  bool decoded;
};

void DecodeFirstHalf(void* argument) {
  auto* job = static_cast<FirstHalfJob*>(argument);
  job->decoded = DecodeHalf(*job->state, 0);
}

// A mixed packet's region block, at the start of its first unit's exact
// payload, is decoded before any unit; a packet without one ends every
// region stream. False when the block is refused.
bool DecodeRegionsFirst(CodecState& state, std::uint32_t kind, const std::uint8_t* payload, std::uint32_t bytes,
                        bool wholeFrame) {
  if (kind != PAYLOAD_EXACT || bytes == 0 || payload[0] != kExactTagRegions) {
    EndRegionStreams(state);
    return true;
  }
  std::size_t blockBytes = 0;
  return DecodeRegionBlock(state, payload, bytes, wholeFrame, blockBytes);
}

}  // namespace

bool DecodesIntoSpacedRows(std::int32_t width, const std::uint32_t* kinds, int count) {
  if (width % 2 != 0) return false;
  for (int i = 0; i < count; ++i) {
    if (kinds[i] == PAYLOAD_EXACT) return false;
  }
  return true;
}

CodecStatus DecompressFrame(CodecState& state, const DecodeJob& frame) {
  const bool wholeFrame = (frame.flags & CODEC_WHOLE_FRAME) != 0;
  if (CheckFrameSize(frame.width, frame.height, wholeFrame) != FrameSizeFault::kNone) return CodecStatus::kBadFrame;

  if (wholeFrame) {
    std::uint32_t kind = 0;
    if (!WholeFramePayloadKind(frame.packet, frame.packetBytes, kind)) return CodecStatus::kBadPacket;
    if (!frame.RowsPacked() && !DecodesIntoSpacedRows(frame.width, &kind, 1)) return CodecStatus::kBadFrame;
    state.halfBytes = WholeFrameBytes(frame.width, frame.height);
    state.decoding = frame;
    if (!SetupDecoder(state, frame.width, frame.height)) return CodecStatus::kMemory;
    if (!EnsureExactHalves(state, kind, PAYLOAD_DELTA, frame.width, frame.height)) return CodecStatus::kMemory;
    if (!DecodeRegionsFirst(state, kind, frame.packet, frame.packetBytes, true)) return CodecStatus::kBadPacket;
    const std::uint32_t skip = PacketRegionBlockBytes(state);
    const bool decoded =
        DecodePayload(state, 0, PayloadView{frame.packet + skip, frame.packetBytes - skip, kind}, true);
    return decoded ? CodecStatus::kOk : CodecStatus::kHalfFailed;
  }

  if (!PacketFitsInput(frame.packet, frame.packetBytes)) return CodecStatus::kBadPacket;
  const FramePacketHeader header = ReadPacketHeader(frame.packet);
  const std::uint32_t kinds[] = {header.firstKind, header.secondKind};
  if (!frame.RowsPacked() && !DecodesIntoSpacedRows(frame.width, kinds, 2)) return CodecStatus::kBadFrame;
  state.halfBytes = SplitHalfBytes(frame.width, frame.height);
  state.decoding = frame;
  if (!SetupDecoder(state, frame.width, frame.height >> 1)) return CodecStatus::kMemory;
  state.header = header;
  if (!EnsureExactHalves(state, state.header.firstKind, state.header.secondKind, frame.width, frame.height >> 1)) {
    return CodecStatus::kMemory;
  }
  if (!DecodeRegionsFirst(state, header.firstKind, frame.packet + kPacketHeaderBytes, header.firstLength, false)) {
    return CodecStatus::kBadPacket;
  }

  FirstHalfJob job{&state, false};
  platform::WorkerTask task{DecodeFirstHalf, &job};
  platform::WorkerThread worker{};
  const bool started = platform::StartWorker(&task, &worker);
  const bool secondDecoded = DecodeHalf(state, 1);
  if (started) {
    platform::JoinWorker(&worker);
  } else {
    job.decoded = DecodeHalf(state, 0);
  }
  return job.decoded && secondDecoded ? CodecStatus::kOk : CodecStatus::kHalfFailed;
}

}  // namespace deskcodec
