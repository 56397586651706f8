// Mixed packets (region blocks with VP9 frames before exact payloads) on
// arbitrary bytes, two ways, chosen by bit 0 of the first byte:
//   0  the bytes are a sequence of packets ([u16 length][packet]...), decoded
//      by two decoders, which must agree on every picture and every result
//   1  the bytes make frames (a desktop with a noisy moving picture in it),
//      coded in mixed mode and decoded: every pixel outside the regions the
//      packet lists must be the input's
// Bit 1 picks whole-frame packets, bits 2-3 the frame size (64x48, 48x33,
// 40x32, 16x16). Seeds: fuzz/corpus/mixed_payload_fuzz/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "deskcodec/deskcodec.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{64, 48}, {48, 33}, {40, 32}, {16, 16}};

struct Decoder {
  deskcodec_decoder* handle = nullptr;
  explicit Decoder(const deskcodec_decoder_config& config) { Require(deskcodec_decoder_create(&config, &handle) == 0); }
  ~Decoder() { deskcodec_decoder_destroy(handle); }
};

void DecodePackets(const std::uint8_t* data, std::size_t size, Size frame, std::uint32_t flags) {
  const deskcodec_decoder_config config{frame.width, frame.height, flags, 0};
  Decoder first(config), second(config);
  const std::size_t bytes = std::size_t(frame.width) * std::size_t(frame.height) * 4;
  std::vector<std::uint8_t> a(bytes), b(bytes);
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    // A packet of exactly its size, so that any read past it shows.
    std::vector<std::uint8_t> packet(data + at, data + at + length);
    at += length;
    const deskcodec_status one = deskcodec_decode(first.handle, packet.data(), packet.size(), a.data(), frame.width * 4);
    const deskcodec_status two = deskcodec_decode(second.handle, packet.data(), packet.size(), b.data(), frame.width * 4);
    Require(one == two);
    Require(a == b);
    deskcodec_region_info regions[DESKCODEC_MAX_REGIONS];
    std::int32_t count = 0;
    deskcodec_inspect_regions(packet.data(), packet.size(), frame.width, frame.height, flags, regions, &count);
    Require(count >= 0 && count <= DESKCODEC_MAX_REGIONS);
  }
}

void CodeFrames(const std::uint8_t* data, std::size_t size, Size frame, std::uint32_t flags) {
  const deskcodec_encoder_config config{frame.width, frame.height, 1 + data[0] % 5, flags | DESKCODEC_MIXED};
  deskcodec_encoder* encoder = nullptr;
  Require(deskcodec_encoder_create(&config, &encoder) == 0);
  Decoder decoder({frame.width, frame.height, flags, 0});
  const std::size_t pixels = std::size_t(frame.width) * std::size_t(frame.height);
  std::vector<std::uint8_t> input(pixels * 4), output(pixels * 4), packet(deskcodec_encoder_max_packet_size(encoder));
  // Each 4 bytes make a frame: the picture's corner, its phase, and whether
  // this frame is a keyframe.
  for (std::size_t at = 1; at + 4 <= size && at < 1 + 4 * 40; at += 4) {
    const int x0 = data[at] % frame.width, y0 = data[at + 1] % frame.height, phase = data[at + 2];
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        std::uint8_t* p = &input[(std::size_t(y) * frame.width + x) * 4];
        const bool picture = x >= x0 && y >= y0 && x < x0 + frame.width / 2 && y < y0 + frame.height / 2;
        const std::uint32_t noise = (std::uint32_t(x * 7919 + y * 104729 + phase * 31) * 0x9E3779B1u) >> 24;
        p[0] = std::uint8_t(picture ? x * 5 + phase + (noise & 15) : ((x / 3 + y / 5) % 4 ? 0xF0 : 0x10));
        p[1] = std::uint8_t(picture ? y * 7 + phase * 2 + (noise >> 4) : p[0]);
        p[2] = std::uint8_t(picture ? (x + y) * 3 + phase * 3 : p[0]);
        p[3] = std::uint8_t(noise);
      }
    }
    std::size_t length = 0;
    const std::uint32_t frameFlags = (data[at + 3] & 7) == 0 ? DESKCODEC_FORCE_KEYFRAME : 0;
    Require(deskcodec_encode(encoder, input.data(), frame.width * 4, packet.data(), packet.size(), frameFlags,
                             &length) == 0);
    Require(deskcodec_decode(decoder.handle, packet.data(), length, output.data(), frame.width * 4) == 0);
    deskcodec_region_info regions[DESKCODEC_MAX_REGIONS];
    std::int32_t count = 0;
    Require(deskcodec_inspect_regions(packet.data(), length, frame.width, frame.height, flags, regions, &count) == 0);
    // The uncoded top row of an odd height in split mode is skipped.
    const int first = (flags & DESKCODEC_WHOLE_FRAME) == 0 && frame.height % 2 ? 1 : 0;
    for (int y = first; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        bool inside = false;
        for (int r = 0; r < count; ++r) {
          inside = inside || (x >= regions[r].x && x < regions[r].x + regions[r].width && y >= regions[r].y &&
                              y < regions[r].y + regions[r].height);
        }
        const std::size_t i = (std::size_t(y) * frame.width + x) * 4;
        if (!inside) Require(std::memcmp(&input[i], &output[i], 3) == 0);
      }
    }
  }
  deskcodec_encoder_destroy(encoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Size frame = kSizes[(data[0] >> 2) & 3];
  const std::uint32_t flags = (data[0] & 2) ? DESKCODEC_WHOLE_FRAME : 0;
  if (data[0] & 1) {
    CodeFrames(data, size, frame, flags);
  } else {
    DecodePackets(data + 1, size - 1, frame, flags);
  }
  return 0;
}
