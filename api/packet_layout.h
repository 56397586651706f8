// Reading a packet's layout (lengths and kinds, FORMAT.md sections 3 and 10)
// without decoding it; the decoder uses it to say why a packet is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deskcodec/deskcodec.h"

namespace deskcodec::api {

// Fills `info`, or returns DESKCODEC_BAD_PACKET with the reason. The move
// counts of exact halves cost a partial zstd decode each, so only when
// `countMoves`.
deskcodec_status ReadPacketLayout(const std::uint8_t* packet, std::size_t bytes, std::uint32_t flags,
                                  deskcodec_packet_info& info, bool countMoves = false);

}  // namespace deskcodec::api
