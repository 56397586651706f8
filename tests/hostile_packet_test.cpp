// Hand-made packets and whole-frame payloads aimed at each check of the
// receiving end, in split and whole-frame mode. Each must give its result,
// leave alone what it must, and touch no memory outside the packet, the
// output and the references: the output sits between guard words, and every
// packet is decoded twice, once from a block of exactly its size (so that
// AddressSanitizer sees any read past it) and once between guard bytes (so
// that any write to it shows).
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/codec_flags.h"
#include "format/exact_payload.h"
#include "format/exact_stripes.h"
#include "format/frame_packet.h"
#include "format/region_block.h"
#include "platform/imaging.h"
#include "platform/video_codec.h"
#include "support/codec_harness.h"
#include "support/lock_step.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Endpoint;
using testing::Frame;

constexpr std::int32_t kWidth = 48;
constexpr std::int32_t kHeight = 33;  // odd: the last row belongs to no half
// Integer division drops the odd row: 48 * 16 = 768 pixels for each half. The two halves cover
// 1536 of the frame's 1584 pixels.
constexpr std::size_t kHalfPixels = std::size_t(kWidth) * (kHeight / 2);
constexpr std::size_t kFramePixels = std::size_t(kWidth) * kHeight;
// Counts words on each side of the output, and also bytes on each side of a guarded packet.
constexpr std::size_t kGuardWords = 64;
constexpr std::uint32_t kGuardWord = 0xDEADBEEFu;
constexpr std::uint8_t kGuardByte = 0xA7;

// The lengths are written as given and not compared with the payloads, which lets a case declare
// more than it carries.
Bytes Packet(std::uint32_t firstLength, std::uint32_t firstKind, std::uint32_t secondLength, std::uint32_t secondKind,
             const Bytes& payloads) {
  Bytes packet(kPacketHeaderBytes);
  WritePacketHeader({firstLength, firstKind, secondLength, secondKind}, packet.data());
  packet.insert(packet.end(), payloads.begin(), payloads.end());
  return packet;
}

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// A well-formed packet from two payloads and their kinds.
Bytes Packet(const Bytes& first, std::uint32_t firstKind, const Bytes& second, std::uint32_t secondKind) {
  return Packet(static_cast<std::uint32_t>(first.size()), firstKind, static_cast<std::uint32_t>(second.size()),
                secondKind, Join(first, second));
}

// Half 0 starts right after the 16 header bytes and half 1 after firstLength more. The lengths are
// used unchecked, so pass only well-formed packets.
Bytes Payload(const Bytes& packet, int half) {
  const FramePacketHeader header = ReadPacketHeader(packet.data());
  const auto start = packet.begin() + kPacketHeaderBytes + (half == 0 ? 0 : header.firstLength);
  return Bytes(start, start + (half == 0 ? header.firstLength : header.secondLength));
}

// A real JPEG of one colour, made as the sender makes its halves.
Bytes SolidJpeg(int width, int height, std::uint32_t colour) {
  Endpoint opened;  // finds the JPEG encoder
  std::vector<std::uint32_t> pixels(std::size_t(width) * height, colour);
  BITMAPINFO header{};
  header.bmiHeader = testing::FrameHeader(width, height, static_cast<std::uint32_t>(pixels.size() * 4));
  platform::MemoryStream* stream = platform::CreateMemoryStream();
  // Room for the raw pixels plus 4096 bytes. The vector is cut to the count actually read, so a
  // failed encode returns it empty and is reported by the check below.
  Bytes out(std::size_t(width) * height * 4 + 4096);
  std::uint32_t length = 0;
  if (stream && platform::SaveDibAsJpeg(&header, pixels.data(), opened.state().jpegEncoderClsid, 90, stream) &&
      platform::StreamSeekToStart(stream)) {
    length = platform::StreamRead(stream, out.data(), static_cast<std::uint32_t>(out.size()));
  }
  platform::ReleaseStream(stream);
  out.resize(length);
  EXPECT_GT(length, 0u) << "no JPEG made";
  return out;
}

// The JPEG with the size its baseline frame header declares replaced.
Bytes WithDeclaredSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  // After the two marker bytes come a two-byte segment length and one precision byte, so the
  // height sits at offset 5 and the width at offset 7, high byte first. The loop bound keeps
  // offset 8 inside the data. The JPEG is taken by value, so the caller's copy keeps its real
  // size.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no baseline frame header in the JPEG";
  return jpeg;
}

// Where a JPEG's entropy-coded data starts (after its scan header).
std::size_t ScanStart(const Bytes& jpeg) {
  // The two bytes after the marker are a big-endian length that counts itself, so the header ends
  // at i + 2 + length. With 0x00 0x0C there, the data starts at i + 14. Callers cut halfway
  // between this point and the end, which leaves the headers whole and the scan incomplete.
  for (std::size_t i = 0; i + 3 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  ADD_FAILURE() << "no scan in the JPEG";
  return jpeg.size();
}

// A level-2 block whose one long match makes `capacity` + 1 bytes in all.
Bytes RunPastCapacity(std::size_t capacity) {
  // One literal zero, then a match whose length is 9 plus the extension bytes. For a half,
  // capacity is 3072 and rest is 3063, giving twelve 0xFF bytes and a 3; the match makes 3072
  // bytes and ends one past the capacity. Capacity must be at least 9, or the subtraction wraps.
  Bytes block = {0x00, 0x00, 0xE0};
  std::size_t rest = capacity - 9;
  for (; rest >= 255; rest -= 255) block.push_back(0xFF);
  // Pushed even when rest is 0, because a 0xFF extension byte means that another one follows.
  block.push_back(static_cast<std::uint8_t>(rest));
  block.push_back(0x00);  // distance 1: a run of the zero byte
  block.insert(block.end(), {0x00, 0x00});
  return block;
}

// Replaces the top three bits and keeps the low five, which hold the first literal run's length
// less one. The block must not be empty.
Bytes WithFirstByteBits(Bytes block, std::uint8_t topBits) {
  block[0] = static_cast<std::uint8_t>((block[0] & 0x1F) | topBits);
  return block;
}

// The receiving end with its output between guard words.
struct Receiver {
  Endpoint endpoint;
  // The frame area starts with the guard value too, so pixels that no decode has reached stay
  // recognisable.
  std::vector<std::uint32_t> words = std::vector<std::uint32_t>(kGuardWords + kFramePixels + kGuardWords, kGuardWord);

  std::uint32_t* pixels() { return words.data() + kGuardWords; }
  LRESULT Decode(const std::uint8_t* data, std::size_t size, DWORD flags) {
    // ICDECOMPRESS has no field for the input length, so the packet's size travels in the input
    // header.
    BITMAPINFOHEADER inputHeader = testing::FrameHeader(kWidth, kHeight, static_cast<std::uint32_t>(size));
    BITMAPINFOHEADER outputHeader = testing::FrameHeader(kWidth, kHeight);
    ICDECOMPRESS params{};
    params.dwFlags = flags;
    params.lpbiInput = &inputHeader;
    // The structure takes a non-const pointer. Try compares the packet with its earlier bytes
    // after each decode to show that it was only read.
    params.lpInput = const_cast<std::uint8_t*>(data);
    params.lpbiOutput = &outputHeader;
    params.lpOutput = pixels();
    return endpoint.Send(ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&params), sizeof(params));
  }
  LRESULT Decode(const Bytes& packet, DWORD flags) { return Decode(packet.data(), packet.size(), flags); }

  // Half h of the output, or the whole frame in whole-frame mode.
  std::vector<std::uint32_t> Shown(int h, bool wholeFrame) {
    // In split mode h = 1 gives pixels 768 to 1535, without the odd last row. In whole-frame mode
    // h must be 0, since 1 would reach past the frame.
    const std::size_t n = wholeFrame ? kFramePixels : kHalfPixels;
    return {pixels() + h * n, pixels() + (h + 1) * n};
  }
  std::vector<std::uint32_t> Kept(int h) {
    // Copies the whole allocation, so a change anywhere in the reference shows, and a later decode
    // cannot alter the snapshot. One allocated size serves both halves.
    const CodecState& state = endpoint.state();
    const std::uint32_t* words = state.decoderHalves[h].reference;
    return {words, words + std::size_t(state.decoderAllocatedBytes) / 4};
  }
};

enum Placement { kExactBlock, kBetweenGuards };

// The tables fill this by position, so a new field belongs at the end with a default value.
struct Case {
  // Borrowed, not copied: a name built at run time must outlive the Try call that uses it.
  const char* what;
  Bytes packet;
  LRESULT result;
  // Halves (bit 0 = first or whole frame, bit 1 = second) that must keep
  // their output and reference exactly.
  unsigned untouched;
  // Every other half must end as a twin receiver's does after this packet.
  Bytes twin;
  // When non-zero, the first half must show about this colour everywhere.
  std::uint32_t solid = 0;
  // Lossless mode: the receiver first shows an exact picture, not a delta one.
  bool exactBase = false;
};

// One zstd frame of `content`; without its content size when `declareSize`
// is false.
Bytes ZstdFrame(const Bytes& content, bool declareSize = true) {
  Bytes frame(ZSTD_compressBound(content.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // ZSTD_compress2 honours parameters set on the context. It knows the whole content size up
  // front, so this flag alone decides whether the frame header states it.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declareSize ? 1 : 0);
  const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(size));
  frame.resize(ZSTD_isError(size) ? 0 : size);
  return frame;
}

// A packed exact payload of `content`.
Bytes ExactPayload(const Bytes& content, std::uint8_t tag = kExactTagPacked) {
  return Join({tag}, ZstdFrame(content));
}

// PutVarint returns the end of what it wrote, so the insert takes just the bytes each value needs.
Bytes Varints(std::initializer_list<std::uint32_t> values) {
  Bytes bytes;
  for (std::uint32_t value : values) {
    std::uint8_t buffer[kMaxVarintBytes];
    bytes.insert(bytes.end(), buffer, PutVarint(buffer, value));
  }
  return bytes;
}

// SetUp produces packets with real senders, Prepared brings a new receiver to the state those
// packets build on, and Try decodes one case and compares all memory that may or may not change.
// GoogleTest makes a new fixture for each test, so no state passes between tests.
class HostilePackets : public ::testing::Test {
 protected:
  void SetUp() override {
    picture_ = testing::DesktopFrame(kWidth, kHeight, 91);
    changed_ = picture_;
    // A fixed seed gives the same change on every run, so a failing case can be repeated.
    std::mt19937 random(92);
    testing::Scribble(changed_, 60, random);
    // Two senders in the same state: one sends the change as delta, the
    // other as a keyframe. The same for whole frames.
    for (DWORD mode : {DWORD{0}, DWORD{CODEC_WHOLE_FRAME}}) {
      Endpoint deltaSender;
      Endpoint jpegSender;
      for (int h = 0; h < 2; ++h) {
        // With equal random states both senders must produce the same first packet, which is
        // asserted below. The delta and the keyframe then both continue from that one base, and a
        // receiver that has shown it can take either.
        jpegSender.state().encoderHalves[h].randomState = deltaSender.state().encoderHalves[h].randomState;
      }
      Bytes& base = mode ? wholeBase_ : base_;
      Bytes& delta = mode ? wholeDelta_ : delta_;
      Bytes& jpeg = mode ? wholeJpeg_ : jpeg_;
      // Each call gets a fresh copy, so nothing Compress does to its input can reach picture_,
      // changed_ or the next call.
      Frame input = picture_;
      ASSERT_EQ(deltaSender.Compress(input, mode, 4, base), ICERR_OK);
      Bytes sameBase;
      input = picture_;
      ASSERT_EQ(jpegSender.Compress(input, mode, 4, sameBase), ICERR_OK);
      ASSERT_EQ(sameBase, base);
      input = changed_;
      ASSERT_EQ(deltaSender.Compress(input, mode, 4, delta), ICERR_OK);
      input = changed_;
      ASSERT_EQ(jpegSender.Compress(input, mode | CODEC_FORCE_KEYFRAME, 4, jpeg), ICERR_OK);
    }
    // A lossless sender's first picture and change, both modes.
    for (DWORD mode : {DWORD{0}, DWORD{CODEC_WHOLE_FRAME}}) {
      // One sender makes both packets, the picture first, because the change is coded against the
      // state the first call leaves behind.
      Endpoint sender;
      Frame input = picture_;
      ASSERT_EQ(sender.Compress(input, mode | CODEC_LOSSLESS, 4, mode ? wholeExactBase_ : exactBase_), ICERR_OK);
      input = changed_;
      ASSERT_EQ(sender.Compress(input, mode | CODEC_LOSSLESS, 4, mode ? wholeExactChange_ : exactChange_), ICERR_OK);
    }
    // These checks pin the kinds the cases depend on. Had a sender chosen another kind, a broken
    // JPEG case, say, would exercise a different decoder and could still pass.
    ASSERT_EQ(ReadPacketHeader(exactChange_.data()).firstKind, PAYLOAD_EXACT);
    ASSERT_EQ(wholeExactChange_.at(0), kExactTagPacked);
    const FramePacketHeader kinds = ReadPacketHeader(jpeg_.data());
    ASSERT_EQ(kinds.firstKind, PAYLOAD_JPEG);
    ASSERT_EQ(kinds.secondKind, PAYLOAD_JPEG);
    ASSERT_EQ(ReadPacketHeader(delta_.data()).firstKind, PAYLOAD_DELTA);
    // Whole-frame payloads carry no packet header, so their kind shows in the first byte: 0xFF for
    // a JPEG, below 0x40 for a delta, or an exact tag.
    ASSERT_EQ(wholeJpeg_.at(0), 0xFF);
    ASSERT_LT(wholeDelta_.at(0), 0x40);
  }

  // A receiver that has shown the first picture.
  std::unique_ptr<Receiver> Prepared(bool wholeFrame, bool exactBase) {
    auto receiver = std::make_unique<Receiver>();
    const Bytes& base = exactBase ? (wholeFrame ? wholeExactBase_ : exactBase_) : (wholeFrame ? wholeBase_ : base_);
    // The lossless base is decoded without any lossless flag; the receiver tells the kind from the
    // data.
    const LRESULT result = receiver->Decode(base, wholeFrame ? CODEC_WHOLE_FRAME : 0);
    // A non-fatal check, because GoogleTest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(result, ICERR_OK);
    return receiver;
  }

  void Try(const Case& c, bool wholeFrame);

  Frame picture_;
  Frame changed_;
  Bytes base_, delta_, jpeg_;
  Bytes wholeBase_, wholeDelta_, wholeJpeg_;
  Bytes exactBase_, exactChange_, wholeExactBase_, wholeExactChange_;
  // Counts decodes, not cases: each Try that gets past its twin adds two, one for each placement.
  int tried_ = 0;
};

void HostilePackets::Try(const Case& c, bool wholeFrame) {
  const DWORD flags = wholeFrame ? CODEC_WHOLE_FRAME : 0;
  const int halves = wholeFrame ? 1 : 2;
  std::unique_ptr<Receiver> twin;
  if (c.untouched != (wholeFrame ? 1u : 3u)) {
    twin = Prepared(wholeFrame, c.exactBase);
    ASSERT_EQ(twin->Decode(c.twin, flags), ICERR_OK) << c.what << ": the twin's packet must be good";
  }
  for (Placement placement : {kExactBlock, kBetweenGuards}) {
    SCOPED_TRACE(std::string(c.what) + (placement == kExactBlock ? ", exact block" : ", between guards"));
    std::unique_ptr<Receiver> receiver = Prepared(wholeFrame, c.exactBase);
    const std::vector<std::uint32_t> wordsBefore = receiver->words;
    const std::vector<std::uint32_t> keptBefore[2] = {receiver->Kept(0), receiver->Kept(wholeFrame ? 0 : 1)};

    LRESULT result = 0;
    if (placement == kExactBlock) {
      auto block = std::make_unique<std::uint8_t[]>(c.packet.size());
      std::copy(c.packet.begin(), c.packet.end(), block.get());
      result = receiver->Decode(block.get(), c.packet.size(), flags);
      EXPECT_TRUE(std::equal(c.packet.begin(), c.packet.end(), block.get())) << "the packet was written";
    } else {
      Bytes guarded(kGuardWords + c.packet.size() + kGuardWords, kGuardByte);
      std::copy(c.packet.begin(), c.packet.end(), guarded.begin() + kGuardWords);
      const Bytes guardedBefore = guarded;
      result = receiver->Decode(guarded.data() + kGuardWords, c.packet.size(), flags);
      EXPECT_EQ(guarded, guardedBefore) << "the packet or the bytes around it were written";
    }
    ++tried_;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(testing::CheckHoldings(receiver->endpoint.state()), "");

    // Nothing outside the output's frame, nor the odd last row in split mode.
    const std::size_t shownEnd = kGuardWords + (wholeFrame ? kFramePixels : 2 * kHalfPixels);
    EXPECT_TRUE(std::equal(receiver->words.begin(), receiver->words.begin() + kGuardWords, wordsBefore.begin()))
        << "written before the output";
    EXPECT_TRUE(std::equal(receiver->words.begin() + shownEnd, receiver->words.end(), wordsBefore.begin() + shownEnd))
        << "written past the coded rows";

    for (int h = 0; h < halves; ++h) {
      const std::size_t n = wholeFrame ? kFramePixels : kHalfPixels;
      const std::vector<std::uint32_t> shownBefore(wordsBefore.begin() + kGuardWords + h * n,
                                                   wordsBefore.begin() + kGuardWords + (h + 1) * n);
      if (c.untouched & (1u << h)) {
        EXPECT_EQ(receiver->Shown(h, wholeFrame), shownBefore) << "half " << h << " shown";
        EXPECT_EQ(receiver->Kept(h), keptBefore[h]) << "half " << h << " kept";
      } else {
        EXPECT_EQ(receiver->Shown(h, wholeFrame), twin->Shown(h, wholeFrame)) << "half " << h << " shown";
        EXPECT_EQ(receiver->Kept(h), twin->Kept(h)) << "half " << h << " kept";
      }
    }
    if (c.solid != 0) {
      int off = 0;
      for (std::uint32_t pixel : receiver->Shown(0, wholeFrame)) {
        for (int shift = 0; shift < 24; shift += 8) {
          const int d = int((pixel >> shift) & 0xFF) - int((c.solid >> shift) & 0xFF);
          off += d > 3 || d < -3;
        }
      }
      EXPECT_EQ(off, 0) << "pixels off the JPEG's one colour";
    }
  }
}

TEST_F(HostilePackets, SplitPackets) {
  const Bytes delta0 = Payload(delta_, 0);
  const Bytes delta1 = Payload(delta_, 1);
  const Bytes jpeg0 = Payload(jpeg_, 0);
  const Bytes jpeg1 = Payload(jpeg_, 1);
  const auto size = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };
  // One more than this as the first length, with a second length of 0, is the smallest overrun the
  // first length can cause alone.
  const std::uint32_t total = size(delta0) + size(delta1);

  // 0x3F followed by 0xFF announces a far match, whose distance takes two more bytes. With both
  // zero it is 8192, while only the one literal has been written.
  const Bytes farMatch = {0x00, 0x41, 0x3F, 0xFF, 0x00, 0x00, 0x00, 0x42};  // 8192+ bytes back after one
  const Bytes nearMatch = {0x00, 0x41, 0x20, 0x05, 0x00, 0x42};             // 6 back after one
  const Bytes literalPastEnd = {0x1F, 0x41, 0x42};                         // 32 literals announced, 2 there
  const Bytes lengthPastEnd = {0x00, 0x41, 0xE0, 0xFF};                    // long match cut in its length
  const Bytes distancePastEnd = {0x00, 0x41, 0x20};                        // match without its distance
  // A half is 768 pixels of 4 bytes, so the capacity is 3072 bytes.
  const Bytes tooLong = RunPastCapacity(kHalfPixels * 4);
  const Bytes cutJpeg(jpeg0.begin(), jpeg0.begin() + (ScanStart(jpeg0) + jpeg0.size()) / 2);
  const Bytes hugeJpeg = WithDeclaredSize(jpeg0, 65535, 65535);
  const Bytes noRowsJpeg = WithDeclaredSize(jpeg0, kWidth, 0);
  // 816 x 16 pixels is exactly 17 times a half and must be refused, while the 96 x 33 picture
  // below, just over 4 times, must be drawn. Together they bracket the size limit.
  const Bytes oversizeJpeg = SolidJpeg(kWidth * 17, kHeight / 2, 0x00406080u);  // 17 times the half
  const Bytes largerJpeg = SolidJpeg(kWidth * 2, kHeight, 0x00406080u);          // 4 times, drawn smaller
  const Bytes smallerJpeg = SolidJpeg(kWidth / 3, 3, 0x00C08040u);               // drawn larger
  const Bytes trailing = {0x00, 0x5A, 0x5A, 0x5A};

  // Where one half is broken, the twin is the good packet that shares the other half, so that half
  // must decode despite the error result. The length cases rely on 32-bit wrapping: 0xFFFFFFFF +
  // 0x11 gives 16, and 0x80000000 twice gives 0. An unknown kind is no error: the result is
  // ICERR_OK and its half is left alone.
  const Case cases[] = {
      // Packets that do not fit their size: refused before anything is used.
      {"zero-length packet", {}, ICERR_BADFORMAT, 3, {}},
      {"15 bytes", Bytes(delta_.begin(), delta_.begin() + 15), ICERR_BADFORMAT, 3, {}},
      {"lengths one past the end", Packet(size(delta0), 0, size(delta1) + 1, 0, Join(delta0, delta1)), ICERR_BADFORMAT, 3, {}},
      {"first length alone past the end", Packet(total + 1, 0, 0, 0, Join(delta0, delta1)), ICERR_BADFORMAT, 3, {}},
      {"lengths wrapping to 16 in 32 bits", Packet(0xFFFFFFFFu, 0, 0x11, 0, Join(delta0, delta1)), ICERR_BADFORMAT, 3, {}},
      {"lengths wrapping to 0 in 32 bits", Packet(0x80000000u, 0, 0x80000000u, 0, Join(delta0, delta1)), ICERR_BADFORMAT, 3, {}},
      {"header plus first length wrapping", Packet(0xFFFFFFF0u, 0, 0, 0, Join(delta0, delta1)), ICERR_BADFORMAT, 3, {}},
      // Zero-length payloads and unknown kinds.
      {"two zero-length delta payloads", Packet(0, 0, 0, 0, {}), ICERR_BADFORMAT, 3, {}},
      {"zero-length JPEG payload", Packet(Bytes(), PAYLOAD_JPEG, delta1, PAYLOAD_DELTA), ICERR_BADFORMAT, 1, delta_},
      {"two unknown kinds, no payloads", Packet(0, 3, 0, 3, {}), ICERR_OK, 3, {}},
      {"kind 3 first", Packet(delta0, 3, delta1, PAYLOAD_DELTA), ICERR_OK, 1, delta_},
      {"kind 0xFFFFFFFF second", Packet(delta0, PAYLOAD_DELTA, delta1, 0xFFFFFFFFu), ICERR_OK, 2, delta_},
      // Broken level-2 blocks in one half; the other half decodes.
      {"far match before the start", Packet(delta0, PAYLOAD_DELTA, farMatch, PAYLOAD_DELTA), ICERR_BADFORMAT, 2, delta_},
      {"near match before the start", Packet(nearMatch, PAYLOAD_DELTA, delta1, PAYLOAD_DELTA), ICERR_BADFORMAT, 1, delta_},
      {"literal run past the block end", Packet(literalPastEnd, PAYLOAD_DELTA, delta1, PAYLOAD_DELTA), ICERR_BADFORMAT, 1, delta_},
      {"match length past the block end", Packet(delta0, PAYLOAD_DELTA, lengthPastEnd, PAYLOAD_DELTA), ICERR_BADFORMAT, 2, delta_},
      {"match distance past the block end", Packet(delta0, PAYLOAD_DELTA, distancePastEnd, PAYLOAD_DELTA), ICERR_BADFORMAT, 2, delta_},
      {"block longer than the half", Packet(tooLong, PAYLOAD_DELTA, delta1, PAYLOAD_DELTA), ICERR_BADFORMAT, 1, delta_},
      {"stream shorter than the half's pixels", Packet(delta0, PAYLOAD_DELTA, Bytes{0x00, 0x00}, PAYLOAD_DELTA), ICERR_BADFORMAT, 2, delta_},
      // Broken JPEG halves; the other half decodes.
      {"JPEG declaring 65535 x 65535", Packet(hugeJpeg, PAYLOAD_JPEG, jpeg1, PAYLOAD_JPEG), ICERR_BADFORMAT, 1, jpeg_},
      {"JPEG declaring no rows", Packet(jpeg0, PAYLOAD_JPEG, WithDeclaredSize(jpeg1, kWidth, 0), PAYLOAD_JPEG), ICERR_BADFORMAT, 2, jpeg_},
      {"JPEG of 17 times the half's pixels", Packet(oversizeJpeg, PAYLOAD_JPEG, jpeg1, PAYLOAD_JPEG), ICERR_BADFORMAT, 1, jpeg_},
      {"JPEG truncated mid-scan", Packet(jpeg0, PAYLOAD_JPEG, Bytes(jpeg1.begin(), jpeg1.begin() + (ScanStart(jpeg1) + jpeg1.size()) / 2), PAYLOAD_JPEG), ICERR_BADFORMAT, 2, jpeg_},
      {"JPEG cut mid-scan, then a delta half", Packet(cutJpeg, PAYLOAD_JPEG, delta1, PAYLOAD_DELTA), ICERR_BADFORMAT, 1, delta_},
      {"delta block as a JPEG payload", Packet(delta0, PAYLOAD_JPEG, delta1, PAYLOAD_DELTA), ICERR_BADFORMAT, 1, delta_},
      {"JPEG with rows declared zero, both halves", Packet(noRowsJpeg, PAYLOAD_JPEG, WithDeclaredSize(jpeg1, kWidth, 0), PAYLOAD_JPEG), ICERR_BADFORMAT, 3, {}},
      // Unusual but good.
      {"bytes after both payloads", Join(delta_, trailing), ICERR_OK, 0, delta_},
      {"bytes after the JPEG's end marker", Packet(Join(jpeg0, trailing), PAYLOAD_JPEG, jpeg1, PAYLOAD_JPEG), ICERR_OK, 0, jpeg_},
      {"level-2 marker bits in the first byte", Packet(delta0, PAYLOAD_DELTA, WithFirstByteBits(delta1, 0x20), PAYLOAD_DELTA), ICERR_OK, 0, delta_},
      {"all top bits set in the first byte", Packet(WithFirstByteBits(delta0, 0xE0), PAYLOAD_DELTA, delta1, PAYLOAD_DELTA), ICERR_OK, 0, delta_},
  };
  for (const Case& c : cases) Try(c, false);

  // JPEGs of another size are drawn over the half, nearest neighbour.
  const Case scaled[] = {
      {"JPEG of four times the half", Packet(largerJpeg, PAYLOAD_JPEG, delta1, PAYLOAD_DELTA), ICERR_OK, 0,
       Packet(largerJpeg, PAYLOAD_JPEG, delta1, PAYLOAD_DELTA), 0x00406080u},
      {"JPEG smaller than the half", Packet(smallerJpeg, PAYLOAD_JPEG, delta1, PAYLOAD_DELTA), ICERR_OK, 0,
       Packet(smallerJpeg, PAYLOAD_JPEG, delta1, PAYLOAD_DELTA), 0x00C08040u},
  };
  // Packet and twin are the same here, so the twin shows only that decoding repeats. The solid
  // colour is what proves that the picture covers the whole half.
  for (const Case& c : scaled) Try(c, false);
  std::printf("hostile split packets tried: %d\n", tried_);
}

TEST_F(HostilePackets, WholeFramePayloads) {
  // Halfway through the entropy-coded data, so the JPEG's headers are complete and only its scan
  // ends early.
  const std::size_t cut = (ScanStart(wholeJpeg_) + wholeJpeg_.size()) / 2;
  // With no header to name the kind, the first byte decides. Marker bits of 0x20 still mean a
  // delta block and must give the same picture as the unmarked one, while 0x40 and 0xFE match no
  // kind. There is only one half, so a refused payload has mask 1 and needs no twin.
  const Case cases[] = {
      {"zero-length payload", {}, ICERR_BADFORMAT, 1, {}},
      {"first byte 0x40, neither kind", WithFirstByteBits(wholeDelta_, 0x40), ICERR_BADFORMAT, 1, {}},
      {"first byte 0xFE, neither kind", Join({0xFE}, wholeDelta_), ICERR_BADFORMAT, 1, {}},
      {"a lone 0xFF", {0xFF}, ICERR_BADFORMAT, 1, {}},
      {"a lone literal control byte", {0x00}, ICERR_BADFORMAT, 1, {}},
      {"far match before the start", {0x00, 0x41, 0x3F, 0xFF, 0x00, 0x00, 0x00, 0x42}, ICERR_BADFORMAT, 1, {}},
      {"literal run past the block end", {0x1F, 0x41, 0x42}, ICERR_BADFORMAT, 1, {}},
      {"block longer than the frame", RunPastCapacity(kFramePixels * 4), ICERR_BADFORMAT, 1, {}},
      {"JPEG declaring 65535 x 65535", WithDeclaredSize(wholeJpeg_, 65535, 65535), ICERR_BADFORMAT, 1, {}},
      {"JPEG truncated mid-scan", Bytes(wholeJpeg_.begin(), wholeJpeg_.begin() + cut), ICERR_BADFORMAT, 1, {}},
      {"JPEG of 17 times the frame's pixels", SolidJpeg(kWidth * 17, kHeight, 0x00406080u), ICERR_BADFORMAT, 1, {}},
      {"level-2 marker bits in the first byte", WithFirstByteBits(wholeDelta_, 0x20), ICERR_OK, 0, wholeDelta_},
      {"a good delta payload", wholeDelta_, ICERR_OK, 0, wholeDelta_},
      {"a good JPEG payload", wholeJpeg_, ICERR_OK, 0, wholeJpeg_},
  };
  for (const Case& c : cases) Try(c, true);
  std::printf("hostile whole-frame payloads tried: %d\n", tried_);
}

// Broken exact payloads (lossless mode), each refused with its half's output
// and reference kept, and the bounds that must hold before zstd runs.
struct BadPayload {
  const char* what;
  Bytes payload;
};

std::vector<BadPayload> BrokenExactPayloads(const Bytes& good, std::int32_t rows) {
  const std::uint32_t n = static_cast<std::uint32_t>(kWidth) * static_cast<std::uint32_t>(rows);
  const Bytes plainRuns = Varints({0, 0, n});  // no flags, no moves, all skipped: a good content
  const Bytes oneMove = Varints({0, 1, 0, 0, kWidth, 2});
  const Bytes wholeHalfMove = Varints({0, 0, kWidth, std::uint32_t(rows), 0, 0});
  Bytes overBudget = Varints({0, std::uint32_t(kExactWriteBudget)});
  for (std::uint64_t i = 0; i < kExactWriteBudget; ++i) overBudget = Join(overBudget, wholeHalfMove);
  Bytes narrowOverBudget = Varints({0, kMaxExactMoves});
  // Columns one pixel wide, the half's height each: cheap to send, and just past the budget in all.
  const std::uint32_t narrowRows = std::uint32_t(rows);
  for (std::uint32_t i = 0; i < kMaxExactMoves; ++i) {
    narrowOverBudget = Join(narrowOverBudget, Varints({i % kWidth, 0, 1, narrowRows, 0, 0}));
  }
  return {
      {"unknown tag", Join({0x57}, Bytes(good.begin() + 1, good.end()))},
      {"zstd frame cut short", Bytes(good.begin(), good.end() - 3)},
      {"a byte after the zstd frame", Join(good, {0x00})},
      {"two zstd frames", Join(good, Bytes(good.begin() + 1, good.end()))},
      {"tag without a frame but a stray byte", {kExactTagPacked, 0x00}},
      {"zstd frame without its content size", Join({kExactTagPacked}, ZstdFrame(plainRuns, false))},
      {"content larger than a half can need", ExactPayload(Bytes(ExactContentBound(n) + 1, 0))},
      {"unknown content flag", ExactPayload(Varints({2, 0, n}))},
      {"runs past the half", ExactPayload(Varints({0, 0, n + 1}))},
      {"runs short of the half", ExactPayload(Varints({0, 0, n - 1}))},
      {"a literal run of nothing", ExactPayload(Varints({0, 0, 0, 0, n}))},
      {"a literal run past the half", ExactPayload(Join(Varints({0, 0, n - 2, 3, 0}), Bytes(3, 0)))},
      {"codes missing", ExactPayload(Join(Varints({0, 0, 0, 5, n - 5}), Bytes(4, 0)))},
      {"colours missing", ExactPayload(Join(Varints({0, 0, 0, 2, n - 2}), {kCodeColour, kCodeColour, 1, 2, 3, 4, 5}))},
      {"a byte after the content", ExactPayload(Join(plainRuns, {0x00}))},
      {"a varint longer than 32 bits", ExactPayload(Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"more moves than allowed", ExactPayload(Varints({0, kMaxExactMoves + 1}))},
      {"a move wider than the half", ExactPayload(Join(Varints({0, 1, 0, 0, kWidth + 1, 1, 0, 0}), Varints({n})))},
      {"a move from below the half",
       ExactPayload(Join(Varints({0, 1, 0, 0, kWidth, 2, 0, ZigZag(rows - 1)}), Varints({n})))},
      {"a move from left of the half", ExactPayload(Join(Varints({0, 1, 0, 0, 8, 2, ZigZag(-1), 0}), Varints({n})))},
      {"a move of 2^31 rows", ExactPayload(Join(Varints({0, 1, 0, 0, kWidth, 0x80000000u, 0, 0}), Varints({n})))},
      {"a move cut short", ExactPayload(oneMove)},
      {"moves writing the half more often than the budget", ExactPayload(Join(overBudget, Varints({n})))},
      {"4096 one-column moves past the budget", ExactPayload(Join(narrowOverBudget, Varints({n})))},
      {"runs without the final skip", ExactPayload(Join(Varints({0, 0, 0, n}), Bytes(n, 0x00)))},
      {"stored pixels one byte short", Join({kExactTagStored}, Bytes(std::size_t(n) * 3 - 1, 0x40))},
      {"stored pixels one byte long", Join({kExactTagStored}, Bytes(std::size_t(n) * 3 + 1, 0x40))},
  };
}

TEST_F(HostilePackets, ExactPayloads) {
  const Bytes exact0 = Payload(exactChange_, 0);
  const Bytes exact1 = Payload(exactChange_, 1);
  for (const BadPayload& bad : BrokenExactPayloads(exact0, kHeight / 2)) {
    std::string what = std::string("split, first half: ") + bad.what;
    Try({what.c_str(), Packet(bad.payload, PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), ICERR_BADFORMAT, 1, exactChange_, 0,
         true},
        false);
  }
  for (const BadPayload& bad : BrokenExactPayloads(Payload(exactChange_, 1), kHeight / 2)) {
    std::string what = std::string("split, second half: ") + bad.what;
    Try({what.c_str(), Packet(exact0, PAYLOAD_EXACT, bad.payload, PAYLOAD_EXACT), ICERR_BADFORMAT, 2, exactChange_, 0,
         true},
        false);
  }
  for (const BadPayload& bad : BrokenExactPayloads(wholeExactChange_, kHeight)) {
    std::string what = std::string("whole frame: ") + bad.what;
    Try({what.c_str(), bad.payload, ICERR_BADFORMAT, 1, {}, 0, true}, true);
  }

  // Good ones: the change itself, an unchanged half in no bytes, the tag alone.
  const std::uint32_t n = std::uint32_t(kHalfPixels);
  // The half written once by the runs and kExactWriteBudget - 1 times by moves in place.
  Bytes budgetMoves = Varints({0, std::uint32_t(kExactWriteBudget - 1)});
  for (std::uint64_t i = 1; i < kExactWriteBudget; ++i) {
    budgetMoves = Join(budgetMoves, Varints({0, 0, kWidth, std::uint32_t(kHeight / 2), 0, 0}));
  }
  const Case good[] = {
      {"the exact change", exactChange_, ICERR_OK, 0, exactChange_, 0, true},
      {"an exact change after a delta picture", exactChange_, ICERR_OK, 0, exactChange_, 0, false},
      {"an unchanged half in no bytes", Packet(Bytes(), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), ICERR_OK, 0,
       Packet(ExactPayload(Varints({0, 0, n})), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), 0, true},
      {"an unchanged half as its tag alone", Packet(Bytes{kExactTagPacked}, PAYLOAD_EXACT, exact1, PAYLOAD_EXACT),
       ICERR_OK, 0, Packet(Bytes(), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), 0, true},
      {"a varint longer than it needs", Packet(ExactPayload(Join({0x80, 0x00}, Varints({0, n}))), PAYLOAD_EXACT, exact1,
       PAYLOAD_EXACT), ICERR_OK, 0, Packet(Bytes(), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), 0, true},
      {"a zero skip between two literal runs",
       Packet(ExactPayload(Join(Varints({0, 0, 0, 1, 0, 1, n - 2}), {kCodeSamePrediction, kCodeSamePrediction})),
              PAYLOAD_EXACT, exact1, PAYLOAD_EXACT),
       ICERR_OK, 0, Packet(Bytes(), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), 0, true},
      {"a keyframe's moves read the reset reference",
       Packet(ExactPayload(Varints({0, 1, 0, 0, kWidth, std::uint32_t(kHeight / 2 - 1), 0, ZigZag(1), n}),
                           kExactTagKeyframe),
              PAYLOAD_EXACT, exact1, PAYLOAD_EXACT),
       ICERR_OK, 0, Packet(ExactPayload(Varints({0, 0, n}), kExactTagKeyframe), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT),
       0, true},
      {"moves writing exactly the budget", Packet(ExactPayload(Join(budgetMoves, Varints({n}))), PAYLOAD_EXACT, exact1,
       PAYLOAD_EXACT), ICERR_OK, 0, Packet(Bytes(), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), 0, true},
  };
  for (const Case& c : good) Try(c, false);
  const Case wholeGood[] = {
      {"whole frame: the exact change", wholeExactChange_, ICERR_OK, 0, wholeExactChange_, 0, true},
      {"whole frame: unchanged as the tag alone", {kExactTagPacked}, ICERR_OK, 0,
       ExactPayload(Varints({0, 0, std::uint32_t(kFramePixels)})), 0, true},
  };
  for (const Case& c : wholeGood) Try(c, true);
  std::printf("hostile exact payloads tried: %d\n", tried_);
}

// A striped exact payload of `stripes`, with `count` in its table (their
// number unless given).
Bytes StripedPayload(const std::vector<Bytes>& stripes, int count = -1) {
  Bytes out{kExactTagStripes, static_cast<std::uint8_t>(count < 0 ? int(stripes.size()) : count)};
  for (const Bytes& stripe : stripes) {
    const auto length = static_cast<std::uint32_t>(stripe.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  for (const Bytes& stripe : stripes) out = Join(out, stripe);
  return out;
}

// Striped payloads over a half of 16 rows as two stripes of 8: a broken
// table leaves the half as it was, as does a broken stripe beside an
// unchanged one; moves stay inside their stripe; whole-frame payloads are
// never striped.
TEST_F(HostilePackets, StripedExactPayloads) {
  const std::int32_t rows = kHeight / 2, stripeRows = rows / 2;
  const std::uint32_t n = std::uint32_t(kHalfPixels), m = std::uint32_t(kWidth * stripeRows);
  const Bytes unchanged = ExactPayload(Varints({0, 0, m}));
  Bytes lengthPastEnd = StripedPayload({unchanged, unchanged});
  lengthPastEnd[6] += 1;  // the second stripe's length
  Bytes hugeLength = StripedPayload({unchanged, unchanged});
  std::fill(hugeLength.begin() + 2, hugeLength.begin() + 6, 0xFF);
  const BadPayload bad[] = {
      {"one stripe", StripedPayload({unchanged}, 1)},
      {"no stripes", StripedPayload({}, 0)},
      {"65 stripes", StripedPayload(std::vector<Bytes>(65, Bytes()))},
      {"more stripes than rows", StripedPayload(std::vector<Bytes>(std::size_t(rows) + 1, Bytes()))},
      {"a table cut short", Bytes(lengthPastEnd.begin(), lengthPastEnd.begin() + 8)},
      {"lengths past the payload", lengthPastEnd},
      {"a length of 2^32 - 1", hugeLength},
      {"a byte after the stripes", Join(StripedPayload({unchanged, unchanged}), {0x00})},
      {"a striped stripe", StripedPayload({Bytes(), StripedPayload({Bytes(), Bytes()})})},
      {"a move reading the next stripe",
       StripedPayload({ExactPayload(Varints({0, 1, 0, std::uint32_t(stripeRows - 1), kWidth, 1, 0, ZigZag(1), m})),
                       Bytes()})},
      {"a move reading the stripe before",
       StripedPayload({Bytes(), ExactPayload(Varints({0, 1, 0, 0, kWidth, 1, 0, ZigZag(-1), m}))})},
      {"runs of the whole half in a stripe", StripedPayload({ExactPayload(Varints({0, 0, n})), Bytes()})},
      {"content larger than a stripe can need", StripedPayload({ExactPayload(Bytes(ExactContentBound(m) + 1, 0)), Bytes()})},
      {"stored stripe one byte short", StripedPayload({Bytes(), Join({kExactTagStored}, Bytes(std::size_t(m) * 3 - 1, 0x40))})},
  };
  const Bytes exact1 = Payload(exactChange_, 1);
  for (const BadPayload& c : bad) {
    std::string what = std::string("striped first half: ") + c.what;
    Try({what.c_str(), Packet(c.payload, PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), ICERR_BADFORMAT, 1, exactChange_, 0,
         true},
        false);
  }
  Try({"whole frame: a striped payload", StripedPayload({Bytes(), Bytes()}), ICERR_BADFORMAT, 1, {}, 0, true}, true);

  const Case good[] = {
      {"two unchanged stripes", Packet(StripedPayload({unchanged, Bytes{kExactTagPacked}}), PAYLOAD_EXACT, exact1,
       PAYLOAD_EXACT), ICERR_OK, 0, Packet(Bytes(), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT), 0, true},
      {"a move along the second stripe's rows",
       Packet(StripedPayload({Bytes(), ExactPayload(Varints({0, 1, 0, 0, kWidth, 1, 0, ZigZag(stripeRows - 1), m}))}),
              PAYLOAD_EXACT, exact1, PAYLOAD_EXACT),
       ICERR_OK, 0,
       Packet(ExactPayload(Varints({0, 1, 0, std::uint32_t(stripeRows), kWidth, 1, 0, ZigZag(stripeRows - 1), n})),
              PAYLOAD_EXACT, exact1, PAYLOAD_EXACT),
       0, true},
      {"keyframe stripes",
       Packet(StripedPayload({ExactPayload(Varints({0, 0, m}), kExactTagKeyframe),
                              ExactPayload(Varints({0, 0, m}), kExactTagKeyframe)}),
              PAYLOAD_EXACT, exact1, PAYLOAD_EXACT),
       ICERR_OK, 0, Packet(ExactPayload(Varints({0, 0, n}), kExactTagKeyframe), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT),
       0, true},
  };
  for (const Case& c : good) Try(c, false);
  std::printf("hostile striped payloads tried: %d\n", tried_);
}

// VP9 frames made as a mixed encoder makes them: a keyframe of a
// width x height region, then inter frames.
std::vector<Bytes> VideoFrames(int width, int height, int count) {
  std::vector<Bytes> frames;
  platform::VideoEncoder* encoder = platform::CreateVideoEncoder(width, height, 28, 1);
  EXPECT_NE(encoder, nullptr);
  if (!encoder) return frames;
  for (int f = 0; f < count; ++f) {
    const platform::VideoPlanes planes = platform::VideoEncoderInput(encoder);
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) planes.plane[p][y * planes.stride[p] + x] = std::uint8_t(x * 7 + y * 3 + f * 11 + p * 50);
      }
    }
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    EXPECT_TRUE(platform::EncodeVideoFrame(encoder, f == 0, &data, &size));
    frames.emplace_back(data, data + size);
  }
  platform::DestroyVideoEncoder(encoder);
  return frames;
}

struct RegionField {
  std::uint8_t slot = 0, flags = kRegionStarts;
  std::uint16_t x = 8, y = 1, width = 16, height = 16;  // y 1: the odd height's top row is uncoded
  Bytes mask;
  Bytes video;
  std::int64_t length = -1;  // the video's when negative

  RegionField Slot(std::uint8_t v) const { RegionField r = *this; r.slot = v; return r; }
  RegionField Flags(std::uint8_t v) const { RegionField r = *this; r.flags = v; return r; }
  RegionField X(std::uint16_t v) const { RegionField r = *this; r.x = v; return r; }
  RegionField Y(std::uint16_t v) const { RegionField r = *this; r.y = v; return r; }
  RegionField Width(std::uint16_t v) const { RegionField r = *this; r.width = v; return r; }
  RegionField Mask(Bytes v) const { RegionField r = *this; r.mask = std::move(v); return r; }
  RegionField Video(Bytes v) const { RegionField r = *this; r.video = std::move(v); return r; }
  RegionField Length(std::int64_t v) const { RegionField r = *this; r.length = v; return r; }
};

Bytes RegionBlockOf(std::initializer_list<RegionField> regions, int count = -1) {
  Bytes block{kExactTagRegions, std::uint8_t(count >= 0 ? count : int(regions.size()))};
  for (const RegionField& r : regions) {
    const std::uint32_t length = r.length >= 0 ? std::uint32_t(r.length) : std::uint32_t(r.video.size());
    const Bytes fixed{r.slot,
                      r.flags,
                      std::uint8_t(r.x),
                      std::uint8_t(r.x >> 8),
                      std::uint8_t(r.y),
                      std::uint8_t(r.y >> 8),
                      std::uint8_t(r.width),
                      std::uint8_t(r.width >> 8),
                      std::uint8_t(r.height),
                      std::uint8_t(r.height >> 8),
                      std::uint8_t(length),
                      std::uint8_t(length >> 8),
                      std::uint8_t(length >> 16),
                      std::uint8_t(length >> 24)};
    block = Join(Join(Join(block, fixed), r.mask), r.video);
  }
  return block;
}

// Mixed packets: a region block before the first unit's exact payload. Any
// fault in it refuses the packet before a pixel or a stream's picture is
// drawn; a good one draws its region.
TEST_F(HostilePackets, RegionBlocks) {
  const std::vector<Bytes> video = VideoFrames(16, 16, 2);
  const std::vector<Bytes> wide = VideoFrames(32, 16, 1);
  ASSERT_EQ(video.size(), 2u);
  ASSERT_EQ(wide.size(), 1u);
  const Bytes& key = video[0];
  Bytes profile0 = key;
  profile0[0] = static_cast<std::uint8_t>(profile0[0] & ~0x20);  // profile_low_bit
  Bytes superframe = key;
  superframe.insert(superframe.end(), {0xC0, std::uint8_t(key.size()), 0xC0});
  const Bytes exact0 = Payload(exactChange_, 0);
  const Bytes exact1 = Payload(exactChange_, 1);
  auto split = [&](const Bytes& block) {
    return Packet(Join(block, exact0), PAYLOAD_EXACT, exact1, PAYLOAD_EXACT);
  };
  const RegionField good = RegionField{}.Video(key);
  const Bytes goodPacket = split(RegionBlockOf({good}));

  struct Bad {
    const char* what;
    Bytes block;
  };
  const Bad bad[] = {
      {"no regions", RegionBlockOf({}, 0)},
      {"nine regions", RegionBlockOf({good}, 9)},
      {"a count past the block", RegionBlockOf({good}, 2)},
      {"slot 8", RegionBlockOf({RegionField{}.Slot(8).Video(key)})},
      {"a slot twice", RegionBlockOf({good, RegionField{}.X(28).Video(key)})},
      {"an unknown flag bit", RegionBlockOf({RegionField{}.Flags(5).Video(key)})},
      {"15 pixels wide", RegionBlockOf({RegionField{}.Width(15).Video(key)})},
      {"past the right edge", RegionBlockOf({RegionField{}.X(40).Video(key)})},
      {"past the bottom edge", RegionBlockOf({RegionField{}.Y(18).Video(key)})},
      {"on the uncoded top row", RegionBlockOf({RegionField{}.Y(0).Video(key)})},
      {"overlapping regions", RegionBlockOf({good, RegionField{}.Slot(1).X(20).Y(10).Video(key)})},
      {"a length past the packet", RegionBlockOf({RegionField{}.Video(key).Length(std::int64_t(key.size()) + 5000)})},
      {"a length of 2^32 - 1", RegionBlockOf({RegionField{}.Video(key).Length(0xFFFFFFFF)})},
      {"a start without a frame", RegionBlockOf({RegionField{}.Video({})})},
      {"a mask without a frame", RegionBlockOf({RegionField{}.Flags(kRegionMasked).Mask({0x01}).Video({})})},
      {"a stream that never started", RegionBlockOf({RegionField{}.Flags(0).Video(video[1])})},
      {"a start on an inter frame", RegionBlockOf({RegionField{}.Video(video[1])})},
      {"a keyframe of another size", RegionBlockOf({RegionField{}.Video(wide[0])})},
      {"a frame of profile 0", RegionBlockOf({RegionField{}.Video(profile0)})},
      {"a superframe", RegionBlockOf({RegionField{}.Video(superframe)})},
      {"a keyframe cut to its header", RegionBlockOf({RegionField{}.Video(Bytes(key.begin(), key.begin() + 12))})},
      {"bytes that are no frame", RegionBlockOf({RegionField{}.Video(Bytes(64, 0x8A))})},
  };
  for (const Bad& b : bad) {
    Try({b.what, split(b.block), ICERR_BADFORMAT, 3, {}, 0, true}, false);
    const std::string whole = std::string("whole frame: ") + b.what;
    if (std::string(b.what) != "on the uncoded top row") {
      Try({whole.c_str(), Join(b.block, wholeExactChange_), ICERR_BADFORMAT, 1, {}, 0, true}, true);
    }
  }
  // A region block in the second half is an unknown tag there.
  Try({"a region block in the second half", Packet(exact0, PAYLOAD_EXACT, Join(RegionBlockOf({good}), exact1),
                                                     PAYLOAD_EXACT),
       ICERR_BADFORMAT, 2, exactChange_, 0, true},
      false);

  const Case good_cases[] = {
      {"a region starting", goodPacket, ICERR_OK, 0, goodPacket, 0, true},
      {"a region with a tile mask", split(RegionBlockOf({RegionField{}.Flags(kRegionStarts | kRegionMasked).Mask({0x01}).Video(key)})),
       ICERR_OK, 0, split(RegionBlockOf({RegionField{}.Flags(kRegionStarts | kRegionMasked).Mask({0x01}).Video(key)})), 0,
       true},
  };
  for (const Case& c : good_cases) Try(c, false);

  // The region's pixels are drawn into the half before its change applies:
  // with an unchanged half they show where the region is, and only there.
  Receiver receiver;
  ASSERT_EQ(receiver.Decode(exactBase_, 0), ICERR_OK);
  const std::vector<std::uint32_t> before = receiver.Shown(1, false);
  ASSERT_EQ(receiver.Decode(Packet(RegionBlockOf({good}), PAYLOAD_EXACT, {}, PAYLOAD_EXACT), 0), ICERR_OK);
  const std::vector<std::uint32_t> after = receiver.Shown(1, false);
  int changedInside = 0, changedOutside = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const int x = int(i % kWidth), memoryRow = int(i / kWidth) + kHeight / 2;
    const int y = kHeight - 1 - memoryRow;
    const bool inside = x >= 8 && x < 24 && y >= 1 && y < 17;
    (inside ? changedInside : changedOutside) += after[i] != before[i];
  }
  EXPECT_GT(changedInside, 200);
  EXPECT_EQ(changedOutside, 0);
  // And the stream goes on: the inter frame decodes on the same rectangle.
  EXPECT_EQ(receiver.Decode(Packet(RegionBlockOf({RegionField{}.Flags(0).Video(video[1])}), PAYLOAD_EXACT, {}, PAYLOAD_EXACT),
                            0),
            ICERR_OK);
  std::printf("hostile region blocks tried: %d\n", tried_);
}

}  // namespace
}  // namespace deskcodec
