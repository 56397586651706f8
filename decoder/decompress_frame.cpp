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
#include "format/exact_payload.h"
#include "format/frame_packet.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// Exact payloads need the halves' working memory, made once per setup.
bool EnsureExactHalves(CodecState& state, std::uint32_t firstKind, std::uint32_t secondKind, std::int32_t width,
                       std::int32_t rows) {
  // Only a half whose payload is exact gets an ExactDecoder, so streams of delta and JPEG frames
  // never pay for that memory.
  if (firstKind == PAYLOAD_EXACT && !EnsureExactDecoder(state.decoderHalves[0], width, rows)) return false;
  return secondKind != PAYLOAD_EXACT || EnsureExactDecoder(state.decoderHalves[1], width, rows);
}

// The first half's job on the worker thread, and the result it alone writes.
struct FirstHalfTask {
  DecoderHalf* half;
  PayloadView payload;
  UnitOutput output;
  UnitRegions regions;
  bool decoded;
};

void DecodeFirstHalf(void* argument) {
  auto* task = static_cast<FirstHalfTask*>(argument);
  task->decoded = DecodePayload(*task->half, task->payload, task->output, false, task->regions);
}

// A mixed packet's region block, at the start of its first unit's exact
// payload, is decoded before any unit, and the unit's payload starts after
// it; a packet without one ends every region stream. False when the block
// is refused.
bool DecodeRegionsFirst(CodecState& state, const DecodeJob& frame, PayloadView& first, bool wholeFrame) {
  if (first.kind != PAYLOAD_EXACT || first.length == 0 || first.data[0] != kExactTagRegions) {
    EndRegionStreams(state);
    return true;
  }
  std::size_t blockBytes = 0;
  if (!DecodeRegionBlock(state, frame, first.data, first.length, wholeFrame, blockBytes)) return false;
  first.data += blockBytes;
  first.length -= static_cast<std::uint32_t>(blockBytes);
  return true;
}

bool UnchangedInPlace(const PayloadView& payload, const UnitOutput& output, const DecoderHalf& half) {
  const bool unchanged = payload.length == 0 || (payload.length == 1 && payload.data[0] == kExactTagPacked);
  return payload.kind == PAYLOAD_EXACT && unchanged && output.kept && half.outputShowsReference;
}

}  // namespace

bool DecodesIntoSpacedRows(std::int32_t width, const std::uint32_t* kinds, int count) {
  for (int i = 0; i < count; ++i) {
    if (kinds[i] == PAYLOAD_DELTA && width % 2 != 0) return false;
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
    if (!SetupDecoder(state, WholeFrameBytes(frame.width, frame.height), frame.width, frame.height)) {
      return CodecStatus::kMemory;
    }
    if (!EnsureExactHalves(state, kind, PAYLOAD_DELTA, frame.width, frame.height)) return CodecStatus::kMemory;
    const UnitOutput output{frame.pixels, frame.RowStride(), frame.width, frame.height, frame.outputKept};
    PayloadView payload{frame.packet, frame.packetBytes, kind};
    if (!DecodeRegionsFirst(state, frame, payload, true)) return CodecStatus::kBadPacket;
    const bool decoded = DecodePayload(state.decoderHalves[0], payload, output, true,
                                       UnitRegions{PacketRegions(state), frame.height, 0});
    return decoded ? CodecStatus::kOk : CodecStatus::kHalfFailed;
  }

  if (!PacketFitsInput(frame.packet, frame.packetBytes)) return CodecStatus::kBadPacket;
  const FramePacketHeader header = ReadPacketHeader(frame.packet);
  const std::uint32_t kinds[] = {header.firstKind, header.secondKind};
  if (!frame.RowsPacked() && !DecodesIntoSpacedRows(frame.width, kinds, 2)) return CodecStatus::kBadFrame;
  const std::int32_t rows = frame.height >> 1;
  if (!SetupDecoder(state, SplitHalfBytes(frame.width, frame.height), frame.width, rows)) return CodecStatus::kMemory;
  if (!EnsureExactHalves(state, header.firstKind, header.secondKind, frame.width, rows)) return CodecStatus::kMemory;

  const std::uint8_t* firstPayload = frame.packet + kPacketHeaderBytes;
  const PayloadView secondPayload{firstPayload + header.firstLength, header.secondLength, header.secondKind};
  const UnitOutput secondOutput{frame.pixels + std::ptrdiff_t{rows} * frame.RowStride(), frame.RowStride(), frame.width,
                                rows, frame.outputKept};
  PayloadView firstView{firstPayload, header.firstLength, header.firstKind};
  if (!DecodeRegionsFirst(state, frame, firstView, false)) return CodecStatus::kBadPacket;
  const RegionOverlay* overlay = PacketRegions(state);
  FirstHalfTask first{&state.decoderHalves[0], firstView,
                      UnitOutput{frame.pixels, frame.RowStride(), frame.width, rows, frame.outputKept},
                      UnitRegions{overlay, frame.height, 0}, false};
  // Two unchanged exact halves into the frame that shows them are no work
  // worth a thread.
  const bool idle = !overlay && UnchangedInPlace(first.payload, first.output, state.decoderHalves[0]) &&
                    UnchangedInPlace(secondPayload, secondOutput, state.decoderHalves[1]);
  platform::WorkerTask task{DecodeFirstHalf, &first};
  platform::WorkerThread worker{};
  const bool started = !idle && platform::StartWorker(&task, &worker);
  const bool secondDecoded = DecodePayload(state.decoderHalves[1], secondPayload, secondOutput, false,
                                           UnitRegions{overlay, frame.height, rows});
  if (started) {
    platform::JoinWorker(&worker);
  } else {
    DecodeFirstHalf(&first);
  }
  return first.decoded && secondDecoded ? CodecStatus::kOk : CodecStatus::kHalfFailed;
}

}  // namespace deskcodec
