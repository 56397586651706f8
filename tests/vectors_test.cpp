// The committed test vectors (tests/vectors/*.vec, layout in FORMAT.md),
// both ways: the decoder turns each packet sequence into the recorded frames,
// and the encoder turns the recorded inputs into the same delta payloads.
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

struct NamedVector {
  std::string name;
  Vector vector;
};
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
    if (c == '-') {
      upper = true;
    } else {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return out;
}

FrameGeometry Geometry(const Vector& vector) { return {vector.width, vector.height, RowOrder::kBottomUp}; }

Bytes AsBytes(const std::vector<std::uint32_t>& words) {
  Bytes bytes(words.size() * 4);
  if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Exact: every 32-bit word. With a tolerance: the mean absolute difference
// over B, G and R (JPEG decoders differ a little).
::testing::AssertionResult ShowsFrame(const Bytes& shown, const VectorFrame& frame) {
  const Bytes expected = AsBytes(frame.output);
  if (shown.size() != expected.size()) return ::testing::AssertionFailure() << "frame size differs";
  if (frame.tolerance == 0) {
    for (std::size_t i = 0; i < shown.size(); i += 4) {
      if (std::memcmp(&shown[i], &expected[i], 4) != 0) {
        std::uint32_t got = 0;
        std::memcpy(&got, &shown[i], 4);
        char text[80];
        std::snprintf(text, sizeof text, "pixel %zu is %08X, expected %08X", i / 4, got, frame.output[i / 4]);
        return ::testing::AssertionFailure() << text;
      }
    }
    return ::testing::AssertionSuccess();
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < shown.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) total += static_cast<std::uint64_t>(std::abs(shown[i + c] - expected[i + c]));
  }
  const double mean = static_cast<double>(total) / static_cast<double>(shown.size() / 4 * 3);
  if (mean > frame.tolerance) {
    return ::testing::AssertionFailure() << "mean difference " << mean << " over the tolerance " << frame.tolerance;
  }
  return ::testing::AssertionSuccess();
}

class DecodeVectors : public ::testing::TestWithParam<NamedVector> {};

TEST_P(DecodeVectors, ShowTheRecordedFrames) {
  const Vector& vector = GetParam().vector;
  ASSERT_FALSE(vector.frames.empty()) << "the vector file does not parse";
  auto decoder = Decoder::Create(Geometry(vector), {.wholeFrame = vector.wholeFrame});
  ASSERT_TRUE(decoder) << decoder.error().message;
  Bytes shown(vector.Pixels() * 4, 0);
  for (std::size_t i = 0; i < vector.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const VectorFrame& frame = vector.frames[i];
    const Status status = decoder->DecodeInto(frame.packet, shown);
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

std::uint32_t Le32(const Bytes& packet, std::size_t at) {
  return packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16 | static_cast<std::uint32_t>(packet[at + 3]) << 24;
}

std::vector<Payload> Payloads(const Bytes& packet, bool wholeFrame) {
  if (wholeFrame) {
    const bool jpeg = !packet.empty() && packet[0] == 0xFF;
    return {Payload{jpeg ? 1u : 0u, jpeg ? Bytes{} : packet}};
  }
  if (packet.size() < 16) return {};
  std::vector<Payload> payloads;
  std::size_t at = 16;
  for (std::size_t field : {0u, 8u}) {
    const std::uint32_t length = Le32(packet, field);
    const std::uint32_t kind = Le32(packet, field + 4);
    if (packet.size() - at < length) return {};
    payloads.push_back({kind, kind == 1 ? Bytes{} : Bytes(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                                          packet.begin() + static_cast<std::ptrdiff_t>(at + length))});
    at += length;
  }
  return payloads;
}

bool operator==(const Payload& a, const Payload& b) { return a.kind == b.kind && a.bytes == b.bytes; }
void PrintTo(const Payload& p, std::ostream* os) {
  *os << "kind " << p.kind << ",";
  for (std::uint8_t byte : p.bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    *os << hex;
  }
}

class EncodeVectors : public ::testing::TestWithParam<NamedVector> {};

TEST_P(EncodeVectors, MakeTheRecordedPayloads) {
  const Vector& vector = GetParam().vector;
  auto encoder = Encoder::Create(Geometry(vector), {.quality = vector.quality, .adaptive = false,
                                                     .grayscale = vector.grayscale, .wholeFrame = vector.wholeFrame});
  ASSERT_TRUE(encoder) << encoder.error().message;
  Bytes packet(encoder->MaxPacketBytes());
  for (std::size_t i = 0; i < vector.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const VectorFrame& frame = vector.frames[i];
    if (frame.quality) {
      ASSERT_TRUE(encoder->SetQuality(*frame.quality));
    }
    const Bytes input = AsBytes(frame.input);
    auto size = encoder->EncodeInto(input, packet, {.forceKeyframe = frame.keyframe});
    ASSERT_TRUE(size) << size.error().message;
    const Bytes made(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(*size));
    EXPECT_EQ(Payloads(made, vector.wholeFrame), Payloads(frame.packet, vector.wholeFrame));
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, DecodeVectors, ::testing::ValuesIn(LoadVectors(false)),
                         [](const auto& info) { return CamelName(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Vectors, EncodeVectors, ::testing::ValuesIn(LoadVectors(true)),
                         [](const auto& info) { return CamelName(info.param.name); });

}  // namespace
}  // namespace deskcodec
