// The README's embedding example: one sending and one viewing session.
#include <deskcodec/deskcodec.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// Sends ten frames through an encoder and a decoder built from one shared geometry, reusing the
// same three buffers, and returns 1 if creation, encoding or decoding fails.
int main() {
  const deskcodec::FrameGeometry geometry{640, 480, deskcodec::RowOrder::kTopDown};
  auto encoder = deskcodec::Encoder::Create(geometry, {.quality = 4});
  auto decoder = deskcodec::Decoder::Create(geometry);
  if (!encoder || !decoder) return 1;

  std::vector<std::uint8_t> screen(geometry.FrameBytes(), 0x40), shown(geometry.FrameBytes());
  // Sized once for the largest packet and reused, so after each encode only the first `*size`
  // bytes belong to the current frame.
  std::vector<std::uint8_t> packet(encoder->MaxPacketBytes());
  for (int frame = 0; frame < 10; ++frame) {
    // The offsets 0, 4001, 8002 and so on differ in all ten frames, so each frame flips a new byte
    // and keeps the earlier changes.
    screen[(frame * 4001) % screen.size()] ^= 0xFF;  // something changes
    auto size = encoder->EncodeInto(screen, packet);
    if (!size) {
      std::fprintf(stderr, "encode: %s\n", size.error().message.c_str());
      return 1;
    }
    // ... the host carries packet[0 .. *size) to the viewer ...
    auto status = decoder->DecodeInto(std::span(packet).first(*size), shown);
    if (!status) {
      std::fprintf(stderr, "decode: %s\n", status.error().message.c_str());
      return 1;
    }
    auto info = deskcodec::InspectPacket(std::span(packet).first(*size));
    std::printf("frame %d: %zu bytes, halves %s + %s\n", frame, *size, deskcodec::PayloadKindName(info->halves[0].kind),
                deskcodec::PayloadKindName(info->halves[1].kind));
  }
  return 0;
}
