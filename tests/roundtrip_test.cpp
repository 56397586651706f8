// End to end: a compressing and a decompressing codec in one process, over
// synthetic frames and real recordings.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <turbojpeg.h>
#endif

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/driver_entry.h"
#include "encoder/colour_mask.h"
#include "format/fastlz2.h"
#include "format/frame_packet.h"
#include "media/scene_reader.h"
#include "support/codec_harness.h"

namespace deskcodec {
namespace {

using testing::Codec;
using testing::Frame;
using testing::SameColour;

// Only a zero low byte is touched: 0x00123400 becomes 0x00123401, while 0x00123402 stays. A
// normalised word is therefore never 0, which leaves 0 free to mean a cleared reference word.
std::uint32_t Normalise(std::uint32_t p) { return (p & 0xFF) == 0 ? p | 1 : p; }

// What a still pixel decodes to at `level`: exact colours at 5 (blue 0 shown
// as 1), the input ORed with the level's mask otherwise.
std::uint32_t Coded(std::uint32_t pixel, DWORD flags, DWORD level) {
  // The mask depends on the flags as well as the level, so a caller has to pass the flags it
  // compressed with, or it will expect the wrong low bits.
  return level == 5 ? Normalise(pixel) : pixel | ColourMask(flags, level);
}

// Peak signal-to-noise ratio in dB over the three colour bytes of `count` pixels; the top byte is
// left out. If every colour byte is off by 1, error is 3 * count and the result is 10 *
// log10(65025), about 48.1.
double Psnr(const std::uint32_t* a, const std::uint32_t* b, std::size_t count) {
  double error = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
      error += d * d;
    }
  }
  // Equal pictures, and a count of 0, would otherwise divide by zero; 99 lies above every
  // threshold used here.
  if (error == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(count) * 3.0 / error);
}

// Only a pointer is handed on, so the packet must already hold the whole 16-byte header; short
// packets must not come through here.
FramePacketHeader HeaderOf(const std::vector<std::uint8_t>& packet) { return ReadPacketHeader(packet.data()); }

TEST(DeltaRoundTrip, DecoderFollowsTheSendersReference) {
  struct Case {
    std::int32_t width, height;
    DWORD level;
  };
  const Case cases[] = {{64, 48, 5}, {64, 48, 4}, {33, 17, 1}, {1, 7, 5}, {7, 2, 3}};
  for (const Case& c : cases) {
    Codec sender;
    Codec receiver;
    std::mt19937 random(c.width * 100 + c.height);
    Frame frame = testing::DesktopFrame(c.width, c.height, 30);
    Frame decoded(c.width, c.height);
    const std::size_t n = static_cast<std::size_t>(c.height >> 1) * c.width;
    std::vector<std::uint32_t> previous[2];
    for (int f = 0; f < 12; ++f) {
      for (int h = 0; h < 2; ++h) {
        const EncoderHalf& half = sender.state().encoderHalves[h];
        previous[h] = f == 0 ? std::vector<std::uint32_t>(n, 0xFFFFFFFFu)
                             : std::vector<std::uint32_t>(half.reference, half.reference + n);
      }
      Frame input = frame;
      ASSERT_EQ(sender.Compress(input, 0, c.level), ICERR_OK);
      ASSERT_EQ(HeaderOf(sender.packet()).firstKind, PAYLOAD_DELTA);
      ASSERT_EQ(receiver.Decompress(sender.packet(), decoded), ICERR_OK);
      for (int h = 0; h < 2; ++h) {
        const std::uint32_t* sent = sender.state().encoderHalves[h].reference;
        const std::uint32_t* kept = receiver.state().decoderHalves[h].reference;
        const std::uint32_t* shown = decoded.pixels.data() + h * n;
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(SameColour(sent[i], kept[i])) << "reference, frame " << f << " half " << h << " pixel " << i;
          // Only the follower of a leader that changed this frame may differ.
          const bool follower = ((n - i) & 1) == 1 && i > 0;
          const bool leaderChanged = follower && sent[i - 1] != previous[h][i - 1];
          if (!leaderChanged) {
            ASSERT_TRUE(SameColour(shown[i], sent[i])) << "frame " << f << " half " << h << " pixel " << i;
          }
        }
      }
      testing::Scribble(frame, 1 + c.width * c.height / 10, random);
    }
  }
}

// One frame is not enough, because the follower of a changed leader may be shown late. When the
// same picture comes again no leader changes, so every pixel must then be right. The height is
// even, so the check can cover the whole picture.
TEST(DeltaRoundTrip, AStillPictureSentTwiceArrivesAsCoded) {
  Frame picture = testing::DesktopFrame(48, 30, 31);
  for (std::size_t i = 0; i < picture.pixels.size(); i += 5) picture.pixels[i] &= 0xFFFFFF00u;  // blue 0
  for (DWORD level = 1; level <= 5; ++level) {
    Codec sender;
    Codec receiver;
    Frame decoded(48, 30);
    for (int f = 0; f < 2; ++f) {
      Frame input = picture;
      ASSERT_EQ(sender.Compress(input, 0, level), ICERR_OK);
      ASSERT_EQ(receiver.Decompress(sender.packet(), decoded), ICERR_OK);
    }
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      ASSERT_TRUE(SameColour(decoded.pixels[i], Coded(picture.pixels[i], 0, level))) << "level " << level << " pixel " << i;
    }
  }
}

// The first frame gives both ends a picture to start from, and the second differs so widely that
// both halves go JPEG. The same picture is then repeated until the lossy pixels have been replaced
// by exact ones.
TEST(AdaptiveRoundTrip, RowRefreshReplacesTheJpegPictureInTime) {
  constexpr std::int32_t kWidth = 64;
  constexpr std::int32_t kHeight = 160;  // 80 rows a half
  constexpr int kRows = kHeight / 2;
  // Four rows a frame cover 80 rows in 20 frames, and two frames of slack make the bound 22.
  constexpr int kBound = (kRows + 3) / 4 + 2;
  for (DWORD level : {1u, 4u, 5u}) {
    Codec sender;
    Codec receiver;
    Frame decoded(kWidth, kHeight);
    Frame first = testing::DesktopFrame(kWidth, kHeight, 32);
    ASSERT_EQ(sender.Compress(first, CODEC_ADAPTIVE, level), ICERR_OK);
    ASSERT_EQ(receiver.Decompress(sender.packet(), decoded), ICERR_OK);

    std::mt19937 random(33);
    Frame still = testing::RandomFrame(kWidth, kHeight, random);
    for (std::size_t i = 0; i < still.pixels.size(); i += 9) still.pixels[i] &= 0xFFFFFF00u;  // blue 0
    Frame input = still;
    ASSERT_EQ(sender.Compress(input, CODEC_ADAPTIVE, level), ICERR_OK);
    ASSERT_EQ(HeaderOf(sender.packet()).firstKind, PAYLOAD_JPEG);
    ASSERT_EQ(HeaderOf(sender.packet()).secondKind, PAYLOAD_JPEG);
    ASSERT_EQ(receiver.Decompress(sender.packet(), decoded), ICERR_OK);

    // A still picture stays delta from here on, and the refresh makes it exact.
    int exactAfter = -1;
    // Running four frames past the bound lets a late arrival report its frame number instead of
    // looking like a picture that never settles.
    for (int f = 1; f <= kBound + 4 && exactAfter < 0; ++f) {
      input = still;
      ASSERT_EQ(sender.Compress(input, CODEC_ADAPTIVE, level), ICERR_OK);
      ASSERT_EQ(HeaderOf(sender.packet()).firstKind, PAYLOAD_DELTA) << "level " << level << " frame " << f;
      ASSERT_EQ(HeaderOf(sender.packet()).secondKind, PAYLOAD_DELTA) << "level " << level << " frame " << f;
      ASSERT_EQ(receiver.Decompress(sender.packet(), decoded), ICERR_OK);
      bool exact = true;
      for (std::size_t i = 0; i < still.pixels.size() && exact; ++i) {
        exact = SameColour(decoded.pixels[i], Coded(still.pixels[i], CODEC_ADAPTIVE, level));
      }
      if (exact) exactAfter = f;
    }
    // This check is needed beside the next one: if the picture never became exact, -1 would pass
    // the upper bound.
    EXPECT_GT(exactAfter, 0) << "level " << level << ": the picture never became exact";
    EXPECT_LE(exactAfter, kBound) << "level " << level;
  }
}

// Decodes the same JPEG payloads with TurboJPEG and compares pixel by pixel, then compares with
// the input. The first comparison covers the decoder's row and channel order, the second the
// encoder's.
TEST(JpegRoundTrip, DecodedHalfIsTheJpegTheRightWayUp) {
  constexpr std::int32_t kWidth = 96;
  constexpr std::int32_t kHeight = 64;
  Frame picture(kWidth, kHeight);
  // Top and bottom, left and right, red and blue all differ.
  for (std::int32_t row = 0; row < kHeight; ++row) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      // The factors keep each channel inside its byte: red reaches 63 * 4 = 252, green 95 * 2 =
      // 190, and blue runs from 255 down to 3, so nothing spills into the next channel.
      picture.at(x, row) = std::uint32_t(row * 4) << 16 | std::uint32_t(x * 2) << 8 | std::uint32_t(255 - row * 4);
    }
  }
  Codec sender;
  Codec receiver;
  Frame decoded(kWidth, kHeight);
  Frame input = picture;
  ASSERT_EQ(sender.Compress(input, CODEC_FORCE_KEYFRAME, 4), ICERR_OK);
  const std::vector<std::uint8_t>& packet = sender.packet();
  ASSERT_EQ(HeaderOf(packet).firstKind, PAYLOAD_JPEG);
  ASSERT_EQ(receiver.Decompress(packet, decoded), ICERR_OK);

#ifdef _WIN32
  // The skip comes after the checks of kind and return code, so those still run on Windows.
  GTEST_SKIP() << "checked against TurboJPEG, which the Windows build does not carry";
#else
  const std::size_t n = std::size_t(kWidth) * (kHeight / 2);
  const FramePacketHeader header = HeaderOf(packet);
  // The second payload follows the first directly, with no padding, so its start depends on the
  // first length.
  const std::uint8_t* payloads[] = {packet.data() + 16, packet.data() + 16 + header.firstLength};
  const std::uint32_t lengths[] = {header.firstLength, header.secondLength};
  for (int h = 0; h < 2; ++h) {
    tjhandle decoder = tjInitDecompress();
    int w = 0, rows = 0, sub = 0, space = 0;
    ASSERT_EQ(tjDecompressHeader3(decoder, payloads[h], lengths[h], &w, &rows, &sub, &space), 0);
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(rows, kHeight / 2);
    // The JPEG shows the picture upright: its first row is the half's last in memory.
    std::vector<std::uint32_t> upright(n);
    // Flags 0 write the JPEG's first row first, and TJPF_BGRX gives the byte order of the frame's
    // words on a little-endian machine.
    ASSERT_EQ(tjDecompress2(decoder, payloads[h], lengths[h], reinterpret_cast<unsigned char*>(upright.data()), w,
                            w * 4, rows, TJPF_BGRX, 0),
              0);
    tjDestroy(decoder);
    for (std::int32_t row = 0; row < rows; ++row) {
      for (std::int32_t x = 0; x < w; ++x) {
        // Rows run the other way in the frame: JPEG row 0 is compared with row 31 of the half and
        // row 31 with row 0. h * n skips the first half.
        const std::uint32_t shown = decoded.pixels[h * n + std::size_t(rows - 1 - row) * w + x];
        ASSERT_TRUE(SameColour(shown, upright[std::size_t(row) * w + x])) << "half " << h << " row " << row;
      }
    }
    // Both decoders would agree on a JPEG that was coded upside down or with red and blue swapped;
    // only the input can show that. 30 dB is a root mean square error of about 8 a channel.
    EXPECT_GT(Psnr(decoded.pixels.data() + h * n, picture.pixels.data() + h * n, n), 30.0);
  }
#endif
}

TEST(JpegRoundTrip, CorpusKeyframesLookLikeTheirInput) {
  const char* scenes[] = {"terminal-lsR", "browser-scroll", "window-drag", "video-window"};
  int tried = 0;
  for (const char* name : scenes) {
    const auto scene = corpus::FindScene(name);
    if (!scene || !corpus::CanReadCompressedFrames()) continue;
    auto frames = corpus::ReadFrames(*scene, 1);
    if (frames.empty()) continue;
    ++tried;
    // Recordings are stored top row first, while the codec's frames here have the bottom row
    // first.
    corpus::FlipRows(frames[0], scene->width, scene->height);
    Frame picture(scene->width, scene->height);
    std::memcpy(picture.pixels.data(), frames[0].data(), picture.bytes());
    Codec sender;
    Codec receiver;
    Frame decoded(scene->width, scene->height);
    Frame input = picture;
    ASSERT_EQ(sender.Compress(input, CODEC_FORCE_KEYFRAME, 4), ICERR_OK);
    ASSERT_EQ(receiver.Decompress(sender.packet(), decoded), ICERR_OK);
    // An odd last row is never coded, so it is kept out of the measure.
    const std::size_t coded = std::size_t(scene->height & ~1) * scene->width;
    const double psnr = Psnr(decoded.pixels.data(), picture.pixels.data(), coded);
    std::printf("%-16s level 4 keyframe: %7zu bytes, PSNR %.2f dB\n", name, sender.packet().size(), psnr);
    // The floor is loose, as it has to hold for real screens with sharp text: 20 dB is a root mean
    // square error of 25.5 a channel.
    EXPECT_GE(psnr, 20.0) << name;
  }
  // A missing scene is passed over, and the test is skipped only when none could be read.
  if (tried == 0) GTEST_SKIP() << "shared corpus not found (../shared/corpus)";
}

// Noise goes into one half of a settled picture, so that half goes JPEG while the other stays
// delta. Both arrangements are run, because the second payload's position depends on the first.
TEST(MixedPackets, EachHalfDecodesByItsOwnKind) {
  constexpr std::int32_t kWidth = 64;
  constexpr std::int32_t kHeight = 256;
  const std::size_t n = kWidth * kHeight / 2;
  for (int jpegHalf = 0; jpegHalf < 2; ++jpegHalf) {
    Codec sender;
    Codec receiver;
    Frame decoded(kWidth, kHeight);
    Frame frame = testing::DesktopFrame(kWidth, kHeight, 34);
    Frame input = frame;
    // Settle on a still picture first (the second frame resends the pair
    // followers), then a first adaptive frame, which is always delta.
    for (DWORD flags : {DWORD{0}, DWORD{0}, DWORD{CODEC_ADAPTIVE}}) {
      input = frame;
      ASSERT_EQ(sender.Compress(input, flags, 4), ICERR_OK);
      ASSERT_EQ(receiver.Decompress(sender.packet(), decoded), ICERR_OK);
    }
    std::mt19937 random(35);
    for (std::size_t i = 0; i < n; ++i) frame.pixels[jpegHalf * n + i] = random() & 0x00FFFFFFu;
    input = frame;
    ASSERT_EQ(sender.Compress(input, CODEC_ADAPTIVE, 4), ICERR_OK);
    const FramePacketHeader header = HeaderOf(sender.packet());
    ASSERT_EQ(jpegHalf == 0 ? header.firstKind : header.secondKind, PAYLOAD_JPEG);
    ASSERT_EQ(jpegHalf == 0 ? header.secondKind : header.firstKind, PAYLOAD_DELTA);
    ASSERT_EQ(receiver.Decompress(sender.packet(), decoded), ICERR_OK);
    // The JPEG half equals the decoder's reference; the delta half shows the
    // sender's reference outside freshly refreshed rows.
    const std::uint32_t* kept = receiver.state().decoderHalves[jpegHalf].reference;
    // Here a JPEG half replaces the decoder's reference; in whole-frame mode the reference is left
    // as it was.
    EXPECT_EQ(std::memcmp(kept, decoded.pixels.data() + jpegHalf * n, n * 4), 0);
    const int deltaHalf = 1 - jpegHalf;
    const std::uint32_t* sent = sender.state().encoderHalves[deltaHalf].reference;
    int differing = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Stored words have blue 0 raised to 1, so a 0 in the reference is a cleared word and no
      // colour to compare with.
      differing += !SameColour(decoded.pixels[deltaHalf * n + i], sent[i]) && sent[i] != 0;
    }
    EXPECT_EQ(differing, 0);
  }
}

// One codec pair is kept through all sizes, so buffers from the previous size are still there when
// the next one comes. The repeated 16x9 covers the case without a change, and two frames a size
// let the pair followers arrive.
TEST(Geometry, OddHeightLeavesTheLastOutputRowAndSizeChangesResetBothEnds) {
  Codec sender;
  Codec receiver;
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{16, 9}, {16, 9}, {24, 9}, {24, 10}, {9, 16}};
  for (const auto& [width, height] : sizes) {
    Frame picture = testing::DesktopFrame(width, height, 36);
    Frame decoded(width, height, 0x0BADBEEFu);
    for (int f = 0; f < 2; ++f) {
      Frame input = picture;
      ASSERT_EQ(sender.Compress(input, 0, 5), ICERR_OK);
      BITMAPINFOHEADER inputHeader = testing::FrameHeader(width, height, std::uint32_t(sender.packet().size()));
      BITMAPINFOHEADER outputHeader = testing::FrameHeader(width, height, 4321);
      ICDECOMPRESS params{};
      params.lpbiInput = &inputHeader;
      params.lpInput = const_cast<std::uint8_t*>(sender.packet().data());
      params.lpbiOutput = &outputHeader;
      params.lpOutput = decoded.pixels.data();
      // The message is sent directly, not through the harness, so that the test owns the output
      // header and can see that its biSizeImage of 4321 is left alone.
      ASSERT_EQ(HandleDriverMessage(receiver.state(), ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&params), 0), ICERR_OK);
      EXPECT_EQ(outputHeader.biSizeImage, 4321u);
    }
    const std::size_t coded = std::size_t(height & ~1) * width;
    for (std::size_t i = 0; i < coded; ++i) {
      ASSERT_TRUE(SameColour(decoded.pixels[i], Normalise(picture.pixels[i]))) << width << "x" << height << " " << i;
    }
    // With 16x9 the coded part is 8 * 16 = 128 pixels, and the last 16 must still hold the fill
    // value.
    for (std::size_t i = coded; i < decoded.pixels.size(); ++i) EXPECT_EQ(decoded.pixels[i], 0x0BADBEEFu);
  }
}

TEST(WholeFrameRoundTrip, PayloadsDecodeWithTheWholeFrameFlag) {
  constexpr std::int32_t kWidth = 40;
  constexpr std::int32_t kHeight = 30;
  Codec sender;
  Codec receiver;
  Frame decoded(kWidth, kHeight);
  std::mt19937 random(37);
  Frame frame(kWidth, kHeight);
  for (std::int32_t row = 0; row < kHeight; ++row) {
    for (std::int32_t x = 0; x < kWidth; ++x) frame.at(x, row) = std::uint32_t(row * 6) << 16 | std::uint32_t(x * 5) << 8 | 0x40;
  }
  // Delta, delta, JPEG, then delta again: the JPEG is shown but both ends
  // keep their reference from before it.
  const DWORD flags[] = {0, 0, CODEC_FORCE_KEYFRAME, 0, 0};
  for (DWORD extra : flags) {
    Frame input = frame;
    ASSERT_EQ(sender.Compress(input, CODEC_WHOLE_FRAME | extra, 5), ICERR_OK);
    ASSERT_EQ(receiver.Decompress(sender.packet(), decoded, CODEC_WHOLE_FRAME), ICERR_OK);
    if (extra == 0) {
      // In whole-frame mode the first half's state holds the entire picture, so the loop runs over
      // all 1200 pixels.
      const std::uint32_t* sent = sender.state().encoderHalves[0].reference;
      const std::uint32_t* kept = receiver.state().decoderHalves[0].reference;
      for (std::size_t i = 0; i < frame.pixels.size(); ++i) ASSERT_TRUE(SameColour(sent[i], kept[i])) << i;
    } else {
      // The references do not follow a keyframe, so here only the picture shown can be checked,
      // and only as a lossy one.
      EXPECT_GT(Psnr(decoded.pixels.data(), frame.pixels.data(), frame.pixels.size()), 25.0);
    }
    // The XOR flips one bit in each channel, so the chosen pixel always differs from the frame
    // before, even if it is picked twice.
    frame.pixels[random() % frame.pixels.size()] ^= 0x00202020u;
  }
  // A payload that is neither a JPEG nor a FastLZ block is refused.
  const std::vector<std::uint8_t> junk = {0x80, 1, 2, 3};
  // A FastLZ block keeps its level in the top three bits of its first byte: 0x80 >> 5 is 4,
  // neither level 1 (0) nor level 2 (1). A JPEG would start with 0xFF.
  EXPECT_EQ(receiver.Decompress(junk, decoded, CODEC_WHOLE_FRAME), ICERR_BADFORMAT);
}

// Malformed packets against a decoder that already holds a picture.
class MalformedPackets : public ::testing::Test {
 protected:
  static constexpr std::int32_t kWidth = 32;
  static constexpr std::int32_t kHeight = 16;
  static constexpr std::size_t kHalf = kWidth * kHeight / 2;

  // Only `good` is decoded, so each test starts with that picture in the receiver. `jpeg` is made
  // from the same picture and kept for the tests to damage. Both are copies, since the next
  // Compress replaces the sender's packet.
  void SetUp() override {
    Frame picture = testing::DesktopFrame(kWidth, kHeight, 39);
    ASSERT_EQ(sender.Compress(picture, 0, 4), ICERR_OK);
    good = sender.packet();
    ASSERT_EQ(receiver.Decompress(good, decoded), ICERR_OK);
    ASSERT_EQ(sender.Compress(picture, CODEC_FORCE_KEYFRAME, 4), ICERR_OK);
    jpeg = sender.packet();
  }

  struct Snapshot {
    std::vector<std::uint32_t> output, reference0, reference1;
  };
  Snapshot Take() {
    return {decoded.pixels,
            {receiver.state().decoderHalves[0].reference, receiver.state().decoderHalves[0].reference + kHalf},
            {receiver.state().decoderHalves[1].reference, receiver.state().decoderHalves[1].reference + kHalf}};
  }
  // Compares values in both the output and the reference, so a half rewritten with the same pixels
  // also counts as untouched.
  bool HalfUntouched(const Snapshot& before, int h) {
    const Snapshot now = Take();
    const auto& ref = h == 0 ? before.reference0 : before.reference1;
    const auto& nowRef = h == 0 ? now.reference0 : now.reference1;
    return ref == nowRef && std::equal(before.output.begin() + h * kHalf, before.output.begin() + (h + 1) * kHalf,
                                       now.output.begin() + h * kHalf);
  }

  // Takes the packet by value, so `good` and `jpeg` stay intact for later cases. The fields run
  // first length, first kind, second length, second kind, with kind 0 for delta and 1 for JPEG.
  static std::vector<std::uint8_t> WithHeader(std::vector<std::uint8_t> packet, FramePacketHeader header) {
    WritePacketHeader(header, packet.data());
    return packet;
  }

  Codec sender;
  Codec receiver;
  Frame decoded{kWidth, kHeight};
  std::vector<std::uint8_t> good;
  std::vector<std::uint8_t> jpeg;
};

TEST_F(MalformedPackets, PacketsThatDoNotFitAreRefusedWholly) {
  const FramePacketHeader header = HeaderOf(good);
  // The large lengths are there for 32-bit overflow: 0xFFFFFFF0 + 0x20 wraps to 0x10, which would
  // seem to fit. Both halves must stay untouched, so the lengths have to be checked before either
  // is decoded.
  const std::vector<std::vector<std::uint8_t>> packets = {
      std::vector<std::uint8_t>(good.begin(), good.begin() + 15),
      std::vector<std::uint8_t>(good.begin(), good.end() - 1),
      WithHeader(good, {header.firstLength + 1, 0, header.secondLength, 0}),
      WithHeader(good, {0xFFFFFFF0u, 0, 0x20, 0}),
      WithHeader(good, {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0}),
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Snapshot before = Take();
    EXPECT_EQ(receiver.Decompress(packets[i], decoded), ICERR_BADFORMAT) << i;
    EXPECT_TRUE(HalfUntouched(before, 0)) << i;
    EXPECT_TRUE(HalfUntouched(before, 1)) << i;
  }
}

TEST_F(MalformedPackets, ABrokenHalfIsLeftAloneAndReported) {
  const FramePacketHeader header = HeaderOf(good);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> packet;
    int brokenHalf;
  };
  std::vector<Case> cases;
  {
    // A match reaching before the block's start in the second half.
    std::vector<std::uint8_t> p = good;
    p[16 + header.firstLength] = 0x00;
    // The low five bits of 0x3F and the byte 0xFF give a distance of at least 31 * 256 + 255 =
    // 8191, when only one byte has been written.
    p[16 + header.firstLength + 2] = 0x3F;  // after a one-byte run: match length 3, distance far back
    p[16 + header.firstLength + 3] = 0xFF;
    cases.push_back({"far match before start", p, 1});
  }
  {
    std::vector<std::uint8_t> p = good;
    p[16] = 0x1F;  // a 32-byte literal run longer than the block
    p.resize(16 + 4 + header.secondLength);
    // The second payload moves up to byte 20, behind a first one of 4 bytes. It is copied from
    // `good` because the resize may have cut it off in p.
    std::memcpy(p.data() + 20, good.data() + 16 + header.firstLength, header.secondLength);
    cases.push_back({"literal run past the block", WithHeader(p, {4, 0, header.secondLength, 0}), 0});
  }
  {
    const FramePacketHeader jh = HeaderOf(jpeg);
    std::vector<std::uint8_t> p = jpeg;
    // The header and both lengths stay valid, so the damage can be noticed only while the JPEG is
    // being decoded.
    for (std::size_t i = 16 + jh.firstLength / 2; i < 16 + jh.firstLength; ++i) p[i] = 0x5A;
    cases.push_back({"corrupt JPEG", p, 0});
  }
  {
    const FramePacketHeader jh = HeaderOf(jpeg);
    std::vector<std::uint8_t> p(jpeg.begin(), jpeg.begin() + 16 + jh.firstLength + 40);
    // The second length is set to the 40 bytes that are left, so the packet passes the length
    // check and the JPEG itself is what ends early.
    cases.push_back({"JPEG cut short", WithHeader(p, {jh.firstLength, 1, 40, 1}), 1});
  }
  {
    std::vector<std::uint8_t> p(good.begin(), good.begin() + 16 + header.firstLength);
    cases.push_back({"empty delta payload", WithHeader(p, {header.firstLength, 0, 0, 0}), 1});
  }
  for (const Case& c : cases) {
    // The cases share one receiver and the intact half may be updated each time, so every case
    // needs a fresh snapshot.
    const Snapshot before = Take();
    EXPECT_EQ(receiver.Decompress(c.packet, decoded), ICERR_BADFORMAT) << c.what;
    EXPECT_TRUE(HalfUntouched(before, c.brokenHalf)) << c.what;
  }
}

TEST_F(MalformedPackets, AStreamEndingEarlyReadsNoLeftoverBytes) {
  // Exactly n bytes, but a pair literal first, so the last two entries lie
  // past the stream, where the previous frame's stream still was.
  std::vector<std::uint8_t> stream(kHalf, 0);
  // These four bytes belong to one pair and the 252 zeros to one pixel each, so the stream ends
  // after 254 of the 256 pixels.
  stream[0] = 0x41;
  stream[1] = 0x42;
  stream[2] = 0x43;
  stream[3] = 0x44;
  // FastLZ can make short or dense input slightly longer and wants at least 66 bytes of output
  // space; 512 bytes for 256 leave room.
  std::vector<std::uint8_t> block(kHalf * 2);
  block.resize(static_cast<std::size_t>(Fastlz2Compress(stream.data(), int(kHalf), block.data())));
  const FramePacketHeader header = HeaderOf(good);
  std::vector<std::uint8_t> packet(good.begin(), good.begin() + 16 + header.firstLength);
  packet.insert(packet.end(), block.begin(), block.end());
  packet = WithHeader(packet, {header.firstLength, 0, std::uint32_t(block.size()), 0});

  const Snapshot before = Take();
  // A stream that ends early is not an error, unlike a block that cannot be unpacked.
  EXPECT_EQ(receiver.Decompress(packet, decoded), ICERR_OK);
  // The missing entries read as unchanged pixels: shown from, and not written
  // into, the reference.
  for (std::size_t i = kHalf - 2; i < kHalf; ++i) {
    EXPECT_EQ(decoded.pixels[kHalf + i], before.reference1[i]) << i;
    EXPECT_EQ(receiver.state().decoderHalves[1].reference[i], before.reference1[i]) << i;
  }
}

TEST_F(MalformedPackets, AnUnknownKindSkipsItsHalf) {
  const FramePacketHeader header = HeaderOf(good);
  for (int h = 0; h < 2; ++h) {
    FramePacketHeader odd = header;
    (h == 0 ? odd.firstKind : odd.secondKind) = 3;  // 2 is PAYLOAD_EXACT
    Frame picture = testing::DesktopFrame(kWidth, kHeight, 40);
    // The receiver already shows this picture, so decoding it again would leave the same pixels.
    // The fill makes the half that is decoded visibly change, and it has to come before the
    // snapshot.
    std::fill(decoded.pixels.begin(), decoded.pixels.end(), 0x12345678u);
    const Snapshot before = Take();
    // An unknown kind is passed over without an error, and the other half must still be decoded,
    // whichever comes first.
    EXPECT_EQ(receiver.Decompress(WithHeader(good, odd), decoded), ICERR_OK);
    EXPECT_TRUE(HalfUntouched(before, h));
    EXPECT_FALSE(HalfUntouched(before, 1 - h));
  }
}

}  // namespace
}  // namespace deskcodec
