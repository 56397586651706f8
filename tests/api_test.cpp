// The embedding API: geometry and orientation handling, option mapping,
// independence of sessions, and every refusal it reports as a value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "deskcodec/deskcodec.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A desktop-like picture: a flat background, a few windows and noisy "text",
// different for every seed. Rows top to bottom.
Bytes DesktopPicture(int width, int height, unsigned seed) {
  Bytes frame(std::size_t(width) * height * 4);
  // The standard fixes the output of mt19937, and no distribution object is used, so a seed gives
  // the same picture on every platform. Tests rely on this when they build a picture again from
  // its seed to get a still frame.
  std::mt19937 random(seed);
  auto put = [&](int x, int y, std::uint32_t bgrx) {
    std::memcpy(&frame[(std::size_t(y) * width + x) * 4], &bgrx, 4);
  };
  // The background's blue byte runs from 0x60 to 0x66, so it is not touched by the substitution
  // for blue 0 and differs between neighbouring rows.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) put(x, y, 0x00204060u + std::uint32_t(y % 7));
  for (int window = 0; window < 3; ++window) {
    // A window may start anywhere and is clipped at the right and bottom edges. Its size is a
    // third of the picture in integer division, so a picture under three rows high gets no window
    // at all.
    const int x0 = int(random() % unsigned(width)), y0 = int(random() % unsigned(height));
    const std::uint32_t colour = random() & 0x00FFFFFFu;
    // About one pixel in five is noise in all 32 bits, the fourth byte included. That is why lossy
    // comparisons go through ColoursAsCoded, which drops the fourth byte.
    for (int y = y0; y < std::min(height, y0 + height / 3); ++y)
      for (int x = x0; x < std::min(width, x0 + width / 3); ++x)
        put(x, y, (random() % 5 == 0) ? (random() & 0xFFFFFFFFu) : colour);
  }
  return frame;
}

// Turns packed top-down rows into bottom-up ones and back, as it is its own inverse. The frame
// must hold exactly width * height * 4 bytes, since rows are located without padding.
Bytes FlippedRows(const Bytes& frame, int width, int height) {
  Bytes out(frame.size());
  const std::size_t stride = std::size_t(width) * 4;
  for (int y = 0; y < height; ++y) std::memcpy(&out[y * stride], &frame[(height - 1 - y) * stride], stride);
  return out;
}

// B, G, R of every pixel after ORing `mask` (and, for level 5, after the
// blue 0 -> 1 substitution the exact packer makes).
Bytes ColoursAsCoded(const Bytes& frame, std::uint32_t mask, bool exact) {
  Bytes out;
  out.reserve(frame.size() / 4 * 3);
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    std::uint32_t word;
    std::memcpy(&word, &frame[i], 4);
    // Setting the dropped bits, rather than comparing with a tolerance, makes values equal exactly
    // when they differ in those bits alone: with mask 0x0F, 0x12 and 0x1D both become 0x1F, while
    // 0x21 becomes 0x2F.
    word |= mask;
    // Applied to both sides of a comparison, this makes a source blue of 0 equal to the 1 that
    // arrives for it.
    if (exact && (word & 0xFF) == 0) word |= 1;
    out.push_back(std::uint8_t(word));
    out.push_back(std::uint8_t(word >> 8));
    out.push_back(std::uint8_t(word >> 16));
  }
  return out;
}

// A still picture sent twice comes out exact up to the colour reduction of
// the level actually used: the first frame codes every pixel against fresh
// references (pair followers approximate), the second sends the followers.
struct StillCase {
  const char* name;
  int quality;
  bool wholeFrame;
  RowOrder rowOrder;
  std::uint32_t mask;  // low bits the level drops
  // Applies the blue substitution when comparing. It is set for split level 5 alone: the other
  // cases have a mask that sets blue's lowest bit anyway, so blue cannot be 0 after it.
  bool exact;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct's raw bytes.
void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

class StillPictureTest : public ::testing::TestWithParam<StillCase> {};

// The same picture is coded twice and compared after the second decode, because after the first
// one the pair followers are still approximate.
TEST_P(StillPictureTest, SecondFrameIsExactUpToTheLevelsColourMask) {
  const StillCase& c = GetParam();
  const int width = 48, height = 20;
  const FrameGeometry geometry{width, height, c.rowOrder};
  auto encoder = Encoder::Create(geometry, {.quality = c.quality, .wholeFrame = c.wholeFrame});
  auto decoder = Decoder::Create(geometry, {.wholeFrame = c.wholeFrame});
  ASSERT_TRUE(encoder) << encoder.error().message;
  ASSERT_TRUE(decoder) << decoder.error().message;

  const Bytes picture = DesktopPicture(width, height, 7);
  Bytes shown(picture.size());
  for (int frame = 0; frame < 2; ++frame) {
    auto packet = encoder->Encode(picture);
    ASSERT_TRUE(packet) << packet.error().message;
    ASSERT_TRUE(decoder->DecodeInto(*packet, shown).ok());
  }
  EXPECT_EQ(ColoursAsCoded(shown, c.mask, c.exact), ColoursAsCoded(picture, c.mask, c.exact));
  // And the mask really is the level's: one bit narrower, the colours differ.
  if (c.mask != 0) {
    // Shifting the whole word moves a channel's lowest bit into the top of the channel below, and
    // the AND removes it: 0x0F0F0F becomes 0x078787 and then 0x070707. For level 4, 0x010101
    // becomes 0, a plain comparison of the colours.
    const std::uint32_t narrower = (c.mask >> 1) & 0x7F7F7Fu;
    // Depends on noise in the picture: without pixels that have differing low bits, a level that
    // drops them would look the same as one that keeps them.
    EXPECT_NE(ColoursAsCoded(shown, narrower, false), ColoursAsCoded(picture, narrower, false));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, StillPictureTest,
    ::testing::Values(StillCase{"exact_topdown", 5, false, RowOrder::kTopDown, 0, true},
                      StillCase{"level4_bottomup", 4, false, RowOrder::kBottomUp, 0x010101u, false},
                      StillCase{"level1_topdown", 1, false, RowOrder::kTopDown, 0x0F0F0Fu, false},
                      // Whole-frame coding runs levels 5 and 2 as 3 and 1.
                      StillCase{"whole5_topdown", 5, true, RowOrder::kTopDown, 0x030303u, false},
                      StillCase{"whole2_bottomup", 2, true, RowOrder::kBottomUp, 0x0F0F0Fu, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Three different pictures go through the same pair of encoders, so the packets must agree after
// earlier frames have left their state behind too. The height is odd, so the mirrored frames must
// also leave out the same row.
TEST(ApiOrientation, TopDownFrameCodesAsItsBottomUpMirror) {
  const int width = 32, height = 9;
  auto topDown = Encoder::Create({width, height, RowOrder::kTopDown}, {.quality = 5});
  auto bottomUp = Encoder::Create({width, height, RowOrder::kBottomUp}, {.quality = 5});
  ASSERT_TRUE(topDown && bottomUp);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const Bytes picture = DesktopPicture(width, height, seed);
    auto a = topDown->Encode(picture);
    auto b = bottomUp->Encode(FlippedRows(picture, width, height));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b) << "frame " << seed;
  }
}

// Frames in every layout code to the same packets as the codec's own layout
// (bottom-up, packed) and decode back into their layout as the codec's own
// decoder shows them, leaving the row padding and, with an odd height, the
// uncoded top row as the caller had them. The encoder reads rows in place
// through the stride (for delta halves: of an even width); the decoder writes
// halves through any stride (delta halves: of an even width); the others go
// through a copy. The decoder is given the same frame every time, so exact
// halves write only what changed.
struct LayoutCase {
  const char* name;
  RowOrder rowOrder;
  std::size_t padding;  // bytes after each row
  int width;
  EncoderOptions options;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ApiLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// `picture` (top-down, packed) in the layout of `geometry`, padding bytes 0xCD.
Bytes InLayout(const Bytes& picture, const FrameGeometry& geometry) {
  // The callers fill their output buffers with the same 0xCD, so comparing whole buffers also
  // shows that the decoder wrote nothing into the padding.
  Bytes out(geometry.FrameBytes(), 0xCD);
  const std::size_t row = std::size_t(geometry.width) * 4;
  for (int y = 0; y < geometry.height; ++y) {
    const int at = geometry.rowOrder == RowOrder::kTopDown ? y : geometry.height - 1 - y;
    // The source advances by the packed row and the target by the stride. At width 24 with 20
    // bytes of padding, 96 bytes are copied for each 116-byte step.
    std::memcpy(&out[std::size_t(at) * geometry.RowStride()], &picture[std::size_t(y) * row], row);
  }
  return out;
}

// Runs two encoder and decoder pairs side by side, one in the codec's own layout and one in the
// case's layout. Packets are compared first and pictures afterwards, so a failure tells whether
// the encoder or the decoder treats the layout differently.
TEST_P(ApiLayoutTest, CodesAndShowsLikeTheCodecsOwnLayout) {
  const LayoutCase& c = GetParam();
  // With 33 rows the halves take 16 each and the top row stays uncoded, which puts the odd-height
  // rule under test in every layout.
  const int width = c.width, height = 33;
  const FrameGeometry native{width, height, RowOrder::kBottomUp};
  const FrameGeometry geometry{width, height, c.rowOrder, width * 4 + c.padding};
  auto reference = Encoder::Create(native, c.options);
  auto encoder = Encoder::Create(geometry, c.options);
  auto nativeDecoder = Decoder::Create(native, {.wholeFrame = c.options.wholeFrame});
  auto decoder = Decoder::Create(geometry, {.wholeFrame = c.options.wholeFrame});
  ASSERT_TRUE(reference && encoder && nativeDecoder && decoder) << encoder.error().message;
  Bytes nativeShown(native.FrameBytes(), 0xCD), shown(geometry.FrameBytes(), 0xCD);
  // Repeated seeds make still frames: after the forced keyframe comes a change, a still frame,
  // another change and another still frame. The sessions run through all five, so a state
  // difference in one frame shows up in later ones.
  const unsigned seeds[] = {1, 2, 2, 3, 3};
  for (unsigned frame = 0; frame < 5; ++frame) {
    const Bytes picture = DesktopPicture(width, height, seeds[frame]);
    const FrameFlags flags{.forceKeyframe = frame == 0};
    auto expected = reference->Encode(InLayout(picture, native), flags);
    auto packet = encoder->Encode(InLayout(picture, geometry), flags);
    ASSERT_TRUE(expected && packet) << packet.error().message;
    EXPECT_EQ(*packet, *expected) << "frame " << frame;
    ASSERT_TRUE(nativeDecoder->DecodeInto(*expected, nativeShown));
    ASSERT_TRUE(decoder->DecodeInto(*packet, shown)) << "frame " << frame;
    // The native picture is bottom-up, so it is flipped to the top-down order that InLayout
    // expects and then laid out for the case. The uncoded row matches because both buffers began
    // as 0xCD and no packet writes it.
    EXPECT_EQ(shown, InLayout(FlippedRows(nativeShown, width, height), geometry)) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ApiLayoutTest,
    ::testing::Values(LayoutCase{"TopDownPacked", RowOrder::kTopDown, 0, 24, {.quality = 5}},
                      LayoutCase{"TopDownPackedAdaptive", RowOrder::kTopDown, 0, 24, {.quality = 3, .adaptive = true}},
                      LayoutCase{"TopDownPackedWhole", RowOrder::kTopDown, 0, 24, {.quality = 4, .wholeFrame = true}},
                      LayoutCase{"TopDownOddWidth", RowOrder::kTopDown, 0, 23, {.quality = 4, .adaptive = true}},
                      LayoutCase{"TopDownGrey", RowOrder::kTopDown, 0, 24, {.quality = 4, .grayscale = true}},
                      LayoutCase{"TopDownPadded", RowOrder::kTopDown, 20, 24, {.quality = 5}},
                      LayoutCase{"TopDownPaddedWhole", RowOrder::kTopDown, 12, 24, {.quality = 3, .wholeFrame = true}},
                      LayoutCase{"TopDownLossless", RowOrder::kTopDown, 0, 24, {.lossless = true}},
                      LayoutCase{"TopDownLosslessWhole", RowOrder::kTopDown, 8, 24,
                                 {.wholeFrame = true, .lossless = true}},
                      LayoutCase{"TopDownLosslessOddWidth", RowOrder::kTopDown, 0, 23, {.lossless = true}},
                      LayoutCase{"TopDownPaddedLosslessAdaptive", RowOrder::kTopDown, 12, 23,
                                 {.adaptive = true, .lossless = true}},
                      LayoutCase{"BottomUpPaddedLossless", RowOrder::kBottomUp, 4, 24, {.lossless = true}},
                      LayoutCase{"BottomUpPaddedEven", RowOrder::kBottomUp, 8, 24, {.quality = 3, .adaptive = true}},
                      LayoutCase{"BottomUpPadded", RowOrder::kBottomUp, 4, 23, {.quality = 4, .adaptive = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A half that does not decode keeps the picture the caller was last shown,
// also when the packet before it went through the stride and this one (its
// halves exact) through the decoder's own frame.
TEST(ApiLayout, AFailedHalfKeepsThePictureAcrossDecodePaths) {
  const int width = 24, height = 16;
  const FrameGeometry native{width, height, RowOrder::kBottomUp};
  const FrameGeometry topDown{width, height, RowOrder::kTopDown, width * 4 + 8};
  // Two encoders feed one decoder stream so that exact, JPEG and delta payloads follow one
  // another. They share no state, which is why the lossy one starts with a forced keyframe instead
  // of a delta against pictures that it did not code.
  auto lossless = Encoder::Create(native, {.lossless = true});
  auto lossy = Encoder::Create(native, {.quality = 5});
  auto nativeDecoder = Decoder::Create(native);
  auto decoder = Decoder::Create(topDown);
  ASSERT_TRUE(lossless && lossy && nativeDecoder && decoder);
  std::vector<Bytes> packets;
  packets.push_back(lossless->Encode(InLayout(DesktopPicture(width, height, 1), native)).value());
  packets.push_back(lossy->Encode(InLayout(DesktopPicture(width, height, 2), native), {.forceKeyframe = true}).value());
  packets.push_back(lossy->Encode(InLayout(DesktopPicture(width, height, 3), native)).value());
  Bytes broken = lossless->Encode(InLayout(DesktopPicture(width, height, 4), native)).value();
  std::uint32_t firstLength;
  // The first header field is the length of the first half and the header takes 16 bytes, so the
  // second payload starts at 16 + firstLength. The size check below makes sure that there is a
  // byte to overwrite.
  std::memcpy(&firstLength, broken.data(), 4);
  ASSERT_GT(broken.size(), 16 + firstLength);
  broken[16 + firstLength] = 0;  // no exact payload starts so
  packets.push_back(broken);

  Bytes nativeShown(native.FrameBytes(), 0xCD), shown(topDown.FrameBytes(), 0xCD);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const bool last = i + 1 == packets.size();
    // Success is expected for all packets but the last. The pictures are compared after the
    // failure as well, so both decoders must leave the same result although the first half of the
    // broken packet is intact.
    EXPECT_EQ(bool(nativeDecoder->DecodeInto(packets[i], nativeShown)), !last) << "packet " << i;
    EXPECT_EQ(bool(decoder->DecodeInto(packets[i], shown)), !last) << "packet " << i;
    EXPECT_EQ(shown, InLayout(FlippedRows(nativeShown, width, height), topDown)) << "packet " << i;
  }
}

// Exact halves decoded into the frame the last packet went into write only
// the pixels that changed; into any other frame, every coded pixel.
// With frameKept, exact halves decoded into the frame the last packet went
// into write only the pixels that changed; without it, or into any other
// frame, every coded pixel (a caller's buffer may come back at the same
// address holding something else).
TEST(ApiLayout, ExactHalvesRewriteOnlyWhatChangedInAKeptFrame) {
  const int width = 40, height = 20;
  const FrameGeometry topDown{width, height, RowOrder::kTopDown};
  for (const bool kept : {true, false}) {
    auto encoder = Encoder::Create(topDown, {.lossless = true});
    auto decoder = Decoder::Create(topDown, {.frameKept = kept});
    ASSERT_TRUE(encoder && decoder);
    Bytes picture = DesktopPicture(width, height, 5);
    Bytes frame(topDown.FrameBytes(), 0xCD);
    ASSERT_TRUE(decoder->DecodeInto(encoder->Encode(picture).value(), frame));
    // One pixel changes in the picture, and the caller marks its frame
    // elsewhere.
    picture[4 * (3 * width + 7)] ^= 0x40;
    const Bytes packet = encoder->Encode(picture).value();
    frame[4 * (15 * width + 30) + 1] ^= 0x11;
    Bytes expected = picture;
    for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 0xFF;
    if (kept) expected[4 * (15 * width + 30) + 1] = frame[4 * (15 * width + 30) + 1];
    ASSERT_TRUE(decoder->DecodeInto(packet, frame));
    EXPECT_EQ(frame, expected) << (kept ? "kept" : "not kept");
  }
  // Another frame gets the whole picture even when frames are kept.
  auto encoder = Encoder::Create(topDown, {.lossless = true});
  auto decoder = Decoder::Create(topDown, {.frameKept = true});
  Bytes a(topDown.FrameBytes(), 0xCD), b(topDown.FrameBytes(), 0xCD);
  Bytes picture = DesktopPicture(width, height, 5);
  ASSERT_TRUE(decoder->DecodeInto(encoder->Encode(picture).value(), a));
  picture[4 * (3 * width + 7)] ^= 0x40;
  ASSERT_TRUE(decoder->DecodeInto(encoder->Encode(picture).value(), b));
  for (std::size_t i = 3; i < picture.size(); i += 4) picture[i] = 0xFF;
  EXPECT_EQ(b, picture);
}

TEST(ApiLayout, DecoderOptionsCarryThePixelBudget) {
  EXPECT_FALSE(Decoder::Create({7681, 4320}));
  EXPECT_TRUE(Decoder::Create({16, 8}, {.maxPixels = 128}));
  const auto refused = Decoder::Create({16, 9}, {.maxPixels = 128});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kInvalidArgument);
  EXPECT_NE(refused.error().message.find("max_pixels"), std::string::npos) << refused.error().message;
}

TEST(ApiLayout, RefusesAStrideShorterThanARowAndFramesOfAnotherSpan) {
  // A row of 8 pixels takes 32 bytes, so a stride of 31 is refused for being a single byte short.
  EXPECT_EQ(Encoder::Create({8, 4, RowOrder::kTopDown, 31}).error().code, ErrorCode::kInvalidArgument);
  EXPECT_EQ(Decoder::Create({8, 4, RowOrder::kBottomUp, 16}).error().code, ErrorCode::kInvalidArgument);
  // The stride is long enough for a row, but several rows of it exceed what size_t can hold. It
  // must be refused before a wrapped product passes as a small frame.
  EXPECT_EQ(Decoder::Create({8, 4, RowOrder::kBottomUp, SIZE_MAX / 2}).error().code, ErrorCode::kInvalidArgument);
  // The stride of 40 leaves 8 bytes of padding, so exactly two sizes are accepted: 152 bytes,
  // without padding after the last row, and 160. One byte less than the first or more than the
  // second is refused.
  const FrameGeometry padded{8, 4, RowOrder::kTopDown, 40};
  auto encoder = Encoder::Create(padded);
  ASSERT_TRUE(encoder);
  Bytes packet(encoder->MaxPacketBytes());
  // Three padded rows and a last row without padding, or four whole rows.
  EXPECT_TRUE(encoder->EncodeInto(Bytes(3 * 40 + 32), packet));
  EXPECT_TRUE(encoder->EncodeInto(Bytes(4 * 40), packet));
  EXPECT_EQ(encoder->EncodeInto(Bytes(3 * 40 + 31), packet).error().code, ErrorCode::kInvalidArgument);
  EXPECT_EQ(encoder->EncodeInto(Bytes(4 * 40 + 1), packet).error().code, ErrorCode::kInvalidArgument);
}

// Callers may read error() without testing for success first: it then gives kOk and an empty
// message. For a refusal, the message has to name the rejected value.
TEST(ApiResults, ASuccessCarriesNoError) {
  auto encoder = Encoder::Create({8, 2});
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder.error().code, ErrorCode::kOk);
  EXPECT_TRUE(encoder.error().message.empty());
  const Status status = encoder->SetQuality(3);
  ASSERT_TRUE(status);
  EXPECT_EQ(status.error().code, ErrorCode::kOk);
  EXPECT_STREQ(ErrorCodeName(ErrorCode::kOk), "ok");
  const Status failed = encoder->SetQuality(0);
  EXPECT_EQ(failed.error().code, ErrorCode::kInvalidArgument);
  EXPECT_NE(failed.error().message.find("quality 0"), std::string::npos) << failed.error().message;
}

TEST(ApiOrientation, OddHeightLeavesTheUncodedTopRowOfTheCallersFrame) {
  const int width = 16, height = 5;
  for (RowOrder order : {RowOrder::kTopDown, RowOrder::kBottomUp}) {
    const FrameGeometry geometry{width, height, order};
    auto encoder = Encoder::Create(geometry, {.quality = 5});
    auto decoder = Decoder::Create(geometry);
    ASSERT_TRUE(encoder && decoder);
    const Bytes picture = DesktopPicture(width, height, 3);
    // The marker value makes a write to the uncoded row visible, because nothing else in the test
    // puts it there.
    Bytes shown(picture.size(), 0xAB);
    for (int frame = 0; frame < 2; ++frame) {
      auto packet = encoder->Encode(picture);
      ASSERT_TRUE(packet);
      ASSERT_TRUE(decoder->DecodeInto(*packet, shown).ok());
    }
    const std::size_t stride = width * 4;
    // Five rows give two halves of two rows each, and the picture's top row is left over. In
    // memory that is offset 0 for top-down rows but 4 * 64 = 256 for bottom-up ones, where the
    // coded rows start at 0.
    const std::size_t topRow = order == RowOrder::kTopDown ? 0 : (height - 1) * stride;
    const std::size_t codedStart = order == RowOrder::kTopDown ? stride : 0;
    EXPECT_TRUE(std::all_of(shown.begin() + topRow, shown.begin() + topRow + stride,
                            [](std::uint8_t b) { return b == 0xAB; }));
    const Bytes expected(picture.begin() + codedStart, picture.begin() + codedStart + 4 * stride);
    const Bytes got(shown.begin() + codedStart, shown.begin() + codedStart + 4 * stride);
    EXPECT_EQ(ColoursAsCoded(got, 0, true), ColoursAsCoded(expected, 0, true));
  }
}

TEST(ApiSessions, InterleavedSessionsDoNotShareState) {
  const int width = 40, height = 12;
  std::vector<Bytes> streamA, streamB;
  for (unsigned i = 0; i < 4; ++i) {
    streamA.push_back(DesktopPicture(width, height, 100 + i));
    // Stream B shows each picture twice (seeds 200, 200, 201, 201) while stream A changes on every
    // frame, so the interleaved sessions do different kinds of work at the same moment.
    streamB.push_back(DesktopPicture(width, height, 200 + i / 2));
  }
  // Codes a stream with a fresh encoder that has no neighbour. These packets are the baseline that
  // the interleaved encoders must reproduce byte for byte.
  auto alone = [&](const std::vector<Bytes>& frames) {
    auto encoder = Encoder::Create({width, height}, {.quality = 3});
    std::vector<Bytes> packets;
    for (const Bytes& frame : frames) packets.push_back(encoder->Encode(frame).value());
    return packets;
  };
  const std::vector<Bytes> packetsA = alone(streamA), packetsB = alone(streamB);

  auto encoderA = Encoder::Create({width, height}, {.quality = 3});
  auto encoderB = Encoder::Create({width, height}, {.quality = 3});
  auto decoderA = Decoder::Create({width, height});
  auto decoderB = Decoder::Create({width, height});
  // Sees stream A alone, so a difference from decoderA can come only from decoderB running in
  // between.
  Decoder lone = std::move(Decoder::Create({width, height}).value());
  for (std::size_t i = 0; i < streamA.size(); ++i) {
    EXPECT_EQ(encoderA->Encode(streamA[i]).value(), packetsA[i]);
    EXPECT_EQ(encoderB->Encode(streamB[i]).value(), packetsB[i]);
    const Bytes shownA = decoderA->Decode(packetsA[i]).value();
    const Bytes shownB = decoderB->Decode(packetsB[i]).value();
    EXPECT_EQ(shownA, lone.Decode(packetsA[i]).value());
    // Guards the test itself: if both streams showed the same picture, a mix-up between sessions
    // would go unnoticed.
    EXPECT_NE(shownA, shownB);
  }
}

TEST(ApiSessions, MovedEncoderKeepsItsStreamAndTheSourceIsClosed) {
  const int width = 16, height = 4;
  const Bytes first = DesktopPicture(width, height, 1), second = DesktopPicture(width, height, 2);
  auto reference = Encoder::Create({width, height});
  // p2 is coded by an encoder that has already seen the first picture. The moved encoder can match
  // it by carrying on from that state, which the move therefore has to take along.
  const Bytes p1 = reference->Encode(first).value(), p2 = reference->Encode(second).value();

  Encoder original = std::move(Encoder::Create({width, height}).value());
  EXPECT_EQ(original.Encode(first).value(), p1);
  Encoder moved = std::move(original);
  EXPECT_EQ(moved.Encode(second).value(), p2);  // carries on from the first frame
  // A moved-from encoder must answer with an error value, so calling it stays defined and does not
  // touch the session that now belongs to `moved`.
  auto closed = original.Encode(second);        // NOLINT(bugprone-use-after-move): tested on purpose
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, ErrorCode::kClosed);
}

TEST(ApiOptions, AdaptiveSendsAFullyChangedHalfAsJpegAndKeyframesForceIt) {
  const int width = 64, height = 32;
  auto adaptive = Encoder::Create({width, height}, {.quality = 4, .adaptive = true});
  auto plain = Encoder::Create({width, height}, {.quality = 4});
  ASSERT_TRUE(adaptive && plain);
  // Both halves are returned as a pair, so one expectation fails if either of them is of the wrong
  // kind.
  auto kinds = [](const Bytes& packet) {
    const PacketInfo info = InspectPacket(packet).value();
    return std::pair(info.halves[0].kind, info.halves[1].kind);
  };
  const auto delta = std::pair(PayloadKind::kDelta, PayloadKind::kDelta);
  const auto jpeg = std::pair(PayloadKind::kJpeg, PayloadKind::kJpeg);
  // An adaptive stream's first frame is delta; a frame where everything
  // changed after it goes as JPEG. Without adaptive it stays delta.
  EXPECT_EQ(kinds(adaptive->Encode(DesktopPicture(width, height, 1)).value()), delta);
  EXPECT_EQ(kinds(adaptive->Encode(DesktopPicture(width, height, 2)).value()), jpeg);
  EXPECT_EQ(kinds(plain->Encode(DesktopPicture(width, height, 1)).value()), delta);
  EXPECT_EQ(kinds(plain->Encode(DesktopPicture(width, height, 2)).value()), delta);
  // The picture is the one this encoder has just coded, and the encoder is not adaptive, so the
  // flag alone accounts for the JPEG halves.
  const Bytes key = plain->Encode(DesktopPicture(width, height, 2), {.forceKeyframe = true}).value();
  EXPECT_EQ(kinds(key), jpeg);
  EXPECT_TRUE(InspectPacket(key)->IsKeyframe());
}

TEST(ApiOptions, AViewerCanJoinAtAKeyframe) {
  struct Case {
    bool wholeFrame;
    bool joinerMatches;
  };
  // The second field is the expected outcome. After a split keyframe, a late joiner shows the same
  // picture as a viewer who saw everything. A forced whole-frame JPEG does not give that, so
  // IsKeyframe must be false for it.
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    const int width = 48, height = 16;
    auto encoder = Encoder::Create({width, height}, {.quality = 4, .wholeFrame = c.wholeFrame});
    auto everything = Decoder::Create({width, height}, {.wholeFrame = c.wholeFrame});
    auto joiner = Decoder::Create({width, height}, {.wholeFrame = c.wholeFrame});
    ASSERT_TRUE(encoder && everything && joiner);
    const Bytes before = encoder->Encode(DesktopPicture(width, height, 1)).value();
    const Bytes key = encoder->Encode(DesktopPicture(width, height, 2), {.forceKeyframe = true}).value();
    Bytes after = DesktopPicture(width, height, 2);
    // Flips bit 4 of the first pixel's blue. Level 4 drops bit 0 alone, so the change survives the
    // colour reduction and has to be sent.
    after[0] ^= 0x10;  // a small change, sent as delta
    const Bytes next = encoder->Encode(after).value();
    const PacketInfo keyInfo = InspectPacket(key, c.wholeFrame).value();
    EXPECT_EQ(keyInfo.halves[0].kind, PayloadKind::kJpeg);
    EXPECT_EQ(keyInfo.IsKeyframe(), c.joinerMatches) << "whole frame " << c.wholeFrame;

    ASSERT_TRUE(everything->Decode(before).ok());
    ASSERT_TRUE(everything->Decode(key).ok());
    ASSERT_TRUE(joiner->Decode(key).ok());
    // Compared for equality with joinerMatches, so the whole-frame case fails if the two viewers
    // do agree. The `next` packet is decoded by both, and their pasts differ only in `before`.
    EXPECT_EQ(everything->Decode(next).value() == joiner->Decode(next).value(), c.joinerMatches)
        << "whole frame " << c.wholeFrame;
  }
}

TEST(ApiOptions, GreyCodingLeavesTheCallersFrameAndDecodesGrey) {
  const int width = 20, height = 6;
  auto encoder = Encoder::Create({width, height}, {.quality = 5, .grayscale = true});
  auto decoder = Decoder::Create({width, height});
  const Bytes picture = DesktopPicture(width, height, 5);
  // Kept to show that the grey conversion works on the encoder's own data and leaves the caller's
  // pixels as they were.
  const Bytes copy = picture;
  Bytes shown(picture.size());
  for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(decoder->DecodeInto(encoder->Encode(picture).value(), shown).ok());
  EXPECT_EQ(picture, copy);
  bool anyColour = false;
  for (std::size_t i = 0; i < shown.size(); i += 4) {
    // Green is compared with red and blue is left out, because level 5 turns a blue of 0 into 1,
    // so even a black pixel would not have three equal channels.
    EXPECT_EQ(shown[i + 1], shown[i + 2]) << "pixel " << i / 4;
    anyColour |= picture[i + 1] != picture[i + 2];
  }
  EXPECT_TRUE(anyColour) << "the picture must have colour for the test to mean anything";
}

TEST(ApiOptions, SetQualityTakesEffectOnTheNextFrame) {
  const int width = 32, height = 8;
  auto encoder = Encoder::Create({width, height}, {.quality = 5});
  auto decoder = Decoder::Create({width, height});
  Bytes shown(std::size_t(width) * height * 4);
  // One frame goes through at level 5 first, so the change of level meets a running stream with
  // references from the old level.
  ASSERT_TRUE(decoder->DecodeInto(encoder->Encode(DesktopPicture(width, height, 1)).value(), shown).ok());
  ASSERT_TRUE(encoder->SetQuality(1).ok());
  EXPECT_EQ(encoder->options().quality, 1);
  const Bytes picture = DesktopPicture(width, height, 2);
  for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(decoder->DecodeInto(encoder->Encode(picture).value(), shown).ok());
  EXPECT_EQ(ColoursAsCoded(shown, 0x0F0F0Fu, false), ColoursAsCoded(picture, 0x0F0F0Fu, false));
  // Shows that level 1 is really in use: with one bit less masked, its loss becomes visible. Had
  // the encoder stayed at level 5, the comparison above would pass but this one would find no
  // difference.
  EXPECT_NE(ColoursAsCoded(shown, 0x070707u, false), ColoursAsCoded(picture, 0x070707u, false));
  // A refused level must leave the current one in force, so the options still report 1 afterwards.
  EXPECT_EQ(encoder->SetQuality(6).error().code, ErrorCode::kInvalidArgument);
  EXPECT_EQ(encoder->options().quality, 1);
}

struct BadGeometryCase {
  const char* name;
  FrameGeometry geometry;
  int quality;
  bool wholeFrame;
};
void PrintTo(const BadGeometryCase& c, std::ostream* os) { *os << c.name; }

class ApiRefusesTest : public ::testing::TestWithParam<BadGeometryCase> {};

TEST_P(ApiRefusesTest, CreateReportsInvalidArgument) {
  const BadGeometryCase& c = GetParam();
  auto encoder = Encoder::Create(c.geometry, {.quality = c.quality, .wholeFrame = c.wholeFrame});
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().code, ErrorCode::kInvalidArgument);
  EXPECT_FALSE(encoder.error().message.empty());
  // Reading the value of a failed result throws instead of returning an unusable encoder.
  EXPECT_THROW(encoder.value(), BadResultAccess);
  // Decoder options carry no quality, so the geometry in the two quality cases is valid for a
  // decoder and would be accepted.
  if (c.quality >= 1 && c.quality <= 5) {
    auto decoder = Decoder::Create(c.geometry, {.wholeFrame = c.wholeFrame});
    ASSERT_FALSE(decoder);
    EXPECT_EQ(decoder.error().code, ErrorCode::kInvalidArgument);
  }
}

// Split coding needs a row for each half, which rules out a height of 1. The large case needs
// 40000 * 20000 * 4 = 3,200,000,000 bytes, above the 2,147,483,648 of 2 GiB.
INSTANTIATE_TEST_SUITE_P(Cases, ApiRefusesTest,
                         ::testing::Values(BadGeometryCase{"zero_width", {0, 10}, 4, false},
                                           BadGeometryCase{"negative_height", {10, -2}, 4, false},
                                           BadGeometryCase{"one_row_split", {10, 1}, 4, false},
                                           BadGeometryCase{"over_2gib", {40000, 20000}, 4, false},
                                           BadGeometryCase{"quality_0", {8, 8}, 0, false},
                                           BadGeometryCase{"quality_6", {8, 8}, 6, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApiRefuses, OneRowIsEnoughForWholeFrameCoding) {
  auto encoder = Encoder::Create({10, 1}, {.wholeFrame = true});
  auto decoder = Decoder::Create({10, 1}, {.wholeFrame = true});
  ASSERT_TRUE(encoder && decoder);
  const Bytes picture = DesktopPicture(10, 1, 4);
  EXPECT_TRUE(decoder->Decode(encoder->Encode(picture).value()).ok());
}

TEST(ApiRefuses, WrongBufferSizes) {
  const int width = 8, height = 4;
  auto encoder = Encoder::Create({width, height});
  auto decoder = Decoder::Create({width, height});
  const Bytes picture = DesktopPicture(width, height, 1);
  Bytes packet(encoder->MaxPacketBytes());

  Bytes shortFrame(picture.begin(), picture.end() - 4);
  EXPECT_EQ(encoder->EncodeInto(shortFrame, packet).error().code, ErrorCode::kInvalidArgument);
  // The buffer is one byte under MaxPacketBytes and is refused, so callers must allocate for the
  // bound and not for the packet length they expect.
  Bytes smallPacket(packet.size() - 1);
  EXPECT_EQ(encoder->EncodeInto(picture, smallPacket).error().code, ErrorCode::kBufferTooSmall);

  const std::size_t length = encoder->EncodeInto(picture, packet).value();
  ASSERT_LE(length, packet.size());
  // Trimmed to the coded length, so that the oversized frame is the one thing wrong with the
  // decode call that follows.
  packet.resize(length);
  Bytes bigFrame(picture.size() + 4);
  EXPECT_EQ(decoder->DecodeInto(packet, bigFrame).error().code, ErrorCode::kInvalidArgument);
}

TEST(ApiRefuses, TruncatedPacketChangesNothing) {
  const int width = 24, height = 6;
  auto encoder = Encoder::Create({width, height});
  auto decoder = Decoder::Create({width, height});
  const Bytes packet = encoder->Encode(DesktopPicture(width, height, 2)).value();
  // The cuts leave nothing, one byte less than the 16-byte header, and a full header whose last
  // payload byte is missing. In the last case most of the data is there, yet not a single pixel
  // may be written.
  for (std::size_t cut : {std::size_t{0}, std::size_t{15}, packet.size() - 1}) {
    Bytes shown(std::size_t(width) * height * 4, 0x5A);
    const Status status = decoder->DecodeInto(std::span(packet).first(cut), shown);
    ASSERT_FALSE(status) << "cut at " << cut;
    EXPECT_EQ(status.error().code, ErrorCode::kBadPacket);
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](std::uint8_t b) { return b == 0x5A; }));
  }
  // The stream is still usable: the whole packet decodes afterwards.
  EXPECT_TRUE(decoder->Decode(packet).ok());
}

TEST(ApiPacketBound, MaxPacketBytesFollowsTheHalves) {
  struct Case {
    FrameGeometry geometry;
    bool wholeFrame;
    std::size_t bytes;
  };
  // At 8x5 the split form codes two halves of two rows, 16 + 2 * 64 = 144 bytes, while the
  // whole-frame form has no header and codes all five rows in 160. An empty geometry gives 0
  // instead of the bare header size.
  for (const Case& c : {Case{{8, 5}, false, 16 + 2 * 2 * 8 * 4}, Case{{8, 5}, true, 8 * 5 * 4},
                        Case{{3, 2}, false, 16 + 2 * 3 * 4}, Case{{0, 2}, false, 0}}) {
    EXPECT_EQ(MaxPacketBytes(c.geometry, c.wholeFrame), c.bytes) << c.geometry.width << "x" << c.geometry.height;
  }
}

struct InspectCase {
  const char* name;
  Bytes bytes;
  bool wholeFrame;
  bool ok;
  // This and the three expectations below are not looked at in refused cases, and the second half
  // is not checked for whole frames, so the table leaves them empty there.
  PayloadKind first;
  std::uint32_t firstBytes;
  PayloadKind second;
  std::uint32_t secondBytes;
};
void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.name; }

Bytes Header(std::uint32_t firstLength, std::uint32_t firstKind, std::uint32_t secondLength,
             std::uint32_t secondKind, std::size_t payloadBytes) {
  // The payload size is separate from the two length fields, so a case can claim more bytes than
  // the packet carries.
  Bytes out(16 + payloadBytes, 0x11);
  const std::uint32_t fields[4] = {firstLength, firstKind, secondLength, secondKind};
  // Writes the fields low byte first whatever the machine's byte order: a length of 3 becomes 03
  // 00 00 00.
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = std::uint8_t(fields[i] >> (8 * b));
  return out;
}

class InspectPacketTest : public ::testing::TestWithParam<InspectCase> {};

TEST_P(InspectPacketTest, ReadsLayoutOrRefuses) {
  const InspectCase& c = GetParam();
  auto info = InspectPacket(c.bytes, c.wholeFrame);
  ASSERT_EQ(info.ok(), c.ok) << (info ? "" : info.error().message);
  if (!c.ok) {
    EXPECT_EQ(info.error().code, ErrorCode::kBadPacket);
    return;
  }
  EXPECT_EQ(info->halves[0].kind, c.first);
  EXPECT_EQ(info->halves[0].bytes, c.firstBytes);
  // For an accepted packet the layout must account for all the bytes given, the header included.
  EXPECT_EQ(info->totalBytes, c.bytes.size());
  if (!c.wholeFrame) {
    EXPECT_EQ(info->halves[1].kind, c.second);
    EXPECT_EQ(info->halves[1].bytes, c.secondBytes);
  }
}

// In the wrapping case 0xFFFFFFF8 + 0x10 is 8 in 32 bits, just the payload present, so the sum has
// to be made in a wider type. An unknown kind in a header passes and is reported as it stands; a
// whole frame with an unknown start is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectPacketTest,
    ::testing::Values(
        InspectCase{"header_only_short", Bytes(15), false, false, {}, 0, {}, 0},
        InspectCase{"exact_fit", Header(3, 1, 4, 0, 7), false, true, PayloadKind::kJpeg, 3, PayloadKind::kDelta, 4},
        InspectCase{"one_byte_missing", Header(3, 1, 4, 0, 6), false, false, {}, 0, {}, 0},
        // 32-bit lengths whose sum wraps must not pass as small.
        InspectCase{"lengths_wrap", Header(0xFFFFFFF8u, 0, 0x10, 0, 8), false, false, {}, 0, {}, 0},
        InspectCase{"unknown_kind", Header(0, 7, 0, 0, 0), false, true, PayloadKind{7}, 0, PayloadKind::kDelta, 0},
        InspectCase{"whole_jpeg", Bytes{0xFF, 0xD8, 0xFF}, true, true, PayloadKind::kJpeg, 3, {}, 0},
        InspectCase{"whole_delta", Bytes{0x1F, 0, 0}, true, true, PayloadKind::kDelta, 3, {}, 0},
        InspectCase{"whole_marked_delta", Bytes{0x3F, 0}, true, true, PayloadKind::kDelta, 2, {}, 0},
        InspectCase{"whole_neither", Bytes{0x80, 0}, true, false, {}, 0, {}, 0},
        InspectCase{"whole_exact_unchanged", Bytes{0x58}, true, true, PayloadKind::kExact, 1, {}, 0},
        InspectCase{"whole_exact_unknown_tag", Bytes{0x57, 0}, true, false, {}, 0, {}, 0},
        InspectCase{"whole_empty", Bytes{}, true, false, {}, 0, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses adaptive coding and changing pictures, so the sum is checked on what the encoder really
// produces and not on hand-made headers alone. With 7 rows, the uncoded one must not be counted in
// either half.
TEST(ApiInspect, EncoderOutputAddsUp) {
  const int width = 30, height = 7;
  auto encoder = Encoder::Create({width, height}, {.adaptive = true});
  for (unsigned seed = 0; seed < 3; ++seed) {
    const Bytes packet = encoder->Encode(DesktopPicture(width, height, seed)).value();
    const PacketInfo info = InspectPacket(packet).value();
    EXPECT_EQ(16u + info.halves[0].bytes + info.halves[1].bytes, packet.size());
  }
  EXPECT_STREQ(PayloadKindName(PayloadKind::kJpeg), "jpeg");
  EXPECT_STREQ(PayloadKindName(PayloadKind{9}), "unknown");
}

}  // namespace
}  // namespace deskcodec
