// The compressed frame packet: header byte layout, the size check made before
// any payload is used, and a packet of two delta halves taken apart again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "format/fastlz2.h"
#include "format/frame_packet.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pins the layout as literal bytes: a length and a kind for each half, each word with its low byte
// first. Each length is made of four different bytes, so a wrong byte order or swapped lengths
// cannot pass.
TEST(FramePacketHeader, IsFourLittleEndianWordsInFieldOrder) {
  const FramePacketHeader header{0x04030201u, PAYLOAD_JPEG, 0xA0B0C0D0u, PAYLOAD_DELTA};
  std::uint8_t bytes[kPacketHeaderBytes + 4];
  // The buffer starts as 0xEE throughout, including four spare bytes behind the header, so a write
  // past byte 16 changes a known value.
  std::fill(std::begin(bytes), std::end(bytes), 0xEE);
  WritePacketHeader(header, bytes);
  const Bytes expected = {0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00,
                          0xD0, 0xC0, 0xB0, 0xA0, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(bytes, bytes + kPacketHeaderBytes), expected);
  EXPECT_TRUE(std::all_of(bytes + kPacketHeaderBytes, std::end(bytes), [](std::uint8_t b) { return b == 0xEE; }))
      << "the header is exactly 16 bytes";

  // Reads the literal bytes rather than the ones just written, so a mistake shared by writer and
  // reader cannot cancel out.
  const FramePacketHeader back = ReadPacketHeader(expected.data());
  EXPECT_EQ(back.firstLength, header.firstLength);
  EXPECT_EQ(back.firstKind, header.firstKind);
  EXPECT_EQ(back.secondLength, header.secondLength);
  EXPECT_EQ(back.secondKind, header.secondKind);
}

// ---------------------------------------------------------------------------
struct FitCase {
  std::string name;
  std::uint32_t firstLength;
  std::uint32_t secondLength;
  // 64 bits wide because a header plus two 32-bit lengths can pass 32 bits: 16 + 2 * 0xFFFFFFFF is
  // 8589934606.
  std::uint64_t inputBytes;
  bool fits;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class PacketFits : public ::testing::TestWithParam<FitCase> {};

// The packet buffer holds only min(inputBytes, 16) bytes, so reading past the
// header (or past a short input) is caught by AddressSanitizer.
TEST_P(PacketFits, ChecksHeaderAndBothLengthsAgainstInput) {
  const FitCase& c = GetParam();
  std::uint8_t header[kPacketHeaderBytes];
  WritePacketHeader(FramePacketHeader{c.firstLength, PAYLOAD_DELTA, c.secondLength, PAYLOAD_JPEG}, header);
  // The minimum is taken in 64 bits before narrowing, so a stated size of 8 GiB yields 16 and no
  // such block is allocated. A size of 15 leaves the last header byte outside the block.
  const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(c.inputBytes, kPacketHeaderBytes));
  auto packet = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(held, 1));
  std::copy(header, header + held, packet.get());
  EXPECT_EQ(PacketFitsInput(packet.get(), c.inputBytes), c.fits);
}

// ExactFit is 16 + 10 + 20 = 46. In 32-bit arithmetic FirstNearMaximum would wrap to 8 and
// BothMaximum to 14, and both would then seem to fit. The lambda turns each name into part of the
// test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    FramePacket, PacketFits,
    ::testing::Values(
        FitCase{"NoInput", 0, 0, 0, false},
        FitCase{"HeaderCutShort", 0, 0, 15, false},
        FitCase{"HeaderOnly", 0, 0, 16, true},
        FitCase{"ExactFit", 10, 20, 46, true},
        FitCase{"OneByteShort", 10, 20, 45, false},
        FitCase{"RoomToSpare", 10, 20, 4096, true},
        FitCase{"FirstPastInput", 100, 0, 115, false},
        FitCase{"SecondPastInput", 0, 100, 115, false},
        // 16 + first + second wraps to 32 in 32-bit arithmetic.
        FitCase{"SumWrapsTo32Bits", 0xFFFFFFF0u, 0x20u, 64, false},
        // Wraps to exactly 16.
        FitCase{"SumWrapsToHeaderSize", 0xFFFFFFFFu, 1u, 16, false},
        FitCase{"FirstNearMaximum", 0xFFFFFFF8u, 0, 1u << 20, false},
        FitCase{"BothMaximum", 0xFFFFFFFFu, 0xFFFFFFFFu, 1u << 30, false},
        FitCase{"BothMaximumExactInput", 0xFFFFFFFFu, 0xFFFFFFFFu, 16 + 2 * std::uint64_t{0xFFFFFFFFu}, true}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A packet of two delta halves assembled as the compressing side does it and
// read back as the decompressing side does it.
TEST(FramePacket, TwoDeltaHalvesTravelBackToBack) {
  // The streams are mostly zero, with sparse values at different spacings and different lengths,
  // so one half cannot be taken for the other.
  Bytes firstStream(5000, 0);
  Bytes secondStream(7000, 0);
  for (std::size_t i = 100; i < firstStream.size(); i += 397) firstStream[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 3; i < secondStream.size(); i += 11) secondStream[i] = 0x80;

  auto compress = [](const Bytes& stream) {
    // The block is allocated at the worst-case size and then cut to the length the compressor
    // returns, because that length goes into the header.
    Bytes block(static_cast<std::size_t>(Fastlz2CompressBound(static_cast<std::int64_t>(stream.size()))));
    block.resize(static_cast<std::size_t>(Fastlz2Compress(stream.data(), static_cast<int>(stream.size()), block.data())));
    return block;
  };
  const Bytes first = compress(firstStream);
  const Bytes second = compress(secondStream);
  ASSERT_NE(first.size(), second.size()) << "equal lengths would hide a swapped offset";

  Bytes packet(kPacketHeaderBytes);
  WritePacketHeader(FramePacketHeader{static_cast<std::uint32_t>(first.size()), PAYLOAD_DELTA,
                                      static_cast<std::uint32_t>(second.size()), PAYLOAD_DELTA},
                    packet.data());
  // No padding or marker separates the payloads; the reader finds the second one only through
  // firstLength.
  packet.insert(packet.end(), first.begin(), first.end());
  packet.insert(packet.end(), second.begin(), second.end());

  ASSERT_TRUE(PacketFitsInput(packet.data(), packet.size()));
  // One byte less puts the end of the second payload outside the input, which shows that the check
  // has no slack.
  EXPECT_FALSE(PacketFitsInput(packet.data(), packet.size() - 1));

  const FramePacketHeader header = ReadPacketHeader(packet.data());
  EXPECT_EQ(header.firstKind, PAYLOAD_DELTA);
  EXPECT_EQ(header.secondKind, PAYLOAD_DELTA);
  EXPECT_EQ(kPacketHeaderBytes + header.firstLength + header.secondLength, packet.size());

  // Larger than either stream, so the returned count comes from the block and not from the
  // capacity. The buffer is reused, so the first half must be compared before the second is
  // decoded.
  Bytes decoded(8000);
  const std::uint8_t* firstPayload = packet.data() + kPacketHeaderBytes;
  const std::uint8_t* secondPayload = firstPayload + header.firstLength;
  int n = Fastlz2Decompress(firstPayload, static_cast<int>(header.firstLength), decoded.data(),
                            static_cast<int>(decoded.size()));
  ASSERT_EQ(n, static_cast<int>(firstStream.size()));
  EXPECT_TRUE(std::equal(firstStream.begin(), firstStream.end(), decoded.begin()));
  n = Fastlz2Decompress(secondPayload, static_cast<int>(header.secondLength), decoded.data(),
                        static_cast<int>(decoded.size()));
  ASSERT_EQ(n, static_cast<int>(secondStream.size()));
  EXPECT_TRUE(std::equal(secondStream.begin(), secondStream.end(), decoded.begin()));
}

}  // namespace
}  // namespace deskcodec
