// Striped exact payloads: halves coded as stripes on several threads decode
// exactly, whatever the geometry, the stripe count or the decoder's options,
// and an encoder not asked for stripes writes the packets it always did.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "format/exact_stripes.h"
#include "format/frame_packet.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows top to bottom: a background, "text" lines of random pixels, and a
// window, different for every seed.
Bytes Picture(int width, int height, unsigned seed) {
  Bytes frame(std::size_t(width) * height * 4);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel = 0x00306090u + std::uint32_t(y % 5);
      if (y % 4 != 3 && random() % 3 == 0) pixel = random();
      std::memcpy(&frame[(std::size_t(y) * width + x) * 4], &pixel, 4);
    }
  }
  return frame;
}

// The picture scrolled up by `rows`, new rows at the bottom.
Bytes Scrolled(const Bytes& frame, int width, int height, int rows, unsigned seed) {
  Bytes out = Picture(width, height, seed);
  const std::size_t rowBytes = std::size_t(width) * 4;
  std::memcpy(out.data(), frame.data() + rows * rowBytes, (height - rows) * rowBytes);
  return out;
}

// What an exact decoder shows for `frame`: its B, G, R and a fourth byte FF,
// but for the uncoded top row of an odd height.
Bytes Shown(const Bytes& frame, const Bytes& before, int width, int height) {
  Bytes out = frame;
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0xFF;
  if (height % 2) std::memcpy(out.data(), before.data(), std::size_t(width) * 4);
  return out;
}

bool Striped(const Bytes& packet) {
  const FramePacketHeader header = ReadPacketHeader(packet.data());
  return (header.firstLength > 0 && packet[16] == kExactTagStripes) ||
         (header.secondLength > 0 && packet[16 + header.firstLength] == kExactTagStripes);
}

struct StripeCase {
  const char* name;
  int width, height;
  unsigned stripes;
  int scroll;  // rows the second frame scrolls by; stripes' edges fall inside it
};

class StripeRoundTrip : public ::testing::TestWithParam<StripeCase> {};

// A stream of a picture, a scroll, a small change, an unchanged frame and a
// forced keyframe decodes exactly into a kept frame and a fresh one, each
// changed frame goes as stripes, and the keyframe decodes alone.
TEST_P(StripeRoundTrip, DecodesExactly) {
  const StripeCase c = GetParam();
  const FrameGeometry geometry{c.width, c.height, RowOrder::kTopDown};
  auto encoder = Encoder::Create(geometry, {.lossless = true, .stripes = c.stripes});
  auto kept = Decoder::Create(geometry, {.frameKept = true});
  auto fresh = Decoder::Create(geometry);
  ASSERT_TRUE(encoder && kept && fresh);

  std::vector<Bytes> frames;
  frames.push_back(Picture(c.width, c.height, 1));
  frames.push_back(Scrolled(frames.back(), c.width, c.height, c.scroll, 2));
  frames.push_back(frames.back());
  frames.back()[4 * (std::size_t(c.width) * (c.height / 2) + c.width / 2)] ^= 0x55;
  frames.push_back(frames.back());
  frames.push_back(Picture(c.width, c.height, 3));

  Bytes keptShown(geometry.FrameBytes(), 0xCD), freshShown(geometry.FrameBytes(), 0xCD);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool keyframe = i + 1 == frames.size();
    const Bytes packet = encoder->Encode(frames[i], {.forceKeyframe = keyframe}).value();
    const Bytes before = keptShown;
    ASSERT_TRUE(kept->DecodeInto(packet, keptShown)) << "frame " << i;
    ASSERT_TRUE(fresh->DecodeInto(packet, freshShown)) << "frame " << i;
    EXPECT_EQ(keptShown, Shown(frames[i], before, c.width, c.height)) << "frame " << i;
    EXPECT_EQ(freshShown, keptShown) << "frame " << i;
    if (i == 3) {
      EXPECT_EQ(packet.size(), 16u) << "an unchanged frame stays a bare header";
    } else {
      EXPECT_TRUE(Striped(packet)) << "frame " << i;
    }
    EXPECT_EQ(PacketIsKeyframe(packet.data(), packet.size(), false), keyframe) << "frame " << i;
    if (keyframe) {
      auto late = Decoder::Create(geometry);
      Bytes lateShown(geometry.FrameBytes(), 0);
      ASSERT_TRUE(late->DecodeInto(packet, lateShown));
      EXPECT_EQ(lateShown, Shown(frames[i], lateShown, c.width, c.height));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, StripeRoundTrip,
    ::testing::Values(StripeCase{"OddSizes", 37, 23, 3, 5}, StripeCase{"StripesOfOneRow", 40, 8, 4, 1},
                      StripeCase{"MoreStripesThanRows", 48, 10, 64, 2}, StripeCase{"LargeScroll", 320, 200, 4, 7},
                      StripeCase{"OddStripeCount", 129, 97, 7, 11}),
    [](const auto& info) { return std::string(info.param.name); });

// A scroll inside each stripe goes as moves, and the packet's description
// counts them over all the stripes, as for a half coded whole.
TEST(StripeInspection, CountsTheMovesOfEveryStripe) {
  constexpr int kWidth = 320, kHeight = 200;
  const FrameGeometry geometry{kWidth, kHeight, RowOrder::kTopDown};
  for (unsigned stripes : {0u, 4u}) {
    SCOPED_TRACE(stripes);
    auto encoder = Encoder::Create(geometry, {.lossless = true, .stripes = stripes});
    ASSERT_TRUE(encoder);
    const Bytes page = Picture(kWidth, kHeight, 1);
    ASSERT_TRUE(encoder->Encode(page));
    const Bytes packet = encoder->Encode(Scrolled(page, kWidth, kHeight, 7, 2)).value();
    ASSERT_EQ(Striped(packet), stripes > 0);
    auto info = InspectPacket(packet, false);
    ASSERT_TRUE(info);
    std::uint32_t moves = 0;
    for (int h = 0; h < info->HalfCount(); ++h) moves += info->halves[h].moves;
    EXPECT_GE(moves, stripes > 0 ? stripes : 1u);
  }
}

// Without stripes (or with one) the encoder writes the packets it always
// did; halves too small for the stripes are coded whole.
TEST(StripeSetting, OffOneAndTooSmallKeepThePackets) {
  struct Case {
    int width, height;
    unsigned stripes;
  };
  const Case cases[] = {{64, 48, 1}, {64, 48, 0}, {5, 4, 2}, {3, 2, 4}};
  for (const Case& c : cases) {
    const FrameGeometry geometry{c.width, c.height, RowOrder::kTopDown};
    auto plain = Encoder::Create(geometry, {.lossless = true});
    auto asked = Encoder::Create(geometry, {.lossless = true, .stripes = c.stripes});
    ASSERT_TRUE(plain && asked);
    Bytes frame = Picture(c.width, c.height, 7);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(asked->Encode(frame).value(), plain->Encode(frame).value())
          << c.width << "x" << c.height << " stripes " << c.stripes << " frame " << i;
      frame = Scrolled(frame, c.width, c.height, 1, 8 + i);
    }
  }
}

// Mixed packets are never striped: their region block's exact payload is
// always a half's.
TEST(StripeSetting, MixedPacketsStayWhole) {
  const int width = 96, height = 64;
  const FrameGeometry geometry{width, height, RowOrder::kTopDown};
  auto encoder = Encoder::Create(geometry, {.lossless = true, .stripes = 4, .mixed = true});
  if (!encoder) GTEST_SKIP() << "this build has no mixed mode: " << encoder.error().message;
  for (unsigned i = 0; i < 3; ++i) {
    const Bytes packet = encoder->Encode(Picture(width, height, 40 + i)).value();
    EXPECT_FALSE(Striped(packet)) << "frame " << i;
  }
}

// The C call bounds the count, and a count changed mid-stream (the decoder's
// stripe memory then remade) still decodes exactly.
TEST(StripeSetting, CountChangesMidStream) {
  const int width = 96, height = 64;
  deskcodec_encoder_config config{width, height, 4, DESKCODEC_LOSSLESS};
  deskcodec_encoder* encoder = nullptr;
  ASSERT_EQ(deskcodec_encoder_create(&config, &encoder), DESKCODEC_OK);
  EXPECT_EQ(deskcodec_encoder_set_stripes(encoder, 65), DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_encoder_set_stripes(nullptr, 2), DESKCODEC_INVALID_ARGUMENT);
  const FrameGeometry geometry{width, height, RowOrder::kTopDown};
  auto decoder = Decoder::Create(geometry);
  ASSERT_TRUE(decoder);
  Bytes packet(deskcodec_encoder_max_packet_size(encoder));
  Bytes shown(geometry.FrameBytes());
  const unsigned counts[] = {2, 5, 0, 32, 3};
  for (unsigned i = 0; i < 5; ++i) {
    ASSERT_EQ(deskcodec_encoder_set_stripes(encoder, counts[i]), DESKCODEC_OK);
    const Bytes frame = Picture(width, height, 20 + i);
    std::size_t size = 0;
    ASSERT_EQ(deskcodec_encode(encoder, frame.data(), width * 4, packet.data(), packet.size(), 0, &size), DESKCODEC_OK);
    const Bytes sent(packet.begin(), packet.begin() + std::ptrdiff_t(size));
    EXPECT_EQ(Striped(sent), counts[i] > 1) << "count " << counts[i];
    ASSERT_TRUE(decoder->DecodeInto(sent, shown)) << "count " << counts[i];
    EXPECT_EQ(shown, Shown(frame, shown, width, height)) << "count " << counts[i];
  }
  deskcodec_encoder_destroy(encoder);
}

}  // namespace
}  // namespace deskcodec
