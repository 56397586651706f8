// Packet sizes, layouts and kind names for the C interface.
#include <algorithm>
#include <cstdint>

#include "api/api_error.h"
#include "api/packet_layout.h"
#include "core/codec_flags.h"
#include "core/frame_geometry.h"
#include "format/exact_payload.h"
#include "format/exact_stripes.h"
#include "format/frame_packet.h"
#include "format/region_block.h"

namespace deskcodec::api {

namespace {

// The moves of a packed exact payload (none for any other).
std::uint32_t PackedMoves(const std::uint8_t* payload, std::uint32_t bytes) {
  if (bytes == 0 || (payload[0] != kExactTagPacked && payload[0] != kExactTagKeyframe)) return 0;
  return ExactMoveCount(payload + 1, bytes - 1);
}

// The moves of an exact payload, a striped one's summed over its stripes.
std::uint32_t CountExactMoves(const std::uint8_t* payload, std::uint32_t bytes) {
  StripeLayout stripes;
  // The half's height is not known here; the table must still add up.
  if (!ReadStripeLayout(payload, bytes, INT32_MAX, stripes)) return PackedMoves(payload, bytes);
  std::uint32_t moves = 0;
  for (std::uint32_t i = 0; i < stripes.count; ++i) moves += PackedMoves(stripes.payload[i], stripes.length[i]);
  return moves;
}

// Whether an exact payload decodes without the packets before it (a keyframe
// or every pixel stored), and its move count when asked.
bool DescribeExactHalf(const std::uint8_t* payload, std::uint32_t bytes, bool countMoves, std::uint32_t& moves) {
  if (bytes == 0) return false;
  if (countMoves) moves = CountExactMoves(payload, bytes);
  return PayloadStandsAlone(PAYLOAD_EXACT, payload, bytes, false);
}

}  // namespace

deskcodec_status ReadPacketLayout(const std::uint8_t* packet, std::size_t bytes, std::uint32_t flags,
                                  deskcodec_packet_info& info, bool countMoves) {
  info = deskcodec_packet_info{};
  if (flags & CODEC_WHOLE_FRAME) {
    if (bytes == 0) return Fail(DESKCODEC_BAD_PACKET, "an empty whole-frame payload");
    std::uint32_t kind = 0;
    if (!WholeFramePayloadKind(packet, bytes, kind)) {
      return Fail(DESKCODEC_BAD_PACKET,
                  "a whole-frame payload opening with %02X is neither a JPEG image, a delta block nor an exact payload",
                  packet[0]);
    }
    info.half_count = 1;
    info.kind[0] = kind;
    info.bytes[0] = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX));
    // A whole-frame JPEG is shown but kept as the reference at neither end,
    // so the deltas after it still build on the frames before it.
    info.keyframe = kind == PAYLOAD_EXACT && DescribeExactHalf(packet, info.bytes[0], countMoves, info.moves[0]);
    return DESKCODEC_OK;
  }
  if (bytes < kPacketHeaderBytes) {
    return Fail(DESKCODEC_BAD_PACKET, "a packet of %zu bytes is shorter than its 16-byte header", bytes);
  }
  const FramePacketHeader header = ReadPacketHeader(packet);
  const std::uint64_t needed = PacketBytesNeeded(header);
  if (needed > bytes) {
    return Fail(DESKCODEC_BAD_PACKET, "a packet of %zu bytes announces %llu", bytes,
                static_cast<unsigned long long>(needed));
  }
  info.half_count = 2;
  info.kind[0] = header.firstKind;
  info.kind[1] = header.secondKind;
  info.bytes[0] = header.firstLength;
  info.bytes[1] = header.secondLength;
  const std::uint8_t* payload = packet + kPacketHeaderBytes;
  info.keyframe = 1;
  for (int h = 0; h < 2; ++h) {
    bool standalone = info.kind[h] == PAYLOAD_JPEG;
    if (info.kind[h] == PAYLOAD_EXACT)
      standalone = DescribeExactHalf(payload, info.bytes[h], countMoves, info.moves[h]);
    if (!standalone) info.keyframe = 0;
    payload += info.bytes[h];
  }
  return DESKCODEC_OK;
}

}  // namespace deskcodec::api

extern "C" {

size_t deskcodec_max_packet_size(int32_t width, int32_t height, uint32_t flags) {
  return deskcodec::FramePacketCapacity(width, height, (flags & DESKCODEC_WHOLE_FRAME) != 0);
}

deskcodec_status deskcodec_inspect_packet(const uint8_t* packet, size_t packet_size, uint32_t flags,
                                          deskcodec_packet_info* info) {
  if ((!packet && packet_size > 0) || !info)
    return deskcodec::api::Fail(DESKCODEC_INVALID_ARGUMENT, "inspect: a null pointer");
  return deskcodec::api::ReadPacketLayout(packet, packet_size, flags, *info, true);
}

// Returns string literals, which the caller must not free; an unlisted kind gives "unknown", never
// null.
const char* deskcodec_payload_kind_name(uint32_t kind) {
  switch (kind) {
    case DESKCODEC_PAYLOAD_DELTA:
      return "delta";
    case DESKCODEC_PAYLOAD_JPEG:
      return "jpeg";
    case DESKCODEC_PAYLOAD_EXACT:
      return "exact";
  }
  return "unknown";
}

}  // extern "C"

extern "C" deskcodec_status deskcodec_inspect_regions(const uint8_t* packet, size_t packet_size, int32_t width,
                                                      int32_t height, uint32_t flags, deskcodec_region_info* regions,
                                                      int32_t* count) {
  using deskcodec::api::Fail;
  if ((!packet && packet_size > 0) || !regions || !count)
    return Fail(DESKCODEC_INVALID_ARGUMENT, "regions: a null pointer");
  *count = 0;
  deskcodec_packet_info info;
  if (deskcodec_status status = deskcodec::api::ReadPacketLayout(packet, packet_size, flags, info)) return status;
  const bool wholeFrame = (flags & DESKCODEC_WHOLE_FRAME) != 0;
  const std::uint8_t* payload = wholeFrame ? packet : packet + deskcodec::kPacketHeaderBytes;
  const std::size_t bytes = wholeFrame ? packet_size : info.bytes[0];
  if (info.kind[0] != DESKCODEC_PAYLOAD_EXACT || bytes == 0 || payload[0] != deskcodec::kExactTagRegions) {
    return DESKCODEC_OK;
  }
  if (width < 1 || height < 1) return Fail(DESKCODEC_INVALID_ARGUMENT, "regions: a frame of %dx%d", width, height);
  deskcodec::RegionBlock block;
  if (!deskcodec::ParseRegionBlock(payload, bytes, deskcodec::RegionFrameOf(width, height, wholeFrame), block)) {
    return Fail(DESKCODEC_BAD_PACKET, "regions: the region block breaks the format's rules");
  }
  for (int i = 0; i < block.count; ++i) {
    const deskcodec::RegionEntry& entry = block.entries[i];
    regions[i] = deskcodec_region_info{entry.slot,       entry.starts ? 1 : 0, entry.rect.x, entry.rect.y,
                                       entry.rect.width, entry.rect.height,    entry.length, entry.mask ? 1 : 0};
  }
  *count = block.count;
  return DESKCODEC_OK;
}
