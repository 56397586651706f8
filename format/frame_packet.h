// The compressed frame packet: a 16-byte little-endian header giving the
// length and kind of each half's payload, then the two payloads back to back.
//
//   offset 0   firstLength    offset 4   firstKind
//   offset 8   secondLength   offset 12  secondKind
//   offset 16  first payload, then the second payload
//
// No signature, version, checksum or geometry: both ends know the frame size.
#pragma once

#include <cstdint>

namespace deskcodec {

constexpr std::uint32_t PAYLOAD_DELTA = 0;  // one FastLZ level-2 block of a delta stream
constexpr std::uint32_t PAYLOAD_JPEG = 1;   // one complete JPEG image of the half
constexpr std::uint32_t PAYLOAD_EXACT = 2;  // lossless mode: see format/exact_payload.h

constexpr std::uint32_t kPacketHeaderBytes = 16;

struct FramePacketHeader {
  std::uint32_t firstLength;
  std::uint32_t firstKind;
  std::uint32_t secondLength;
  std::uint32_t secondKind;
};

void WritePacketHeader(const FramePacketHeader& header, void* out);
FramePacketHeader ReadPacketHeader(const void* in);

// The bytes a packet with this header takes: 16 + firstLength + secondLength,
// in 64 bits so that the sum cannot overflow.
std::uint64_t PacketBytesNeeded(const FramePacketHeader& header);

// True when a packet of `inputBytes` bytes holds the header and both payloads
// the header announces.
bool PacketFitsInput(const void* packet, std::uint64_t inputBytes);

// A whole-frame payload carries no header and tells its kind by its first
// byte: a JPEG image opens with 0xFF, a FastLZ block with a literal run (top
// three bits 000 or 001), an exact payload with one of its tags (0x58 to
// 0x5B). False, `kind` untouched, for an empty payload or any other first
// byte.
bool WholeFramePayloadKind(const std::uint8_t* payload, std::uint64_t bytes, std::uint32_t& kind);

// True when a payload leaves its unit's reference independent of the packets
// before it: a JPEG half of a split packet, or an exact keyframe or stored
// payload (after a region block whose every region starts there). A whole-frame JPEG is shown but kept as the reference
// at neither end, so it does not.
bool PayloadStandsAlone(std::uint32_t kind, const std::uint8_t* payload, std::uint64_t bytes, bool wholeFrame);

// True when a packet (of `bytes` bytes, which hold what it announces) is a
// keyframe: every unit of it stands alone.
bool PacketIsKeyframe(const std::uint8_t* packet, std::uint64_t bytes, bool wholeFrame);

}  // namespace deskcodec
