// Exact payloads (lossless mode) on arbitrary bytes, three ways, chosen by
// the first byte's low two bits:
//   0  the bytes are a payload, decoded as they are (tags, zstd framing)
//   1  the bytes are the content, packed into a zstd frame behind a packed
//      or keyframe tag (byte 0 bit 2), so the content parser sees them all
//   2, 3  the bytes make two pictures, the second partly moved and changed,
//      which the encoder codes and the decoder must rebuild exactly
// Bits 3-4 of byte 0 pick the half's size (40x12, 7x3, 64x20, 1x1); the
// coders and the zstd context are made once and reused. A payload
// that does not decode must leave the output and reference as they were; one
// that does leaves them equal, every word with the fixed fourth byte.
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decode_exact.h"
#include "encoder/encode_exact.h"
#include "format/exact_payload.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Size {
  std::int32_t width, rows;
};
constexpr Size kSizes[] = {{40, 12}, {7, 3}, {64, 20}, {1, 1}};

using Words = std::vector<std::uint32_t>;

// One encoder and decoder per size, made at the first run that needs them
// and kept for the process; the search's memory of fruitless frames is
// cleared at each use, so that a run codes the same whatever ran before it.
struct Coders {
  deskcodec::ExactEncoder encoder;
  deskcodec::ExactDecoder decoder;
};

Coders& CodersFor(const Size& size) {
  static Coders* made[std::size(kSizes)] = {};
  const std::size_t index = std::size_t(&size - kSizes);
  if (!made[index]) {
    made[index] = new Coders;
    Require(deskcodec::CreateExactEncoder(made[index]->encoder, size.width, size.rows));
    Require(deskcodec::CreateExactDecoder(made[index]->decoder, size.width, size.rows));
  }
  made[index]->encoder.motion.fruitlessSearches = 0;
  made[index]->encoder.motion.framesToSkip = 0;
  return *made[index];
}

ZSTD_CCtx* Compressor() {
  static ZSTD_CCtx* const context = ZSTD_createCCtx();
  return context;
}

// Decodes `payload` into a decoder whose reference and output hold a known
// picture, and checks the failure and success rules.
void DecodeChecked(const Size& size, const std::uint8_t* payload, std::size_t length) {
  const std::size_t pixels = std::size_t(size.width) * std::size_t(size.rows);
  deskcodec::ExactDecoder& decoder = CodersFor(size).decoder;
  Words reference(pixels), output(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    reference[i] = deskcodec::ExactPixel(0x00102030u * std::uint32_t(i + 1));
    output[i] = 0x5A5A5A5Au;
  }
  const Words referenceBefore = reference, outputBefore = output;
  // A block of exactly the payload's size, so that a read past it shows.
  std::vector<std::uint8_t> block(payload, payload + length);
  const bool decoded = deskcodec::DecodeExact(decoder, block.data(), static_cast<std::uint32_t>(length), output.data(),
                                              reference.data(), size.width, size.rows);
  if (!decoded) {
    Require(reference == referenceBefore && output == outputBefore);
  } else {
    Require(reference == output);
    for (std::uint32_t word : output) Require((word >> 24) == 0xFFu);
  }
}

void RoundTrip(const Size& size, const std::uint8_t* data, std::size_t length) {
  const std::size_t pixels = std::size_t(size.width) * std::size_t(size.rows);
  auto byte = [&](std::size_t i) -> std::uint32_t { return length ? data[i % length] : 0u; };
  // A picture from the bytes (with few colours, as screens have), then the
  // same picture moved by a vector from the bytes, with some pixels changed.
  Words first(pixels), second(pixels);
  for (std::size_t i = 0; i < pixels; ++i) first[i] = (byte(i) & 0x7u) * 0x00252525u + (byte(i + 1) << 24);
  const int dx = int(byte(0) % 9) - 4, dy = int(byte(1) % 5) - 2;
  for (std::int32_t y = 0; y < size.rows; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      const std::int32_t sx = std::clamp(x + dx, 0, size.width - 1), sy = std::clamp(y + dy, 0, size.rows - 1);
      second[std::size_t(y) * size.width + x] = first[std::size_t(sy) * size.width + sx];
    }
  }
  for (std::size_t i = 2; i + 1 < length && i < 64; i += 2) second[(byte(i) * 7u + byte(i + 1)) % pixels] ^= byte(i) << 8;

  Coders& coders = CodersFor(size);
  deskcodec::ExactEncoder& encoder = coders.encoder;
  deskcodec::ExactDecoder& decoder = coders.decoder;
  Words sent(pixels, 0xFFFFFFFFu), kept(pixels, 0xFFFFFFFFu), shown(pixels);
  std::vector<std::uint8_t> payload(pixels * 4);
  for (const Words* picture : {&first, &second, &second}) {
    deskcodec::ExactOptions options;
    options.keyframe = (byte(2) & 1u) != 0 && picture == &second;
    const std::int32_t bytes = deskcodec::EncodeExact(encoder, picture->data(), sent.data(), size.width, size.rows,
                                                      payload.data(), (byte(3) & 1u) != 0, options);
    Require(bytes >= 0 && std::size_t(bytes) <= pixels * 4);
    Require(deskcodec::DecodeExact(decoder, payload.data(), static_cast<std::uint32_t>(bytes), shown.data(),
                                   kept.data(), size.width, size.rows));
    for (std::size_t i = 0; i < pixels; ++i) Require(shown[i] == deskcodec::ExactPixel((*picture)[i]));
    Require(kept == sent);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const Size& frame = kSizes[(control >> 3) & 3u];
  ++data;
  --size;
  switch (control & 3u) {
    case 0:
      DecodeChecked(frame, data, size);
      break;
    case 1: {
      std::vector<std::uint8_t> payload(1 + ZSTD_compressBound(size));
      payload[0] = (control & 4u) ? deskcodec::kExactTagKeyframe : deskcodec::kExactTagPacked;
      const std::size_t packed = ZSTD_compressCCtx(Compressor(), payload.data() + 1, payload.size() - 1, data, size, 1);
      Require(!ZSTD_isError(packed));
      DecodeChecked(frame, payload.data(), 1 + packed);
      break;
    }
    default:
      RoundTrip(frame, data, size);
      break;
  }
  return 0;
}
