// The committed test vectors (tests/vectors/*.vec, layout in FORMAT.md),
// both ways: the decoder turns each packet sequence into the recorded frames,
// and the encoder turns the recorded inputs into the same delta payloads.
// A decoder written from FORMAT.md alone turns them into the same frames too.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "support/vector_file.h"
#include "support/vector_table.h"

namespace deskcodec {
namespace {

using testing::Vector;
using testing::VectorFrame;
using Bytes = std::vector<std::uint8_t>;

// The parameter of the three test suites. The name travels beside the vector, so a text that
// failed to parse can still be identified in the results.
struct NamedVector {
  std::string name;
  Vector vector;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const NamedVector& v, std::ostream* os) { *os << v.name; }

std::vector<NamedVector> LoadVectors(bool encodedOnly) {
  std::vector<NamedVector> all;
  for (std::size_t i = 0; i < testing::kVectorTextCount; ++i) {
    std::string error;
    auto vector = testing::ParseVector(testing::kVectorTexts[i].text, error);
    // A file that does not parse is kept, empty, so that its test fails by name.
    if (!vector) vector.emplace();
    if (!encodedOnly || vector->encoded) all.push_back({testing::kVectorTexts[i].name, std::move(*vector)});
  }
  return all;
}

// "exact-pairs" -> "ExactPairs", a name GoogleTest accepts.
std::string CamelName(const std::string& name) {
  std::string out;
  bool upper = true;
  for (char c : name) {
    // The hyphen is dropped and only raises the next letter, so "a-b" and "aB" both become "AB".
    // GoogleTest needs distinct names within a suite.
    if (c == '-') {
      upper = true;
    } else {
      // toupper is undefined for negative values other than EOF, which a plain char can hold,
      // hence the cast to unsigned char first.
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return out;
}

// Decoder and encoder share this bottom-up geometry, so recorded words are compared and fed in
// memory order with no flipping.
FrameGeometry Geometry(const Vector& vector) { return {vector.width, vector.height, RowOrder::kBottomUp}; }

Bytes AsBytes(const std::vector<std::uint32_t>& words) {
  Bytes bytes(words.size() * 4);
  // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Exact: every 32-bit word. With a tolerance: the mean absolute difference
// over B, G and R (JPEG decoders differ a little).
::testing::AssertionResult ShowsFrame(const Bytes& shown, const VectorFrame& frame) {
  const Bytes expected = AsBytes(frame.output);
  // Equal sizes are what let the loops below index both buffers with the same i.
  if (shown.size() != expected.size()) return ::testing::AssertionFailure() << "frame size differs";
  if (frame.tolerance == 0) {
    // Whole words are compared here, the fourth byte included, whereas the tolerance path below
    // leaves that byte out.
    for (std::size_t i = 0; i < shown.size(); i += 4) {
      if (std::memcmp(&shown[i], &expected[i], 4) != 0) {
        std::uint32_t got = 0;
        std::memcpy(&got, &shown[i], 4);
        char text[80];
        // Dividing by 4 turns the byte offset into a pixel index: offset 12 is pixel 3, counted in
        // memory order.
        std::snprintf(text, sizeof text, "pixel %zu is %08X, expected %08X", i / 4, got, frame.output[i / 4]);
        return ::testing::AssertionFailure() << text;
      }
    }
    return ::testing::AssertionSuccess();
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < shown.size(); i += 4) {
    // The bytes promote to int before the subtraction, so a negative difference reaches abs
    // intact. Stopping at c = 2 skips the fourth byte.
    for (std::size_t c = 0; c < 3; ++c) total += static_cast<std::uint64_t>(std::abs(shown[i + c] - expected[i + c]));
  }
  // Three samples count per four bytes: two pixels are 8 bytes and 6 samples, so a total of 9
  // gives a mean of 1.5.
  const double mean = static_cast<double>(total) / static_cast<double>(shown.size() / 4 * 3);
  if (mean > frame.tolerance) {
    return ::testing::AssertionFailure() << "mean difference " << mean << " over the tolerance " << frame.tolerance;
  }
  return ::testing::AssertionSuccess();
}

// Empty on purpose of typing: it binds the parameter type and gives the suite its name.
class DecodeVectors : public ::testing::TestWithParam<NamedVector> {};

// One decoder and one buffer serve the whole sequence, because a packet may leave pixels as
// earlier packets made them. Reordering or skipping frames would change the expected results.
TEST_P(DecodeVectors, ShowTheRecordedFrames) {
  const Vector& vector = GetParam().vector;
  // No frames is how LoadVectors marks a text that did not parse. The check stands before Create,
  // so the geometry of such a vector is not used.
  ASSERT_FALSE(vector.frames.empty()) << "the vector file does not parse";
  auto decoder = Decoder::Create(Geometry(vector), {.wholeFrame = vector.wholeFrame});
  ASSERT_TRUE(decoder) << decoder.error().message;
  // Starts at zero, so pixels that no packet has written yet compare as zero.
  Bytes shown(vector.Pixels() * 4, 0);
  for (std::size_t i = 0; i < vector.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const VectorFrame& frame = vector.frames[i];
    const Status status = decoder->DecodeInto(frame.packet, shown);
    // EXPECT rather than ASSERT lets the remaining frames run after a mismatch. The picture is
    // compared for refused packets too, as the recorded output says what must then be on show.
    EXPECT_EQ(status.ok(), !frame.refused) << (status ? "accepted" : status.error().message);
    EXPECT_TRUE(ShowsFrame(shown, frame));
  }
}

// The kind of each payload, and the payload itself for delta halves; a JPEG
// payload's bytes depend on the JPEG encoder, so only its kind is compared.
struct Payload {
  std::uint32_t kind;
  Bytes bytes;
};

// Reads a little-endian word: 34 12 00 00 gives 0x1234. The caller must ensure four bytes from
// `at`. The top byte is widened to unsigned before its shift, since 0x80 << 24 does not fit an
// int.
std::uint32_t Le32(const Bytes& packet, std::size_t at) {
  return packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16 | static_cast<std::uint32_t>(packet[at + 3]) << 24;
}

std::vector<Payload> Payloads(const Bytes& packet, bool wholeFrame) {
  if (wholeFrame) {
    // A whole-frame packet has no header that names its kind, so a first byte of 0xFF is what
    // marks a JPEG.
    const bool jpeg = !packet.empty() && packet[0] == 0xFF;
    return {Payload{jpeg ? 1u : 0u, jpeg ? Bytes{} : packet}};
  }
  if (packet.size() < 16) return {};
  std::vector<Payload> payloads;
  std::size_t at = 16;
  // The 16-byte header holds length and kind for one half at offset 0 and for the other at 8; the
  // payloads follow back to back from offset 16.
  for (std::size_t field : {0u, 8u}) {
    const std::uint32_t length = Le32(packet, field);
    const std::uint32_t kind = Le32(packet, field + 4);
    // `at` stays within the packet, so this subtraction cannot wrap. With 40 bytes and lengths 20
    // and 10, the first half fits in 24 and the second fails with 4 left.
    if (packet.size() - at < length) return {};
    payloads.push_back({kind, kind == 1 ? Bytes{} : Bytes(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                                          packet.begin() + static_cast<std::ptrdiff_t>(at + length))});
    at += length;
  }
  return payloads;
}

// Lets EXPECT_EQ compare whole vectors of payloads.
bool operator==(const Payload& a, const Payload& b) { return a.kind == b.kind && a.bytes == b.bytes; }
void PrintTo(const Payload& p, std::ostream* os) {
  *os << "kind " << p.kind << ",";
  for (std::uint8_t byte : p.bytes) {
    // A space, two hex digits and the terminator fill the four characters exactly.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    *os << hex;
  }
}

class EncodeVectors : public ::testing::TestWithParam<NamedVector> {};

// A single encoder runs through the frames in order, so its payloads are checked with the state
// that the earlier frames left behind.
TEST_P(EncodeVectors, MakeTheRecordedPayloads) {
  const Vector& vector = GetParam().vector;
  auto encoder = Encoder::Create(Geometry(vector), {.quality = vector.quality, .adaptive = false,
                                                     .grayscale = vector.grayscale, .wholeFrame = vector.wholeFrame});
  ASSERT_TRUE(encoder) << encoder.error().message;
  Bytes packet(encoder->MaxPacketBytes());
  for (std::size_t i = 0; i < vector.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const VectorFrame& frame = vector.frames[i];
    // A frame may carry its own quality, which has to be set before that frame is encoded.
    if (frame.quality) {
      ASSERT_TRUE(encoder->SetQuality(*frame.quality));
    }
    const Bytes input = AsBytes(frame.input);
    auto size = encoder->EncodeInto(input, packet, {.forceKeyframe = frame.keyframe});
    ASSERT_TRUE(size) << size.error().message;
    // The buffer is reused at its maximum size, so bytes beyond *size may be left over from an
    // earlier, longer packet.
    const Bytes made(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(*size));
    EXPECT_EQ(Payloads(made, vector.wholeFrame), Payloads(frame.packet, vector.wholeFrame));
  }
}

// ---------------------------------------------------------------------------
// A decoder written from FORMAT.md alone, one byte at a time, sharing no code
// with the library: the vectors it reproduces show the page is complete. It
// has no JPEG decoder, so it runs the vectors without JPEG pictures and takes
// every JPEG payload as undecodable (the vectors' only one is refused); nor
// does it decode lossless mode's exact payloads.
class FormatMdDecoder {
 public:
  // n_ counts the pixels of one half, or of the whole frame. With 5 rows a half has 2, so the last
  // memory row belongs to neither half and stays zero. The references start as all ones, which is
  // what an unchanged pixel shows before a literal has replaced it.
  FormatMdDecoder(int width, int height, bool wholeFrame)
      : width_(width), height_(height), whole_(wholeFrame),
        n_(wholeFrame ? width * height : width * (height / 2)),
        frame_(static_cast<std::size_t>(width) * height, 0),
        reference_{std::vector<std::uint32_t>(n_, 0xFFFFFFFFu), std::vector<std::uint32_t>(n_, 0xFFFFFFFFu)} {}

  // Section 10: false when the packet, or a half of it, is refused.
  bool Decode(const Bytes& packet) {
    if (whole_) {
      if (!packet.empty() && packet[0] >= 0x58 && packet[0] <= 0x5B) {
        exact_ = true;  // an exact payload (lossless or mixed mode), not written here
        return true;
      }
      if (packet.empty() || packet[0] == 0xFF || packet[0] >= 0x40) return false;
      return DecodeHalf(0, 0, packet.data(), packet.size());
    }
    if (packet.size() < 16) return false;
    const std::uint64_t first = Le32(packet, 0), second = Le32(packet, 8);
    if (16 + first + second > packet.size()) return false;
    const bool ok0 = DecodeHalf(0, Le32(packet, 4), packet.data() + 16, first);
    const bool ok1 = DecodeHalf(1, Le32(packet, 12), packet.data() + 16 + first, second);
    return ok0 && ok1;
  }
  const std::vector<std::uint32_t>& frame() const { return frame_; }
  bool metExactPayload() const { return exact_; }

 private:
  bool DecodeHalf(int half, std::uint32_t kind, const std::uint8_t* payload, std::size_t length) {
    if (kind == 1) return false;  // no JPEG decoder here
    if (kind == 2) exact_ = true;  // lossless mode, not written here
    if (kind != 0) return true;    // unknown kinds are skipped
    Bytes stream;
    // The stream is unpacked into a local buffer first, so a refused payload leaves the frame and
    // the reference as they were. Four bytes per pixel is the cap.
    if (!Unblock(payload, length, 4 * static_cast<std::size_t>(n_), stream)) return false;
    // A pixel costs at least one stream byte: 1 when unchanged, 4 for a pair, 3 for a single.
    // Fewer bytes than pixels therefore cannot be complete.
    if (stream.size() < static_cast<std::size_t>(n_)) return false;
    Unpack(stream, reference_[half], &frame_[static_cast<std::size_t>(half) * n_]);
    return true;
  }

  // Section 6, with the output capacity as the bound.
  static bool Unblock(const std::uint8_t* in, std::size_t length, std::size_t capacity, Bytes& out) {
    std::size_t at = 0;
    bool firstByte = true;
    while (at < length) {
      const std::uint32_t c = in[at++];
      // The first byte opens a literal run whatever its top three bits say, as there is nothing
      // yet to copy from.
      const std::uint32_t t = firstByte ? 0 : c >> 5;
      firstByte = false;
      if (t == 0) {
        const std::size_t run = (c & 31) + 1;
        if (length - at < run || capacity - out.size() < run) return false;
        out.insert(out.end(), in + at, in + at + run);
        at += run;
        continue;
      }
      // Values 1 to 6 give 3 to 8 bytes. With 7 the count starts at 9 and grows by further bytes
      // until one is not 255: 255 then 10 gives 274.
      std::size_t count = t + 2;
      if (t == 7) {
        std::uint32_t more = 255;
        while (more == 255) {
          if (at >= length) return false;
          more = in[at++];
          count += more;
        }
      }
      if (at >= length) return false;
      std::size_t distance = ((c & 31) << 8) + in[at++];
      // All 13 bits set is an escape: two more bytes, high one first, extend the distance.
      if (distance == 8191) {
        if (length - at < 2) return false;
        distance += (static_cast<std::size_t>(in[at]) << 8) + in[at + 1];
        at += 2;
      }
      // A stored distance of 0 means the byte written last.
      distance += 1;
      if (distance > out.size() || capacity - out.size() < count) return false;
      // Copies byte by byte because source and target may overlap: distance 1 with count 4 repeats
      // the last byte four times.
      for (std::size_t i = 0; i < count; ++i) out.push_back(out[out.size() - distance]);
    }
    return length > 0;
  }

  static int Clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

  // Section 4.3; >> of a negative int is arithmetic in C++20.
  static std::uint32_t Follower(std::uint32_t word) {
    // The fourth byte is the second pixel's brightness, while its colour comes from this pixel.
    // For 0x40808080 both cb and cr are 128, so the result is 0x40404040.
    const int b = word & 0xFF, g = (word >> 8) & 0xFF, r = (word >> 16) & 0xFF, y = word >> 24;
    const int cb = Clamp8(((128 * b - 85 * g - 43 * r) >> 8) + 128);
    const int cr = Clamp8(((128 * r - 107 * g - 21 * b) >> 8) + 128);
    const int r2 = Clamp8((256 * y + 359 * (cr - 128)) >> 8);
    const int g2 = Clamp8((256 * y - 88 * (cb - 128) - 183 * (cr - 128)) >> 8);
    const int b2 = Clamp8((256 * y + 454 * (cb - 128)) >> 8);
    return static_cast<std::uint32_t>(b2 | g2 << 8 | r2 << 16) | (word & 0xFF000000u);
  }

  void Unpack(const Bytes& s, std::vector<std::uint32_t>& ref, std::uint32_t* out) const {
    // Reads beyond the stream give 0, which the loop takes as an unchanged pixel.
    auto at = [&](std::size_t k) -> std::uint32_t { return k < s.size() ? s[k] : 0; };
    std::size_t p = 0;
    for (int i = 0; i < n_;) {
      const int r = n_ - i;
      if (at(p) == 0) {
        out[i] = ref[i];
        p += 1;
        i += 1;
        continue;
      }
      // Four bytes are read even when three are consumed, so a single pixel's top byte is also the
      // first byte of the next item.
      const std::uint32_t word = at(p) | at(p + 1) << 8 | at(p + 2) << 16 | at(p + 3) << 24;
      out[i] = ref[i] = word;
      // A pair needs an even number of pixels left, which also keeps i + 1 in range. With 5 left,
      // one pixel is taken alone and the other 4 can pair.
      if (r % 2 == 0) {
        // The derived pixel goes to the output alone; its reference keeps the older value, which a
        // later zero byte would show.
        out[i + 1] = Follower(word);
        p += 4;
        i += 2;
      } else {
        p += 3;
        i += 1;
      }
    }
  }

  int width_, height_;
  bool whole_;
  // Declared ahead of the references because their initialisers use it.
  int n_;
  std::vector<std::uint32_t> frame_;
  std::vector<std::uint32_t> reference_[2];
  bool exact_ = false;
};

class FormatMdVectors : public ::testing::TestWithParam<NamedVector> {};

TEST_P(FormatMdVectors, DecodeAsThePageSays) {
  const Vector& vector = GetParam().vector;
  FormatMdDecoder decoder(vector.width, vector.height, vector.wholeFrame);
  for (std::size_t i = 0; i < vector.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const bool accepted = decoder.Decode(vector.frames[i].packet);
    // Tested before the expectations, because a frame with such a payload has not been drawn and
    // would fail them.
    if (decoder.metExactPayload()) GTEST_SKIP() << "exact payloads (lossless mode) are not decoded here";
    EXPECT_EQ(accepted, !vector.frames[i].refused);
    EXPECT_EQ(decoder.frame(), vector.frames[i].output);
  }
}

std::vector<NamedVector> VectorsWithoutPictures() {
  std::vector<NamedVector> out;
  for (NamedVector& v : LoadVectors(false)) {
    // Vectors that did not parse are left out here; DecodeVectors already fails for them.
    bool pictures = v.vector.frames.empty();
    for (const VectorFrame& frame : v.vector.frames) pictures = pictures || frame.tolerance != 0;
    if (!pictures) out.push_back(std::move(v));
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Vectors, FormatMdVectors, ::testing::ValuesIn(VectorsWithoutPictures()),
                         [](const auto& info) { return CamelName(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Vectors, DecodeVectors, ::testing::ValuesIn(LoadVectors(false)),
                         [](const auto& info) { return CamelName(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Vectors, EncodeVectors, ::testing::ValuesIn(LoadVectors(true)),
                         [](const auto& info) { return CamelName(info.param.name); });

}  // namespace
}  // namespace deskcodec
