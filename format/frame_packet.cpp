#include "format/frame_packet.h"

#include <cstring>

#include "format/exact_payload.h"
#include "format/exact_stripes.h"
#include "format/little_endian.h"
#include "format/region_block.h"

namespace deskcodec {

void WritePacketHeader(const FramePacketHeader& header, void* out) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  StoreLe32(bytes + 0, header.firstLength);
  StoreLe32(bytes + 4, header.firstKind);
  StoreLe32(bytes + 8, header.secondLength);
  StoreLe32(bytes + 12, header.secondKind);
}

FramePacketHeader ReadPacketHeader(const void* in) {
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  return FramePacketHeader{LoadLe32(bytes + 0), LoadLe32(bytes + 4), LoadLe32(bytes + 8), LoadLe32(bytes + 12)};
}

std::uint64_t PacketBytesNeeded(const FramePacketHeader& header) {
  // 64-bit sums of 32-bit lengths cannot overflow.
  return std::uint64_t{kPacketHeaderBytes} + header.firstLength + header.secondLength;
}

bool PacketFitsInput(const void* packet, std::uint64_t inputBytes) {
  // Reading the header touches 16 bytes, so a shorter input has to be turned away first.
  if (inputBytes < kPacketHeaderBytes) return false;
  // Trailing bytes are accepted: lengths 10 and 20 need 46, so an input of 50 fits.
  return PacketBytesNeeded(ReadPacketHeader(packet)) <= inputBytes;
}

bool WholeFramePayloadKind(const std::uint8_t* payload, std::uint64_t bytes, std::uint32_t& kind) {
  if (bytes == 0) return false;
  if (payload[0] == 0xFF) {
    kind = PAYLOAD_JPEG;
    return true;
  }
  if (payload[0] < 0x40) {
    kind = PAYLOAD_DELTA;
    return true;
  }
  if (payload[0] == kExactTagPacked || payload[0] == kExactTagKeyframe || payload[0] == kExactTagStored ||
      payload[0] == kExactTagRegions) {
    kind = PAYLOAD_EXACT;
    return true;
  }
  return false;
}

bool PayloadStandsAlone(std::uint32_t kind, const std::uint8_t* payload, std::uint64_t bytes, bool wholeFrame) {
  if (kind == PAYLOAD_JPEG) return !wholeFrame;
  if (kind != PAYLOAD_EXACT || bytes == 0) return false;
  if (payload[0] == kExactTagRegions) {
    const std::uint8_t* rest = nullptr;
    std::size_t restBytes = 0;
    if (!RegionBlockStarts(payload, static_cast<std::size_t>(bytes), rest, restBytes)) return false;
    payload = rest;
    bytes = restBytes;
    if (bytes == 0) return false;
  }
  if (payload[0] == kExactTagStripes) return !wholeFrame && StripesStandAlone(payload, bytes);
  return payload[0] == kExactTagKeyframe || payload[0] == kExactTagStored;
  return false;
}

bool PacketIsKeyframe(const std::uint8_t* packet, std::uint64_t bytes, bool wholeFrame) {
  if (wholeFrame) {
    std::uint32_t kind = 0;
    return WholeFramePayloadKind(packet, bytes, kind) && PayloadStandsAlone(kind, packet, bytes, true);
  }
  if (!PacketFitsInput(packet, bytes)) return false;
  const FramePacketHeader header = ReadPacketHeader(packet);
  const std::uint8_t* first = packet + kPacketHeaderBytes;
  return PayloadStandsAlone(header.firstKind, first, header.firstLength, false) &&
         PayloadStandsAlone(header.secondKind, first + header.firstLength, header.secondLength, false);
}

}  // namespace deskcodec
