// Compression: the colour mask, the keyframe decision, the row refresh, the
// packet or bare payload written, and the frames refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "driver/driver_entry.h"
#include "encoder/colour_mask.h"
#include "encoder/compress_frame.h"
#include "format/fastlz2.h"
#include "format/frame_packet.h"
#include "platform/fault_injection.h"
#include "platform/system.h"
#include "platform/test_seams.h"
#include "support/codec_harness.h"

namespace deskcodec {
namespace {

using testing::Codec;
using testing::Frame;

// ICM_COMPRESS with the host's own structure, which the codec writes back to.
LRESULT SendCompress(CodecState& state, ICCOMPRESS* params) {
  // The structure goes in the first message parameter as an address. A null pointer becomes 0,
  // which the refusal test uses.
  return HandleDriverMessage(state, ICM_COMPRESS, reinterpret_cast<LPARAM>(params), 0);
}

TEST(ColourMask, FollowsTheLevelTable) {
  struct Case {
    DWORD level;
    std::uint32_t plain;
  };
  // The mask holds the low bits to be set in each colour byte, so small differences vanish. At
  // level 1, 0x123456 | 0x0F0F0F gives 0x1F3F5F. The top byte is never touched, and levels 4 and 5
  // share a mask.
  const Case cases[] = {{1, 0x0F0F0F}, {2, 0x070707}, {3, 0x030303}, {4, 0x010101}, {5, 0x010101}};
  for (const Case& c : cases) {
    EXPECT_EQ(ColourMask(0, c.level), c.plain) << c.level;
    // Adaptive mode uses the finest mask whatever the level, while the keyframe and grey flags
    // leave the table's choice alone.
    EXPECT_EQ(ColourMask(CODEC_ADAPTIVE, c.level), 0x010101u) << c.level;
    EXPECT_EQ(ColourMask(CODEC_FORCE_KEYFRAME | CODEC_GRAYSCALE, c.level), c.plain) << c.level;
  }
}

// Prepares an open codec whose encoder holds buffers for `frame` in split
// mode, with both halves' references equal to the masked input and past
// their first adaptive frame, so that the next frame's change count is
// exactly the number of pixels changed.
class EncoderState : public ::testing::Test {
 protected:
  void Prime(Frame& frame, DWORD level) {
    for (EncoderHalf& half : codec.state().encoderHalves) half.refreshRemaining = 0;
    ASSERT_EQ(codec.Compress(frame, 0, level), ICERR_OK);
    const std::uint32_t mask = ColourMask(CODEC_ADAPTIVE, level);
    const std::size_t n = frame.pixels.size() / 2;
    for (int h = 0; h < 2; ++h) {
      EncoderHalf& half = codec.state().encoderHalves[h];
      for (std::size_t i = 0; i < n; ++i) half.reference[i] = frame.pixels[h * n + i] | mask;
      half.firstFrameSeen = true;
      half.refreshRemaining = 0;
    }
  }
  Codec codec;
};

TEST_F(EncoderState, JpegOnlyWhenMoreThanAnEighthOfTheHalfChanged) {
  // 64 x 32 pixels a half: an eighth of them is 256.
  for (int changed : {256, 257}) {
    Frame frame = testing::DesktopFrame(64, 64, 11);
    Prime(frame, 4);
    // Steps of 7 reach at most pixel 1792, so all changes are distinct and stay in the first half.
    // The flipped bit lies outside the mask, so each one counts.
    for (int i = 0; i < changed; ++i) frame.pixels[static_cast<std::size_t>(i) * 7] ^= 0x00800000u;
    ASSERT_EQ(codec.Compress(frame, CODEC_ADAPTIVE, 4), ICERR_OK);
    const FramePacketHeader header = ReadPacketHeader(codec.packet().data());
    EXPECT_EQ(header.firstKind, changed > 256 ? PAYLOAD_JPEG : PAYLOAD_DELTA) << changed;
    EXPECT_EQ(header.secondKind, PAYLOAD_DELTA) << changed;
    // A JPEG decided by the count starts the refresh list afresh.
    if (changed > 256) {
      // All 32 rows of the half are still listed: the JPEG frame itself clears none, whereas a
      // delta frame that starts a list takes four off at once.
      EXPECT_EQ(codec.state().encoderHalves[0].refreshRemaining, 32);
    }
  }
}

TEST_F(EncoderState, FirstAdaptiveFrameIsDeltaAndStartsTheRefresh) {
  Frame frame = testing::DesktopFrame(32, 40, 12);
  ASSERT_EQ(codec.Compress(frame, CODEC_ADAPTIVE, 4), ICERR_OK);
  const FramePacketHeader header = ReadPacketHeader(codec.packet().data());
  EXPECT_EQ(header.firstKind, PAYLOAD_DELTA);
  EXPECT_EQ(header.secondKind, PAYLOAD_DELTA);
  for (const EncoderHalf& half : codec.state().encoderHalves) {
    EXPECT_TRUE(half.firstFrameSeen);
    EXPECT_EQ(half.refreshRemaining, 20 - 4);
    int clearedRows = 0;
    for (int row = 0; row < 20; ++row) {
      const std::uint32_t* words = half.reference + row * 32;
      clearedRows += std::all_of(words, words + 32, [](std::uint32_t w) { return w == 0; });
    }
    EXPECT_EQ(clearedRows, 4);
  }
}

TEST_F(EncoderState, ForcedKeyframeUpdatesTheReferenceButNotTheList) {
  for (DWORD flags : {DWORD{CODEC_FORCE_KEYFRAME}, DWORD{CODEC_FORCE_KEYFRAME | CODEC_ADAPTIVE}}) {
    Frame frame = testing::DesktopFrame(64, 64, 13);
    Prime(frame, 3);
    EncoderHalf& listed = codec.state().encoderHalves[0];
    for (int i = 0; i < 5; ++i) listed.refreshRows[i] = i;
    listed.refreshRemaining = 5;
    for (int i = 0; i < 100; ++i) frame.pixels[i] = 0x00FEFEFEu - i;  // first half: a low count
    ASSERT_EQ(codec.Compress(frame, flags, 3), ICERR_OK);
    const FramePacketHeader header = ReadPacketHeader(codec.packet().data());
    EXPECT_EQ(header.firstKind, PAYLOAD_JPEG);
    EXPECT_EQ(header.secondKind, PAYLOAD_JPEG);
    const std::uint32_t mask = ColourMask(flags, 3);
    const EncoderHalf& first = codec.state().encoderHalves[0];
    for (std::size_t i = 0; i < frame.pixels.size() / 2; ++i) {
      ASSERT_EQ(first.reference[i], frame.pixels[i] | mask) << i;
    }
    EXPECT_EQ(first.refreshRemaining, 5);
  }
}

TEST(RowRefresh, ClearsEveryRowOnceAtMostFourAFrame) {
  for (int rows : {3, 13}) {
    Codec codec;
    Frame frame = testing::DesktopFrame(16, rows * 2, 14);
    std::multiset<int> cleared;
    for (int f = 0; f < rows; ++f) {
      const bool drained = f > 0 && codec.state().encoderHalves[1].refreshRemaining == 0;
      ASSERT_EQ(codec.Compress(frame, f == 0 ? CODEC_ADAPTIVE : 0, 4), ICERR_OK);
      const EncoderHalf& half = codec.state().encoderHalves[1];
      int thisFrame = 0;
      for (int row = 0; row < rows; ++row) {
        const std::uint32_t* words = half.reference + row * 16;
        if (std::all_of(words, words + 16, [](std::uint32_t w) { return w == 0; })) {
          cleared.insert(row);
          ++thisFrame;
        }
      }
      EXPECT_LE(thisFrame, 4);
      if (drained) {
        EXPECT_EQ(thisFrame, 0) << "a drained list cleared a row";
      }
    }
    EXPECT_EQ(cleared.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(std::set<int>(cleared.begin(), cleared.end()).size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(codec.state().encoderHalves[1].refreshRemaining, 0);
  }
}

TEST(WholeFrame, ReducesTheLevelInTheCallersStructureEachCall) {
  Codec codec;
  Frame frame = testing::DesktopFrame(16, 16, 15);
  std::vector<std::uint8_t> out(testing::OutputCapacity(16, 16, true));
  BITMAPINFOHEADER input = testing::FrameHeader(16, 16);
  BITMAPINFOHEADER output = testing::FrameHeader(16, 16);
  ICCOMPRESS params = testing::CompressParams(input, frame.pixels.data(), output, out.data(), CODEC_WHOLE_FRAME, 5);
  // The same structure is sent each time, so every call starts from the level the last one wrote
  // back: 5 becomes 3, then 2, then 1, where it stays. This matches (level + 1) / 2 rounded down.
  for (DWORD expected : {3u, 2u, 1u, 1u}) {
    ASSERT_EQ(SendCompress(codec.state(), &params), ICERR_OK);
    EXPECT_EQ(params.dwQuality, expected);
  }
  // Levels outside 1 to 5 are clamped first.
  const std::pair<DWORD, DWORD> clamped[] = {{0, 1}, {2, 1}, {4, 2}, {6, 3}, {ICQUALITY_DEFAULT, 3}};
  for (const auto& [given, used] : clamped) {
    params.dwQuality = given;
    ASSERT_EQ(SendCompress(codec.state(), &params), ICERR_OK);
    EXPECT_EQ(params.dwQuality, used) << given;
  }
}

TEST(WholeFrame, WritesTheBarePayloadAndKeepsTheReferenceOverJpeg) {
  Codec codec;
  Frame frame = testing::DesktopFrame(64, 48, 16);
  ASSERT_EQ(codec.Compress(frame, CODEC_WHOLE_FRAME, 4), ICERR_OK);
  const std::vector<std::uint8_t> delta = codec.packet();
  ASSERT_FALSE(delta.empty());
  EXPECT_LT(delta[0], 0x20);  // a FastLZ block, first byte's top bits 000
    std::vector<std::uint8_t> stream(64 * 48 * 4);
  EXPECT_GT(Fastlz2Decompress(delta.data(), static_cast<int>(delta.size()), stream.data(),
                              static_cast<int>(stream.size())),
            0);

  const EncoderHalf& half = codec.state().encoderHalves[0];
  const std::vector<std::uint32_t> before(half.reference, half.reference + frame.pixels.size());
  Frame other = testing::DesktopFrame(64, 48, 17);
  ASSERT_EQ(codec.Compress(other, CODEC_WHOLE_FRAME | CODEC_FORCE_KEYFRAME, 4), ICERR_OK);
  EXPECT_EQ(codec.packet()[0], 0xFF);
  EXPECT_EQ(codec.packet()[1], 0xD8);
  EXPECT_EQ(std::vector<std::uint32_t>(half.reference, half.reference + frame.pixels.size()), before);
}

TEST(SplitMode, PacketHoldsHeaderThenBothPayloads) {
  Codec codec;
  Frame frame = testing::DesktopFrame(40, 30, 18);
  for (DWORD flags : {DWORD{0}, DWORD{CODEC_FORCE_KEYFRAME}}) {
    ASSERT_EQ(codec.Compress(frame, flags, 4), ICERR_OK);
    const std::vector<std::uint8_t>& packet = codec.packet();
    const FramePacketHeader header = ReadPacketHeader(packet.data());
    ASSERT_EQ(packet.size(), 16u + header.firstLength + header.secondLength);
    EXPECT_EQ(std::memcmp(packet.data() + 16, codec.state().encoderHalves[0].payload, header.firstLength), 0);
    EXPECT_EQ(std::memcmp(packet.data() + 16 + header.firstLength, codec.state().encoderHalves[1].payload,
                          header.secondLength),
              0);
  }
}

TEST(SplitMode, OddHeightLeavesTheLastRowAlone) {
  Codec codec;
  Frame frame = testing::DesktopFrame(8, 5, 19);
  for (std::int32_t x = 0; x < 8; ++x) frame.at(x, 4) = 0x11223344u + x;
  const std::vector<std::uint32_t> lastRow(frame.pixels.end() - 8, frame.pixels.end());
  ASSERT_EQ(codec.Compress(frame, CODEC_GRAYSCALE, 4), ICERR_OK);
  EXPECT_EQ(codec.state().encoderAllocatedBytes, 64);
  EXPECT_EQ(std::vector<std::uint32_t>(frame.pixels.end() - 8, frame.pixels.end()), lastRow);
  // Every other pixel became grey, its fourth byte kept.
  const Frame original = testing::DesktopFrame(8, 5, 19);
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint32_t p = original.pixels[i];
    const std::uint32_t grey = (((p & 0xFF) + 2 * ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) >> 2);
    EXPECT_EQ(frame.pixels[i], (p & 0xFF000000u) | grey * 0x010101u) << i;
  }
}

TEST(SplitMode, LeavesTheHostsKeyframeFlagAndChunkIdAlone) {
  Codec codec;
  Frame frame = testing::DesktopFrame(16, 16, 20);
  std::vector<std::uint8_t> out(testing::OutputCapacity(16, 16, false));
  BITMAPINFOHEADER input = testing::FrameHeader(16, 16);
  BITMAPINFOHEADER output = testing::FrameHeader(16, 16);
  // Mixed bit patterns, so that setting, clearing or overwriting either value would show.
  DWORD ckid = 0xA5A5A5A5u;
  DWORD frameFlags = 0x5A5A5A5Au;
  ICCOMPRESS params = testing::CompressParams(input, frame.pixels.data(), output, out.data(), CODEC_FORCE_KEYFRAME | 1u, 4);
  params.lpckid = &ckid;
  params.lpdwFlags = &frameFlags;
  ASSERT_EQ(SendCompress(codec.state(), &params), ICERR_OK);
  EXPECT_EQ(ckid, 0xA5A5A5A5u);
  EXPECT_EQ(frameFlags, 0x5A5A5A5Au);
  // Split mode does not write the level back; whole-frame mode would have turned 4 into 2.
  EXPECT_EQ(params.dwQuality, 4u);
}

TEST(SplitMode, SteadyFramesAllocateNothing) {
  Codec codec;
  std::mt19937 random(21);
  Frame frame = testing::DesktopFrame(64, 32, 22);
  ASSERT_EQ(codec.Compress(frame, CODEC_ADAPTIVE, 4), ICERR_OK);
  // Counted after the first frame, which makes the buffers. The frames after it have the same
  // shape and must reuse them.
  const std::uint64_t allocations = platform::BufferAllocationCount();
  for (int f = 0; f < 5; ++f) {
    testing::Scribble(frame, 20, random);
    ASSERT_EQ(codec.Compress(frame, CODEC_ADAPTIVE, 4), ICERR_OK);
  }
  EXPECT_EQ(platform::BufferAllocationCount(), allocations);
}

TEST(SplitMode, AJpegThatDoesNotFitGoesAsDelta) {
  Codec codec;
  // Each half is a single row of two pixels, 8 bytes in all, which is less than a JPEG's headers
  // need.
  Frame frame = testing::DesktopFrame(2, 2, 23);
  ASSERT_EQ(codec.Compress(frame, CODEC_FORCE_KEYFRAME, 4), ICERR_OK);
  const FramePacketHeader header = ReadPacketHeader(codec.packet().data());
  EXPECT_EQ(header.firstKind, PAYLOAD_DELTA);
  EXPECT_EQ(header.secondKind, PAYLOAD_DELTA);
  EXPECT_LE(header.firstLength, 8u);
}

TEST(SplitMode, ImagingFailuresFallBackToDelta) {
  for (platform::FaultSite site : {platform::FaultSite::Stream, platform::FaultSite::JpegEncode}) {
    Codec codec;
    Frame frame = testing::DesktopFrame(64, 32, 24);
    // Set after the codec is open, so that only the frame's own imaging work fails. The call must
    // still report success, with both halves sent as delta.
    platform::FailAlways(site);
    ASSERT_EQ(codec.Compress(frame, CODEC_FORCE_KEYFRAME, 4), ICERR_OK);
    platform::DisarmAllFaults();
    const FramePacketHeader header = ReadPacketHeader(codec.packet().data());
    EXPECT_EQ(header.firstKind, PAYLOAD_DELTA);
    EXPECT_EQ(header.secondKind, PAYLOAD_DELTA);
  }
}

TEST(SplitMode, AWorkerThatCannotStartStillGivesTheSamePacket) {
  Codec threaded;
  Codec inline_;
  std::mt19937 random(25);
  Frame frame = testing::DesktopFrame(48, 36, 26);
  for (int f = 0; f < 4; ++f) {
    for (int h = 0; h < 2; ++h) {
      // The random state decides the order in which rows are refreshed. Without equal states the
      // two codecs would clear different rows and their later packets would differ for that reason
      // alone.
      inline_.state().encoderHalves[h].randomState = threaded.state().encoderHalves[h].randomState;
    }
    // Each codec gets its own copy, since compressing may alter the pixels it is given.
    Frame a = frame;
    Frame b = frame;
    ASSERT_EQ(threaded.Compress(a, CODEC_ADAPTIVE, 4), ICERR_OK);
    // Armed for the second codec only, and disarmed before the next round lets the first one start
    // its worker.
    platform::FailAlways(platform::FaultSite::ThreadStart);
    ASSERT_EQ(inline_.Compress(b, CODEC_ADAPTIVE, 4), ICERR_OK);
    platform::DisarmAllFaults();
    EXPECT_EQ(threaded.packet(), inline_.packet()) << "frame " << f;
    testing::Scribble(frame, 30, random);
  }
}

TEST(Refusals, BadFramesAreRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    void (*spoil)(BITMAPINFOHEADER&);
    DWORD flags;
  };
  // The size cases count four bytes a pixel: 40000 x 40000 needs 6,400,000,000, and 65536 x 8192
  // needs 2,147,483,648, one more than a signed 32-bit size can hold.
  const Case cases[] = {
      {"24 bits a pixel", [](BITMAPINFOHEADER& h) { h.biBitCount = 24; }, 0},
      {"compressed input", [](BITMAPINFOHEADER& h) { h.biCompression = 3; }, 0},
      {"top-down rows", [](BITMAPINFOHEADER& h) { h.biHeight = -h.biHeight; }, 0},
      {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, 0},
      {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -8; }, 0},
      {"one row in split mode", [](BITMAPINFOHEADER& h) { h.biHeight = 1; }, 0},
      {"zero rows whole", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }, CODEC_WHOLE_FRAME},
      {"size past 32 bits", [](BITMAPINFOHEADER& h) { h.biWidth = 40000; h.biHeight = 40000; }, 0},
      {"size past 32 bits whole", [](BITMAPINFOHEADER& h) { h.biWidth = 65536; h.biHeight = 8192; }, CODEC_WHOLE_FRAME},
  };
  Codec codec;
  Frame frame = testing::DesktopFrame(8, 4, 27);
  // A good frame first, so that the codec holds buffers which a refused frame might wrongly
  // release or resize.
  ASSERT_EQ(codec.Compress(frame, 0, 4), ICERR_OK);
  const std::int32_t held = codec.state().encoderAllocatedBytes;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(256, 0xCD);
    BITMAPINFOHEADER input = testing::FrameHeader(8, 4);
    // An unlikely size is planted here, because a successful call may replace it.
    BITMAPINFOHEADER output = testing::FrameHeader(8, 4, 777);
    c.spoil(input);
    // Level 5 would come back as 3 in whole-frame mode, so finding it unchanged shows that the
    // refusal comes before the level is reduced.
    ICCOMPRESS params = testing::CompressParams(input, frame.pixels.data(), output, out.data(), c.flags, 5);
    EXPECT_EQ(SendCompress(codec.state(), &params), ICERR_BADFORMAT) << c.what;
    EXPECT_EQ(out, std::vector<std::uint8_t>(256, 0xCD)) << c.what;
    EXPECT_EQ(output.biSizeImage, 777u) << c.what;
    EXPECT_EQ(params.dwQuality, 5u) << c.what;
    EXPECT_EQ(codec.state().encoderAllocatedBytes, held) << c.what;
  }
  // A missing structure and one without any pointers are parameter errors, kept apart from the
  // format error given for a header that can be read but not used.
  ICCOMPRESS empty{};
  EXPECT_EQ(SendCompress(codec.state(), nullptr), ICERR_BADPARAM);
  EXPECT_EQ(SendCompress(codec.state(), &empty), ICERR_BADPARAM);
}

}  // namespace
}  // namespace deskcodec
