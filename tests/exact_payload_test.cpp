// Lossless mode: the exact payload's shared rules, and sessions of exact
// halves through the driver messages (exact pictures, both ends in step,
// motion found, idle frames in 16 bytes, keyframes, adaptive JPEG halves).
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "core/codec_flags.h"
#include "decoder/decode_exact.h"
#include "encoder/encode_exact.h"
#include "format/exact_payload.h"
#include "format/frame_packet.h"
#include "support/codec_harness.h"
#include "support/lock_step.h"

namespace deskcodec {
namespace {

using testing::Endpoint;
using testing::Frame;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- rules

TEST(ExactRules, VarintsRoundTripAndBadOnesAreRefused) {
  const struct {
    std::uint32_t value;
    std::size_t bytes;
  } cases[] = {{0, 1}, {1, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {(1u << 28) - 1, 4}, {1u << 28, 5},
               {UINT32_MAX, 5}};
  for (const auto& c : cases) {
    std::uint8_t buffer[8] = {};
    const std::size_t written = static_cast<std::size_t>(PutVarint(buffer, c.value) - buffer);
    EXPECT_EQ(written, c.bytes) << c.value;
    VarintReader reader(buffer, written);
    EXPECT_EQ(reader.Next(), c.value);
    EXPECT_TRUE(reader.ok());
    VarintReader cut(buffer, written - 1);
    cut.Next();
    EXPECT_FALSE(cut.ok()) << c.value << " read from one byte short";
  }
  const Bytes tooLong[] = {{0x80, 0x80, 0x80, 0x80, 0x10}, {0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01}};
  for (const Bytes& bytes : tooLong) {
    VarintReader reader(bytes.data(), bytes.size());
    reader.Next();
    EXPECT_FALSE(reader.ok());
    reader.Next();
    EXPECT_FALSE(reader.ok()) << "a failed reader stays failed";
  }
  for (std::int32_t value : {0, 1, -1, 2, -2, INT32_MAX, INT32_MIN}) EXPECT_EQ(UnZigZag(ZigZag(value)), value);
  EXPECT_EQ(ZigZag(-1), 1u);
  EXPECT_EQ(ZigZag(1), 2u);
}

TEST(ExactRules, ColourResidualsRoundTripWhateverThePrediction) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t colour = ExactPixel(random() & 0x00FFFFFFu);
    const std::uint32_t predicted = random();  // its fourth byte must not matter
    std::uint8_t bytes[3];
    WriteColourResidual(colour, predicted, bytes);
    ASSERT_EQ(ReadColourResidual(bytes, predicted), colour) << std::hex << colour << " from " << predicted;
  }
  // A colour equal to its prediction costs three zero bytes, which zstd packs best.
  std::uint8_t bytes[3];
  WriteColourResidual(ExactPixel(0x123456), 0x00123456, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{0, 0, 0}));
}

TEST(ExactRules, MedianEdgePrediction) {
  // Per colour byte, with a = left, b = above, c = upper left.
  const struct {
    std::uint32_t a, b, c, expected;
  } cases[] = {
      {0x10, 0x20, 0x30, 0x10},          // c above both: the smaller
      {0x10, 0x20, 0x05, 0x20},          // c below both: the larger
      {0x10, 0x20, 0x18, 0x18},          // between: a + b - c
      {0x102030, 0x302010, 0x202020, 0x202020},
      {0xFF00FF, 0x00FF00, 0xFFFFFF, 0x000000},
  };
  for (const auto& c : cases) {
    const std::uint32_t row[2] = {c.a, 0};
    const std::uint32_t above[2] = {c.c, c.b};
    EXPECT_EQ(PredictColour(row, above, 1), c.expected) << std::hex << c.a << " " << c.b << " " << c.c;
  }
  const std::uint32_t row[2] = {0xFF123456u, 0};
  const std::uint32_t above[2] = {0xFF654321u, 0};
  EXPECT_EQ(PredictColour(row, nullptr, 0), 0u) << "first pixel of the half";
  EXPECT_EQ(PredictColour(row, nullptr, 1), 0xFF123456u) << "first row: the left pixel";
  EXPECT_EQ(PredictColour(row, above, 0), 0xFF654321u) << "first column: the pixel above";
}

TEST(ExactRules, MovesMustFitTheHalf) {
  const struct {
    ExactMove move;
    bool fits;
  } cases[] = {
      {{0, 0, 10, 4, 0, 0}, true},
      {{2, 1, 8, 3, -2, -1}, true},
      {{0, 0, 10, 4, 0, 2}, false},    // source one row past the bottom
      {{0, 0, 0, 4, 0, 0}, false},     // no width
      {{0, 0, 10, 0, 0, 0}, false},    // no rows
      {{1, 0, 10, 4, -1, 0}, false},   // target past the right edge
      {{5, 0, 5, 4, -6, 0}, false},    // source before the left edge
      {{0, 0, 5, 4, INT32_MAX, 0}, false},
      {{0, 0, 5, 4, 0, INT32_MIN}, false},
      {{-1, 0, 5, 4, 1, 0}, false},
      {{0, 3, 10, 2, 0, -3}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MoveFitsHalf(c.move, 10, 5), c.fits)
        << c.move.x << "," << c.move.y << " " << c.move.width << "x" << c.move.height << " by " << c.move.dx << ","
        << c.move.dy;
  }
}

// A code FF stores its colour in the cache; a cache hit and FE do not, even
// when the prediction FE shows falls in the same slot.
TEST(ExactRules, OnlyAColourCodeWritesTheCache) {
  constexpr std::uint32_t kColour = 0xFF204060u;
  std::uint32_t predicted = 0xFF000001u;
  while (predicted == kColour || CacheSlot(predicted) != CacheSlot(kColour)) ++predicted;
  const auto slot = static_cast<std::uint8_t>(CacheSlot(kColour));
  // Plain colours: the residual is against 0 (G, then B and R less G).
  const Bytes content = {0x01, 0x00, 0x00, 0x04, 0x00, kCodeColour, kCodeSamePrediction, slot, slot,
                         0x40, 0x20, 0xE0};
  Bytes packed(1 + ZSTD_compressBound(content.size()));
  packed[0] = kExactTagPacked;
  packed.resize(1 + ZSTD_compress(packed.data() + 1, packed.size() - 1, content.data(), content.size(), 1));
  ExactDecoder decoder;
  ASSERT_TRUE(CreateExactDecoder(decoder, 4, 1));
  std::vector<std::uint32_t> reference(4, predicted), output(4, 0);
  ASSERT_TRUE(DecodeExact(decoder, packed.data(), std::uint32_t(packed.size()), output.data(), reference.data(), 4, 1));
  EXPECT_EQ(output, (std::vector<std::uint32_t>{kColour, predicted, kColour, kColour}));
  DestroyExactDecoder(decoder);
}

// FORMAT.md's worked example of an exact payload, in both its forms.
TEST(ExactRules, TheDocumentedExample) {
  constexpr std::uint32_t kA = 0xFF102030u;
  const std::vector<std::uint32_t> input = {kA, 0x00FF0000u, 0x00FF0000u, kA, kA, kA, 0x00FF0001u, kA};
  const std::vector<std::uint32_t> shown = {kA, 0xFFFF0000u, 0xFFFF0000u, kA, kA, kA, 0xFFFF0001u, kA};
  const Bytes content = {0x00, 0x00, 0x01, 0x06, 0x01, 0xFF, 0x85, 0xFE, 0xFE, 0xFE, 0xFF,
                         0xE0, 0xF0, 0x0F, 0xE0, 0xF1, 0x0F};
  EXPECT_EQ(CacheSlot(0xFFFF0000u), 0x85);

  Bytes packed(1 + ZSTD_compressBound(content.size()));
  packed[0] = kExactTagPacked;
  packed.resize(1 + ZSTD_compress(packed.data() + 1, packed.size() - 1, content.data(), content.size(), 1));
  const Bytes stored = {0x59, 0x30, 0x20, 0x10, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x30, 0x20, 0x10, 0x30,
                        0x20, 0x10, 0x30, 0x20, 0x10, 0x01, 0x00, 0xFF, 0x30, 0x20, 0x10};
  for (const Bytes* payload : {static_cast<const Bytes*>(&packed), &stored}) {
    ExactDecoder decoder;
    ASSERT_TRUE(CreateExactDecoder(decoder, 4, 2));
    std::vector<std::uint32_t> reference(8, kA), output(8, 0);
    EXPECT_TRUE(DecodeExact(decoder, payload->data(), std::uint32_t(payload->size()), output.data(),
                            reference.data(), 4, 2));
    EXPECT_EQ(output, shown);
    EXPECT_EQ(reference, shown);
    DestroyExactDecoder(decoder);
  }

  // The encoder sends this change stored, and nothing once it is sent.
  ExactEncoder encoder;
  ASSERT_TRUE(CreateExactEncoder(encoder, 4, 2));
  std::vector<std::uint32_t> reference(8, kA);
  Bytes out(32);
  std::int32_t length = EncodeExact(encoder, input.data(), reference.data(), 4, 2, out.data(), false, {});
  EXPECT_EQ(Bytes(out.begin(), out.begin() + length), stored);
  EXPECT_EQ(reference, shown);
  EXPECT_EQ(EncodeExact(encoder, input.data(), reference.data(), 4, 2, out.data(), false, {}), 0);
  EXPECT_EQ(EncodeExact(encoder, input.data(), reference.data(), 4, 2, out.data(), true, {}), 1);
  EXPECT_EQ(out[0], kExactTagPacked);
  DestroyExactEncoder(encoder);
}

// ---------------------------------------------------------------- sessions

// Frames from a changing desktop-like scene, for a sender and a receiver.
struct Session {
  Endpoint sender;
  Endpoint receiver;
  testing::LockStep lockStep;
  Frame output;
  Bytes packet;

  // Codes `frame` (not changed) and checks that the receiver shows its exact
  // B, G, R with the fourth byte 0xFF and that the two ends are in step.
  void Send(const Frame& frame, DWORD flags, DWORD decodeFlags, bool expectExact = true) {
    if (output.width != frame.width || output.height != frame.height) {
      output = Frame(frame.width, frame.height, 0x5A5A5A5Au);
    }
    Frame input = frame;
    ASSERT_EQ(sender.Compress(input, flags, 3, packet), ICERR_OK);
    lockStep.BeforeDecode(receiver.state(), output);
    ASSERT_EQ(receiver.Decompress(packet, output, decodeFlags), ICERR_OK);
    const bool wholeFrame = (flags & CODEC_WHOLE_FRAME) != 0;
    ASSERT_EQ(lockStep.Check(sender.state(), receiver.state(), packet, output, wholeFrame), "");
    if (!expectExact) return;
    const std::size_t coded = std::size_t(wholeFrame ? frame.height : frame.height & ~1) * frame.width;
    for (std::size_t i = 0; i < coded; ++i) {
      const std::uint32_t want = ExactPixel(input.pixels[i]);
      ASSERT_EQ(output.pixels[i], want) << "pixel " << i << " of " << frame.width << "x" << frame.height;
    }
  }
};

// A picture of noise (every pixel different, fourth byte too), so that only
// moves can make a change of it cheap.
Frame NoiseFrame(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  Frame frame(width, height);
  for (std::uint32_t& pixel : frame.pixels) pixel = random();
  return frame;
}

TEST(LosslessSession, EveryFrameExactAcrossModesAndSizes) {
  const struct {
    const char* what;
    std::int32_t width, height;
    DWORD flags;
  } cases[] = {
      {"split", 96, 64, CODEC_LOSSLESS},
      {"odd height", 80, 45, CODEC_LOSSLESS},
      {"whole frame", 96, 61, CODEC_LOSSLESS | CODEC_WHOLE_FRAME},
      {"grey", 64, 40, CODEC_LOSSLESS | CODEC_GRAYSCALE},
      {"one column", 1, 33, CODEC_LOSSLESS},
      {"two by two", 2, 2, CODEC_LOSSLESS},
      {"one pixel whole frame", 1, 1, CODEC_LOSSLESS | CODEC_WHOLE_FRAME},
      {"a row of three", 3, 2, CODEC_LOSSLESS | CODEC_ADAPTIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    std::mt19937 random(c.width * 31 + c.height);
    Frame frame = testing::DesktopFrame(c.width, c.height, 5);
    for (int f = 0; f < 12; ++f) {
      // Typing, a noisy patch, black with blue 0, an idle frame, a full change.
      if (f % 4 == 1) testing::Scribble(frame, 1 + int(frame.pixels.size() / 20), random);
      if (f == 2) frame.pixels[frame.pixels.size() / 2] = 0x00000000u;
      if (f == 6) frame = NoiseFrame(c.width, c.height, 66);
      // Under grey conversion the sender greys its copy in place, which is
      // what Send compares against.
      session.Send(frame, c.flags, c.flags & CODEC_WHOLE_FRAME);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(LosslessSession, AnUnchangedFrameIsItsHeaderAlone) {
  for (DWORD mode : {DWORD{0}, DWORD{CODEC_WHOLE_FRAME}}) {
    Session session;
    const Frame frame = NoiseFrame(64, 32, 3);
    session.Send(frame, CODEC_LOSSLESS | mode, mode);
    session.Send(frame, CODEC_LOSSLESS | mode, mode);
    EXPECT_EQ(session.packet.size(), mode ? 1u : 16u);
    if (!mode) {
      const FramePacketHeader header = ReadPacketHeader(session.packet.data());
      EXPECT_EQ(header.firstKind, PAYLOAD_EXACT);
      EXPECT_EQ(header.secondKind, PAYLOAD_EXACT);
    }
  }
}

// Bytes of the last packet and its moves, over both halves.
std::uint32_t MovesIn(const Bytes& packet, bool wholeFrame) {
  auto info = InspectPacket(packet, wholeFrame);
  EXPECT_TRUE(info.ok());
  if (!info) return 0;
  std::uint32_t moves = 0;
  for (int h = 0; h < info->HalfCount(); ++h) moves += info->halves[h].moves;
  return moves;
}

TEST(LosslessSession, MovedContentCostsMovesNotPixels) {
  constexpr std::int32_t kWidth = 320, kHeight = 240;
  const Frame page = NoiseFrame(kWidth, kHeight * 2, 11);
  const std::size_t raw = std::size_t(kWidth) * kHeight * 4;

  for (DWORD mode : {DWORD{0}, DWORD{CODEC_WHOLE_FRAME}}) {
    SCOPED_TRACE(mode ? "whole frame" : "split");
    // A page of noise scrolled by a few rows per frame inside a still frame.
    Session scroll;
    for (int f = 0; f < 6; ++f) {
      Frame frame(kWidth, kHeight, 0x00202020u);
      for (std::int32_t y = 10; y < kHeight - 10; ++y) {
        for (std::int32_t x = 40; x < kWidth - 40; ++x) frame.at(x, y) = page.pixels[std::size_t(y + 7 * f) * kWidth + x];
      }
      scroll.Send(frame, CODEC_LOSSLESS | mode, mode);
      if (f == 0) continue;
      EXPECT_LT(scroll.packet.size(), raw / 25) << "frame " << f;
      EXPECT_GE(MovesIn(scroll.packet, mode != 0), 1u) << "frame " << f;
    }

    // A window of noise dragged across a flat desktop, down and to the left.
    Session drag;
    const Frame window = NoiseFrame(120, 90, 12);
    for (int f = 0; f < 6; ++f) {
      Frame frame(kWidth, kHeight, 0x00406080u);
      const std::int32_t left = 150 - 13 * f, top = 40 + 5 * f;
      for (std::int32_t y = 0; y < window.height; ++y) {
        for (std::int32_t x = 0; x < window.width; ++x) frame.at(left + x, top + y) = window.pixels[std::size_t(y) * 120 + x];
      }
      drag.Send(frame, CODEC_LOSSLESS | mode, mode);
      if (f == 0) continue;
      EXPECT_LT(drag.packet.size(), raw / 25) << "frame " << f;
      EXPECT_GE(MovesIn(drag.packet, mode != 0), 1u) << "frame " << f;
    }
  }
}

TEST(LosslessSession, AKeyframeDecodesOnAFreshReceiver) {
  for (DWORD mode : {DWORD{0}, DWORD{CODEC_WHOLE_FRAME}}) {
    Session session;
    Frame frame = testing::DesktopFrame(64, 48, 8);
    session.Send(frame, CODEC_LOSSLESS | mode, mode);
    std::mt19937 random(4);
    testing::Scribble(frame, 50, random);
    session.Send(frame, CODEC_LOSSLESS | CODEC_FORCE_KEYFRAME | mode, mode);
    auto info = InspectPacket(session.packet, mode != 0);
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(info->IsKeyframe());

    Endpoint late;
    Frame shown(64, 48, 0);
    ASSERT_EQ(late.Decompress(session.packet, shown, mode), ICERR_OK);
    const std::size_t coded = std::size_t(64) * 48;
    for (std::size_t i = 0; i < coded; ++i) ASSERT_EQ(shown.pixels[i], ExactPixel(frame.pixels[i])) << i;
    // And the stream goes on from it at both receivers alike.
    testing::Scribble(frame, 50, random);
    session.Send(frame, CODEC_LOSSLESS | mode, mode);
    ASSERT_EQ(late.Decompress(session.packet, shown, mode), ICERR_OK);
    EXPECT_EQ(shown.pixels, session.output.pixels);
  }
}

TEST(LosslessSession, TheReceiverNeedsNoFlagsAndFlagsMayChangeMidStream) {
  Session session;
  std::mt19937 random(21);
  Frame frame = testing::DesktopFrame(96, 64, 2);
  // Lossless and delta frames in turn: the ends stay in step, and every
  // lossless frame is exact again.
  const DWORD flags[] = {CODEC_LOSSLESS, 0, CODEC_LOSSLESS, CODEC_LOSSLESS | CODEC_ADAPTIVE, 0, CODEC_LOSSLESS};
  for (DWORD f : flags) {
    testing::Scribble(frame, 40, random);
    session.Send(frame, f, CODEC_ADAPTIVE | CODEC_GRAYSCALE | CODEC_FORCE_KEYFRAME, (f & CODEC_LOSSLESS) != 0);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(LosslessSession, AdaptiveSendsAVideoAsJpegThenRefreshesItExactly) {
  // 40 rows a half: ten frames of refresh, four rows at a time (fewer than
  // the eighth of the half that would count as a large change).
  constexpr std::int32_t kWidth = 64, kHeight = 80;
  Session session;
  Frame frame = testing::DesktopFrame(kWidth, kHeight, 9);
  const DWORD flags = CODEC_LOSSLESS | CODEC_ADAPTIVE;
  session.Send(frame, flags, 0);
  frame = NoiseFrame(kWidth, kHeight, 10);  // a change no move explains
  session.Send(frame, flags, 0, false);
  const FramePacketHeader header = ReadPacketHeader(session.packet.data());
  EXPECT_EQ(header.firstKind, PAYLOAD_JPEG);
  EXPECT_EQ(header.secondKind, PAYLOAD_JPEG);
  int frames = 0;
  for (; frames < 20; ++frames) {
    session.Send(frame, flags, 0, false);
    bool exact = true;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) exact &= session.output.pixels[i] == ExactPixel(frame.pixels[i]);
    if (exact) break;
  }
  EXPECT_LE(frames, kHeight / 2 / 4) << "frames until the refresh made the picture exact";
}

TEST(LosslessSession, ThroughTheEmbeddingApi) {
  const FrameGeometry geometry{50, 31, RowOrder::kTopDown};
  auto encoder = Encoder::Create(geometry, {.quality = 2, .lossless = true});
  auto decoder = Decoder::Create(geometry);
  ASSERT_TRUE(encoder.ok() && decoder.ok());
  std::mt19937 random(77);
  std::vector<std::uint8_t> frame(geometry.FrameBytes()), shown(geometry.FrameBytes(), 0);
  for (int f = 0; f < 4; ++f) {
    for (std::size_t i = 0; i < frame.size(); i += 4 * (1 + f * 7)) frame[i] = static_cast<std::uint8_t>(random());
    auto packet = encoder->Encode(frame);
    ASSERT_TRUE(packet.ok()) << packet.error().message;
    auto info = InspectPacket(*packet);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->halves[0].kind, PayloadKind::kExact);
    EXPECT_STREQ(PayloadKindName(info->halves[1].kind), "exact");
    ASSERT_TRUE(decoder->DecodeInto(*packet, shown).ok());
    // Top-down rows: the top row of an odd height is the uncoded one.
    for (std::size_t i = std::size_t(geometry.width) * 4; i < frame.size(); i += 4) {
      ASSERT_EQ(std::memcmp(&frame[i], &shown[i], 3), 0) << "byte " << i << " of frame " << f;
      ASSERT_EQ(shown[i + 3], 0xFF);
    }
  }
}

}  // namespace
}  // namespace deskcodec
