// The driver entry and the codec's lifetime: messages, open and close, and
// the working buffers of each direction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/driver_entry.h"
#include "platform/fault_injection.h"
#include "platform/imaging.h"
#include "platform/system.h"
#include "platform/test_seams.h"
#include "support/codec_harness.h"

namespace deskcodec {
namespace {

using testing::Codec;
using testing::Frame;

// Compares whole objects, padding and pointer values included. Two states match only if they hold
// the same buffer addresses; a change inside a buffer they both point to does not show here.
bool SameBytes(const CodecState& a, const CodecState& b) { return std::memcmp(&a, &b, sizeof(CodecState)) == 0; }

// The count is in 32-bit words, not bytes, so callers divide a half's byte size by four. A count
// of zero returns true.
bool AllWords(const std::uint32_t* words, std::size_t count, std::uint32_t value) {
  for (std::size_t i = 0; i < count; ++i) {
    if (words[i] != value) return false;
  }
  return true;
}

TEST(DriverMessages, UnhandledMessagesReturnZeroAndChangeNothing) {
  Codec codec;
  Frame frame = testing::DesktopFrame(16, 8, 1);
  // A real frame first, so that the state holds buffers and history which a stray message could
  // disturb.
  ASSERT_EQ(codec.Compress(frame, 0, 4), ICERR_OK);
  const UINT messages[] = {DRV_CONFIGURE,        DRV_QUERYCONFIGURE,   ICM_COMPRESS_GET_FORMAT,
                           ICM_COMPRESS_GET_SIZE, ICM_COMPRESS_QUERY,  ICM_COMPRESS_BEGIN,
                           ICM_COMPRESS_END,      ICM_DECOMPRESS_QUERY, ICM_DECOMPRESS_BEGIN,
                           ICM_DECOMPRESS_END,    0x5002,               0xFFFF};
  for (UINT message : messages) {
    CodecState before;
    // Copying raw bytes carries the padding along, which the byte comparison below depends on. It
    // is a shallow copy: the buffers are still those of the live state.
    std::memcpy(&before, &codec.state(), sizeof(CodecState));
    EXPECT_EQ(HandleDriverMessage(codec.state(), message, 0x1234, 0x5678), 0) << std::hex << message;
    EXPECT_TRUE(SameBytes(before, codec.state())) << std::hex << message;
  }
}

TEST(DriverMessages, LoadFreeEnableDisableSucceedAndDoNothing) {
  CodecState state{};
  const CodecState untouched{};
  // The state is never opened here, so these four answer 1 without needing an open, and leave
  // every byte as it was.
  for (UINT message : {DRV_LOAD, DRV_ENABLE, DRV_DISABLE, DRV_FREE}) {
    EXPECT_EQ(HandleDriverMessage(state, message, 0, 0), 1) << message;
    EXPECT_TRUE(SameBytes(state, untouched)) << message;
  }
}

TEST(DriverMessages, OpenReturnsItsSecondParameter) {
  // Zero and -1 are in the list to show that the value comes back as given, even where a caller
  // might read it as a failure, and without losing its sign.
  for (LPARAM value : {LPARAM{0}, LPARAM{1}, LPARAM{0x7FEDCBA9}, LPARAM{-1}}) {
    // A fresh state each round, so that every open is a first open and is matched by its own
    // close.
    CodecState state{};
    EXPECT_EQ(HandleDriverMessage(state, DRV_OPEN, 99, value), value);
    EXPECT_EQ(HandleDriverMessage(state, DRV_CLOSE, 0, 0), 0);
  }
}

TEST(DriverMessages, ModuleEntryServesOneSharedState) {
  EXPECT_EQ(DriverProc(1, nullptr, DRV_OPEN, 0, 42), 42);
  EXPECT_TRUE(ModuleCodecState().isOpen);
  // A second open through another driver id shares the same state.
  EXPECT_EQ(DriverProc(2, nullptr, DRV_OPEN, 0, 43), 43);
  // One close is enough after two opens: the opens are not counted, and the driver id plays no
  // part in which state is closed.
  EXPECT_EQ(DriverProc(2, nullptr, DRV_CLOSE, 0, 0), 0);
  EXPECT_FALSE(ModuleCodecState().isOpen);
}

TEST(CodecLifetime, OpenCloseOpenStartsImagingTwiceAndSearchesAgain) {
  CodecState state{};
  // The activity counters run on across tests, so only differences between two snapshots mean
  // anything.
  const platform::ImagingActivity start = platform::GetImagingActivity();
  HandleDriverMessage(state, DRV_OPEN, 0, 1);
  const platform::ImagingActivity opened = platform::GetImagingActivity();
  // One open starts imaging twice and keeps one token for each start; the close must stop both, or
  // a start stays unbalanced.
  EXPECT_EQ(opened.starts - start.starts, 2u);
  EXPECT_EQ(opened.encoderListQueries - start.encoderListQueries, 1u);
  EXPECT_NE(state.gdiplusTokens[0], 0u);
  EXPECT_NE(state.gdiplusTokens[1], 0u);
  const platform::Clsid zero{};
  // A class id that is not all zero means the search of the encoder list found a JPEG encoder.
  EXPECT_NE(std::memcmp(&state.jpegEncoderClsid, &zero, sizeof(zero)), 0);

  HandleDriverMessage(state, DRV_CLOSE, 0, 0);
  const platform::ImagingActivity closed = platform::GetImagingActivity();
  EXPECT_EQ(closed.stops - opened.stops, 2u);
  EXPECT_EQ(state.gdiplusTokens[0], 0u);
  EXPECT_EQ(state.gdiplusTokens[1], 0u);

  // A second close in a row does nothing.
  HandleDriverMessage(state, DRV_CLOSE, 0, 0);
  // Compared with the count after the first close, not with the start: the tokens are already
  // zero, so there is nothing left to stop.
  EXPECT_EQ(platform::GetImagingActivity().stops, closed.stops);

  HandleDriverMessage(state, DRV_OPEN, 0, 1);
  const platform::ImagingActivity reopened = platform::GetImagingActivity();
  EXPECT_EQ(reopened.starts - closed.starts, 2u);
  // The list is queried once more, so a reopened codec does not rely on what the earlier open
  // found.
  EXPECT_EQ(reopened.encoderListQueries - closed.encoderListQueries, 1u);
  HandleDriverMessage(state, DRV_CLOSE, 0, 0);
}

TEST(CodecLifetime, SecondOpenWithoutCloseReleasesBuffersAndSkipsTheSearch) {
  Codec codec;
  Frame frame = testing::DesktopFrame(32, 16, 2);
  ASSERT_EQ(codec.Compress(frame, 0, 4), ICERR_OK);
  Frame decoded(32, 16);
  ASSERT_EQ(codec.Decompress(codec.packet(), decoded), ICERR_OK);
  // Both directions must hold buffers before the second open, otherwise the zero checks after it
  // would pass without proving a release.
  ASSERT_NE(codec.state().encoderAllocatedBytes, 0);
  ASSERT_NE(codec.state().decoderAllocatedBytes, 0);

  const platform::ImagingActivity before = platform::GetImagingActivity();
  EXPECT_EQ(HandleDriverMessage(codec.state(), DRV_OPEN, 0, 7), 7);
  const platform::ImagingActivity after = platform::GetImagingActivity();
  // Imaging is still running from the first open. Starting it again would overwrite tokens that
  // have not been stopped yet.
  EXPECT_EQ(after.starts, before.starts);
  EXPECT_EQ(after.encoderListQueries, before.encoderListQueries);
  EXPECT_EQ(codec.state().encoderAllocatedBytes, 0);
  EXPECT_EQ(codec.state().decoderAllocatedBytes, 0);
  // The buffers were given back (LeakSanitizer would say otherwise), and the
  // codec goes on working.
  EXPECT_EQ(codec.Compress(frame, 0, 4), ICERR_OK);
}

TEST(CodecLifetime, FramesOutsideAnOpenAreRefused) {
  Frame frame = testing::DesktopFrame(8, 4, 3);
  // The fill value makes any byte written by a refused call visible in the check below.
  std::vector<std::uint8_t> out(testing::OutputCapacity(8, 4, false), 0xAB);
  BITMAPINFOHEADER input = testing::FrameHeader(8, 4);
  BITMAPINFOHEADER output = testing::FrameHeader(8, 4);
  ICCOMPRESS compress = testing::CompressParams(input, frame.pixels.data(), output, out.data(), 0, 4);
  ICDECOMPRESS decompress{};
  BITMAPINFOHEADER packetHeader = testing::FrameHeader(8, 4, 16);
  decompress.lpbiInput = &packetHeader;
  decompress.lpInput = out.data();
  decompress.lpbiOutput = &output;
  // Decompression is aimed at the source pixels themselves, so a single buffer shows whether
  // either call wrote to it.
  decompress.lpOutput = frame.pixels.data();

  CodecState state{};
  // Both requests are well formed apart from the closed state, so the expected error is the
  // general one and not a complaint about format or parameters. No buffers may be made on the way
  // to it.
  const auto check = [&](const char* when) {
    const std::vector<std::uint32_t> pixels = frame.pixels;
    EXPECT_EQ(HandleDriverMessage(state, ICM_COMPRESS, reinterpret_cast<LPARAM>(&compress), 0), ICERR_ERROR) << when;
    EXPECT_EQ(HandleDriverMessage(state, ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&decompress), 0), ICERR_ERROR)
        << when;
    EXPECT_EQ(state.encoderAllocatedBytes, 0) << when;
    EXPECT_EQ(state.decoderAllocatedBytes, 0) << when;
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0xAB)) << when;
    EXPECT_EQ(frame.pixels, pixels) << when;
  };
  check("before the first open");
  // Opening and closing again must bring back the refusal: it depends on the codec being open now,
  // not on its ever having been opened.
  HandleDriverMessage(state, DRV_OPEN, 0, 1);
  HandleDriverMessage(state, DRV_CLOSE, 0, 0);
  check("after a close");
}

TEST(CodecLifetime, WithoutAJpegEncoderKeyframesGoOutAsDelta) {
  // This has to come before the open, because the open is when the encoder list is searched.
  platform::SetJpegEncoderListed(false);
  CodecState state{};
  EXPECT_EQ(HandleDriverMessage(state, DRV_OPEN, 0, 5), 5);
  const platform::Clsid zero{};
  EXPECT_EQ(std::memcmp(&state.jpegEncoderClsid, &zero, sizeof(zero)), 0);
  // Put back at once, so that later tests find the encoder. The state opened above is not
  // affected: it keeps the zero class id until another open searches again.
  platform::SetJpegEncoderListed(true);

  Frame frame = testing::DesktopFrame(64, 64, 4);
  std::vector<std::uint8_t> out(testing::OutputCapacity(64, 64, false));
  BITMAPINFOHEADER input = testing::FrameHeader(64, 64);
  BITMAPINFOHEADER output = testing::FrameHeader(64, 64);
  // A forced keyframe asks for JPEG in both halves. Without an encoder the call still succeeds,
  // and the packet header reports delta for each half, so a decoder knows how to read them.
  ICCOMPRESS params = testing::CompressParams(input, frame.pixels.data(), output, out.data(), CODEC_FORCE_KEYFRAME, 4);
  ASSERT_EQ(HandleDriverMessage(state, ICM_COMPRESS, reinterpret_cast<LPARAM>(&params), 0), ICERR_OK);
  const FramePacketHeader header = ReadPacketHeader(out.data());
  EXPECT_EQ(header.firstKind, PAYLOAD_DELTA);
  EXPECT_EQ(header.secondKind, PAYLOAD_DELTA);
  HandleDriverMessage(state, DRV_CLOSE, 0, 0);
}

// Gives each test an open state on which the setup functions can be called directly, without
// sending frames. Faults are disarmed before the close, so a test that stops early cannot leave
// one armed for the next.
class WorkingBuffers : public ::testing::Test {
 protected:
  void SetUp() override { HandleDriverMessage(state, DRV_OPEN, 0, 1); }
  void TearDown() override {
    platform::DisarmAllFaults();
    HandleDriverMessage(state, DRV_CLOSE, 0, 0);
  }
  CodecState state{};
};

TEST_F(WorkingBuffers, EncoderBuffersAreMadeOnceAndResetOnANewShape) {
  constexpr std::int32_t kUnitBytes = 8 * 4 * 4;  // 8 x 4 pixels a half
  ASSERT_TRUE(SetupEncoder(state, kUnitBytes, 4));
  EXPECT_EQ(state.encoderAllocatedBytes, kUnitBytes);
  for (const EncoderHalf& half : state.encoderHalves) {
    EXPECT_TRUE(AllWords(half.reference, 32, 0xFFFFFFFFu));
    EXPECT_EQ(half.refreshRemaining, 0);
    EXPECT_FALSE(half.firstFrameSeen);
  }

  // The same size keeps references, lists and flags.
  state.encoderHalves[0].reference[3] = 0x12345678u;
  state.encoderHalves[1].refreshRemaining = 2;
  state.encoderHalves[1].firstFrameSeen = true;
  const std::uint64_t allocations = platform::BufferAllocationCount();
  ASSERT_TRUE(SetupEncoder(state, kUnitBytes, 4));
  EXPECT_EQ(platform::BufferAllocationCount(), allocations);
  EXPECT_EQ(state.encoderHalves[0].reference[3], 0x12345678u);
  EXPECT_EQ(state.encoderHalves[1].refreshRemaining, 2);
  EXPECT_TRUE(state.encoderHalves[1].firstFrameSeen);

  // Another row count with the same half size (a turned screen) starts afresh.
  ASSERT_TRUE(SetupEncoder(state, kUnitBytes, 8));
  EXPECT_GT(platform::BufferAllocationCount(), allocations);
  EXPECT_TRUE(AllWords(state.encoderHalves[0].reference, 32, 0xFFFFFFFFu));
  EXPECT_EQ(state.encoderHalves[1].refreshRemaining, 0);
  EXPECT_FALSE(state.encoderHalves[1].firstFrameSeen);

  // A new size too.
  state.encoderHalves[0].reference[0] = 0;
  ASSERT_TRUE(SetupEncoder(state, 2 * kUnitBytes, 4));
  EXPECT_EQ(state.encoderAllocatedBytes, 2 * kUnitBytes);
  EXPECT_TRUE(AllWords(state.encoderHalves[0].reference, 64, 0xFFFFFFFFu));
}

TEST_F(WorkingBuffers, DecoderCanvasesFollowTheHalfsShape) {
  constexpr std::int32_t kUnitBytes = 8 * 4 * 4;
  ASSERT_TRUE(SetupDecoder(state, kUnitBytes, 8, 4));
  EXPECT_EQ(state.decoderAllocatedBytes, kUnitBytes);
  EXPECT_TRUE(AllWords(state.decoderHalves[1].reference, 32, 0xFFFFFFFFu));
  ASSERT_NE(state.decoderHalves[0].canvasBits, nullptr);
  ASSERT_NE(state.decoderHalves[1].canvasBits, nullptr);
  EXPECT_NE(state.decoderHalves[0].canvasBits, state.decoderHalves[1].canvasBits);

  state.decoderHalves[1].reference[0] = 7;
  const std::uint64_t allocations = platform::BufferAllocationCount();
  ASSERT_TRUE(SetupDecoder(state, kUnitBytes, 8, 4));
  EXPECT_EQ(platform::BufferAllocationCount(), allocations);
  EXPECT_EQ(state.decoderHalves[1].reference[0], 7u);

  // Same half size, other width: new canvases and references.
  ASSERT_TRUE(SetupDecoder(state, kUnitBytes, 4, 8));
  EXPECT_EQ(state.decoderWidth, 4);
  EXPECT_EQ(state.decoderRows, 8);
  EXPECT_TRUE(AllWords(state.decoderHalves[1].reference, 32, 0xFFFFFFFFu));
}

TEST_F(WorkingBuffers, FailedSetupHoldsNothing) {
  constexpr std::int32_t kUnitBytes = 8 * 4 * 4;
  for (std::uint64_t k = 1; k <= 8; ++k) {
    platform::ArmFault(platform::FaultSite::Allocation, k);
    const bool made = SetupEncoder(state, kUnitBytes, 4);
    platform::DisarmAllFaults();
    EXPECT_FALSE(made) << "allocation " << k;
    EXPECT_EQ(state.encoderAllocatedBytes, 0) << "allocation " << k;
  }
  for (std::uint64_t k = 1; k <= 2; ++k) {
    platform::ArmFault(platform::FaultSite::Canvas, k);
    EXPECT_FALSE(SetupDecoder(state, kUnitBytes, 8, 4)) << "canvas " << k;
    platform::DisarmAllFaults();
    EXPECT_EQ(state.decoderAllocatedBytes, 0);
  }
  EXPECT_TRUE(SetupDecoder(state, kUnitBytes, 8, 4));
}

TEST_F(WorkingBuffers, FramesRefusedWhenBuffersCannotBeHad) {
  Frame frame = testing::DesktopFrame(16, 8, 5);
  // The frames go through this codec, not the fixture's state; the fixture still serves by
  // disarming the faults at the end.
  Codec codec;
  platform::FailAlways(platform::FaultSite::Allocation);
  EXPECT_EQ(codec.Compress(frame, 0, 4), ICERR_MEMORY);
  EXPECT_EQ(codec.state().encoderAllocatedBytes, 0);
  platform::DisarmAllFaults();
  ASSERT_EQ(codec.Compress(frame, 0, 4), ICERR_OK);
  const std::vector<std::uint8_t> packet = codec.packet();

  // A known fill, so that the refused decompression can be shown to have left the caller's pixels
  // alone.
  Frame decoded(16, 8, 0x55555555u);
  platform::FailAlways(platform::FaultSite::Canvas);
  EXPECT_EQ(codec.Decompress(packet, decoded), ICERR_MEMORY);
  EXPECT_EQ(codec.state().decoderAllocatedBytes, 0);
  EXPECT_TRUE(AllWords(decoded.pixels.data(), decoded.pixels.size(), 0x55555555u));
  platform::DisarmAllFaults();
  EXPECT_EQ(codec.Decompress(packet, decoded), ICERR_OK);
}

}  // namespace
}  // namespace deskcodec
