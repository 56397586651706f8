// Level-2 block codec: FORMAT.md's worked examples, round trips through our
// compressor and decompressor, agreement with an independent byte-by-byte
// decoder written here from FORMAT.md (section 6), and refusal of every
// kind of malformed block without touching memory outside the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "format/fastlz2.h"
#include "format/fastlz2_internal.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Reference decoder: a generic level-2 decoder, deliberately naive. It takes
// the level from the first byte's top bits (001 only), copies one byte at a
// time, and notes whether the block ends with a literal run.
struct ReferenceResult {
  Bytes output;
  bool endsWithLiteralRun = false;
};

std::optional<ReferenceResult> ReferenceDecode(const Bytes& block, std::size_t capacity) {
  if (block.empty() || (block[0] >> 5) != 1) return std::nullopt;
  ReferenceResult result;
  Bytes& out = result.output;
  std::size_t i = 0;
  bool first = true;
  while (i < block.size()) {
    const unsigned c = first ? (block[i] & 31u) : block[i];
    first = false;
    ++i;
    const unsigned kind = c >> 5;
    if (kind == 0) {
      const std::size_t n = (c & 31u) + 1;
      for (std::size_t k = 0; k < n; ++k) {
        if (i >= block.size() || out.size() >= capacity) return std::nullopt;
        out.push_back(block[i++]);
      }
      result.endsWithLiteralRun = true;
      continue;
    }
    std::size_t length = kind + 2;
    if (kind == 7) {
      for (;;) {
        if (i >= block.size()) return std::nullopt;
        const std::uint8_t b = block[i++];
        length += b;
        if (length > capacity) return std::nullopt;
        if (b != 255) break;
      }
    }
    if (i >= block.size()) return std::nullopt;
    const unsigned high = c & 31u;
    const unsigned low = block[i++];
    std::size_t back = 0;
    if (high == 31 && low == 255) {
      if (i + 2 > block.size()) return std::nullopt;
      back = 8191 + (std::size_t{block[i]} << 8) + block[i + 1] + 1;
      i += 2;
    } else {
      back = (std::size_t{high} << 8) + low + 1;
    }
    if (back > out.size()) return std::nullopt;
    for (std::size_t k = 0; k < length; ++k) {
      if (out.size() >= capacity) return std::nullopt;
      out.push_back(out[out.size() - back]);
    }
    result.endsWithLiteralRun = false;
  }
  return result;
}

Bytes WithFirstTopBits(Bytes block, unsigned bits) {
  block[0] = static_cast<std::uint8_t>((block[0] & 31u) | (bits << 5));
  return block;
}

// ---------------------------------------------------------------------------
// Our codec with buffers of exactly the given sizes, so that AddressSanitizer
// sees any access outside them.
Bytes Compress(const Bytes& input) {
  const std::size_t bound = static_cast<std::size_t>(Fastlz2CompressBound(static_cast<std::int64_t>(input.size())));
  auto out = std::make_unique<std::uint8_t[]>(bound);
  auto in = std::make_unique<std::uint8_t[]>(input.size());
  std::copy(input.begin(), input.end(), in.get());
  const int n = Fastlz2Compress(in.get(), static_cast<int>(input.size()), out.get());
  EXPECT_GT(n, 0);
  EXPECT_LE(static_cast<std::size_t>(n), bound);
  return Bytes(out.get(), out.get() + std::max(n, 0));
}

struct DecodeResult {
  int status = 0;
  Bytes output;  // the first max(status, 0) bytes
};

DecodeResult Decompress(const Bytes& block, int capacity) {
  auto in = std::make_unique<std::uint8_t[]>(block.size());
  std::copy(block.begin(), block.end(), in.get());
  auto out = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(std::max(capacity, 0)));
  DecodeResult result;
  result.status = Fastlz2Decompress(in.get(), static_cast<int>(block.size()), out.get(), capacity);
  if (result.status > 0) result.output.assign(out.get(), out.get() + result.status);
  return result;
}

// ---------------------------------------------------------------------------
// Input generators.
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Like a delta stream: runs of 0x00 with scattered 3- and 4-byte entries of
// changed pixels, some of them repeated colours.
Bytes DeltaLike(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n + 8);
  const std::uint8_t palette[4][4] = {{0x31, 0x41, 0x59, 0x26}, {0xFF, 0xFF, 0xFF, 0xFF},
                                      {0x01, 0x81, 0x01, 0x80}, {0x55, 0x21, 0x99, 0x40}};
  while (out.size() < n) {
    const std::size_t run = rng() % 3 == 0 ? rng() % 4000 : rng() % 40;
    out.insert(out.end(), run, 0);
    const std::size_t entries = 1 + rng() % 12;
    for (std::size_t e = 0; e < entries; ++e) {
      const std::size_t width = 3 + rng() % 2;
      if (rng() % 2) {
        const auto& colour = palette[rng() % 4];
        out.insert(out.end(), colour, colour + width);
      } else {
        for (std::size_t k = 0; k < width; ++k) out.push_back(static_cast<std::uint8_t>(1 + rng() % 255));
      }
    }
  }
  out.resize(n);
  return out;
}

// `chunk` random bytes, random filler, then the same chunk again starting
// `distance` bytes after the first.
Bytes RepeatAt(std::size_t distance, std::size_t chunk, std::uint32_t seed) {
  Bytes out = RandomBytes(distance + chunk + 32, seed);
  std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(chunk),
            out.begin() + static_cast<std::ptrdiff_t>(distance));
  return out;
}

std::size_t AllLiteralSize(std::size_t n) { return n + (n + 31) / 32; }

// ---------------------------------------------------------------------------
// The worked examples of FORMAT.md (section 6).
struct ExampleCase {
  std::string name;
  Bytes block;
  Bytes decoded;
};
void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.name; }

class ExampleBlocks : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleBlocks, DecodeAsDescribed) {
  const ExampleCase& c = GetParam();
  const DecodeResult ours = Decompress(c.block, static_cast<int>(c.decoded.size()));
  EXPECT_EQ(ours.status, static_cast<int>(c.decoded.size()));
  EXPECT_EQ(ours.output, c.decoded);
  const auto reference = ReferenceDecode(WithFirstTopBits(c.block, 1), c.decoded.size());
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(reference->output, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Fastlz2, ExampleBlocks,
    ::testing::Values(
        ExampleCase{"ThousandZeros",
                    {0x01, 0x00, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xDD, 0x00, 0x02, 0x00, 0x00, 0x00},
                    Zeros(1000)},
        ExampleCase{"SingleByte", {0x00, 0x58}, {0x58}},
        ExampleCase{"RepeatedPair", {0x01, 0x41, 0x42, 0x20, 0x01}, {0x41, 0x42, 0x41, 0x42, 0x41}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Round trips through our compressor, checked against both decoders.
struct RoundTripCase {
  std::string name;
  std::function<Bytes()> make;
  std::size_t maxBlockBytes;  // 0: no size claim beyond the bound
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesToInputWithBothDecoders) {
  const RoundTripCase& c = GetParam();
  const Bytes input = c.make();
  const Bytes block = Compress(input);
  ASSERT_FALSE(block.empty());
  EXPECT_LE(block.size(), AllLiteralSize(input.size()) + 1);
  EXPECT_EQ(block[0] >> 5, 0) << "first byte's top bits must be 000";
  if (c.maxBlockBytes != 0) {
    EXPECT_LE(block.size(), c.maxBlockBytes);
  }

  const DecodeResult ours = Decompress(block, static_cast<int>(input.size()));
  ASSERT_EQ(ours.status, static_cast<int>(input.size()));
  EXPECT_TRUE(ours.output == input);

  const auto reference = ReferenceDecode(WithFirstTopBits(block, 1), input.size());
  ASSERT_TRUE(reference.has_value()) << "a generic decoder refuses the block";
  EXPECT_TRUE(reference->output == input);
  EXPECT_TRUE(reference->endsWithLiteralRun) << "the block must end with a literal run";

  // One byte less room than the block needs is refused.
  EXPECT_EQ(Decompress(block, static_cast<int>(input.size()) - 1).status, fastlz2::kErrorOverflow);
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (std::size_t n : {1, 2, 12, 13, 31, 32, 33}) {
    cases.push_back({"Zeros" + std::to_string(n), [n] { return Zeros(n); }, 0});
    cases.push_back({"Random" + std::to_string(n), [n] { return RandomBytes(n, 7 + static_cast<std::uint32_t>(n)); }, 0});
  }
  cases.push_back({"Zeros1000", [] { return Zeros(1000); }, 16});
  cases.push_back({"ZerosHalf1080p", [] { return Zeros(1036800); }, 4100});
  cases.push_back({"Ones5000", [] { return Bytes(5000, 0xFF); }, 40});
  // One run that the compressor takes as a single match of exactly `n`
  // bytes, around the steps of the 255-continued length.
  for (std::size_t n : {8, 9, 10, 263, 264, 265, 518, 519, 520}) {
    cases.push_back({"RunMatch" + std::to_string(n), [n] {
                       Bytes b = {0x55, 0x00};
                       b.insert(b.end(), n, 0x00);
                       const Bytes tail = RandomBytes(16, 6);
                       b.insert(b.end(), tail.begin(), tail.end());
                       return b;
                     },
                     30});
  }
  cases.push_back({"DeltaLike64k", [] { return DeltaLike(65536, 1); }, 65536 / 2});
  cases.push_back({"DeltaLikeHalf1080p", [] { return DeltaLike(1036800, 2); }, 1036800 / 2});
  cases.push_back({"Random100k", [] { return RandomBytes(100000, 3); }, 0});
  cases.push_back({"Pattern4", [] {
                     Bytes b;
                     for (int i = 0; i < 20000; ++i) b.push_back(static_cast<std::uint8_t>("BGRY"[i % 4]));
                     return b;
                   },
                   200});
  // The repeated 1000-byte chunk must be found (at least its later part) at
  // each reachable distance.
  const std::size_t chunk = 1000;
  for (std::size_t distance : {std::size_t{8190}, std::size_t{8191}, std::size_t{8192}, std::size_t{8193},
                               std::size_t{8191 + 65535}, std::size_t{8191 + 65536}}) {
    const std::size_t literals = AllLiteralSize(distance + chunk + 32);
    cases.push_back({"RepeatAtDistance" + std::to_string(distance),
                     [distance] { return RepeatAt(distance, chunk, static_cast<std::uint32_t>(distance)); },
                     literals - chunk / 2});
  }
  // One byte past the farthest reach: still a valid round trip, no match.
  cases.push_back({"RepeatBeyondReach", [] { return RepeatAt(8191 + 65536 + 1, chunk, 5); }, 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fastlz2, RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The decoder ignores the first byte's top three bits, and only there.
TEST(Fastlz2FirstByte, TopBitsAreIgnored) {
  const std::vector<Bytes> blocks = {Compress(DeltaLike(20000, 9)), Compress(Zeros(1000)),
                                     Compress(RandomBytes(77, 4)), Bytes{0x01, 0x41, 0x42, 0x20, 0x01}};
  for (const Bytes& block : blocks) {
    const DecodeResult plain = Decompress(block, 1 << 20);
    ASSERT_GT(plain.status, 0);
    for (unsigned bits = 1; bits < 8; ++bits) {
      const DecodeResult marked = Decompress(WithFirstTopBits(block, bits), 1 << 20);
      EXPECT_EQ(marked.status, plain.status) << "top bits " << bits;
      EXPECT_TRUE(marked.output == plain.output) << "top bits " << bits;
    }
  }
}

TEST(Fastlz2FirstByte, LaterControlBytesKeepTheirMeaning) {
  // 0x20 after the first instruction is a match of 3 at distance 2, not a literal.
  const DecodeResult r = Decompress({0x21, 0x41, 0x42, 0x20, 0x01}, 16);
  ASSERT_EQ(r.status, 5);
  EXPECT_EQ(r.output, (Bytes{0x41, 0x42, 0x41, 0x42, 0x41}));
}

// ---------------------------------------------------------------------------
// Hand-assembled blocks using every instruction kind. The assembler writes
// the instructions as FORMAT.md describes them and keeps the expected output
// alongside, independently of either decoder.
class BlockBuilder {
 public:
  BlockBuilder& Literals(const Bytes& bytes) {
    if (bytes.empty() || bytes.size() > 32) throw std::invalid_argument("literal run of 1..32 bytes");
    block_.push_back(static_cast<std::uint8_t>(bytes.size() - 1));
    block_.insert(block_.end(), bytes.begin(), bytes.end());
    expected_.insert(expected_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  BlockBuilder& Match(std::size_t length, std::size_t back) {
    const std::size_t offset = back - 1;
    const bool far = offset >= 8191;
    const unsigned high = far ? 31u : static_cast<unsigned>(offset >> 8);
    const unsigned low = far ? 255u : static_cast<unsigned>(offset & 255);
    if (length < 9) {
      block_.push_back(static_cast<std::uint8_t>(((length - 2) << 5) | high));
    } else {
      block_.push_back(static_cast<std::uint8_t>(0xE0 | high));
      std::size_t rest = length - 9;
      for (; rest >= 255; rest -= 255) block_.push_back(255);
      block_.push_back(static_cast<std::uint8_t>(rest));
    }
    block_.push_back(static_cast<std::uint8_t>(low));
    if (far) {
      const std::size_t extra = offset - 8191;
      block_.push_back(static_cast<std::uint8_t>(extra >> 8));
      block_.push_back(static_cast<std::uint8_t>(extra & 255));
    }
    for (std::size_t k = 0; k < length; ++k) expected_.push_back(expected_[expected_.size() - back]);
    return *this;
  }
  // Literal runs covering `bytes`, 32 at a time.
  BlockBuilder& AllLiterals(const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 32) {
      const std::size_t n = std::min<std::size_t>(32, bytes.size() - at);
      Literals(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    return *this;
  }
  const Bytes& block() const { return block_; }
  const Bytes& expected() const { return expected_; }

 private:
  Bytes block_;
  Bytes expected_;
};

struct AssembledCase {
  std::string name;
  std::function<BlockBuilder()> build;
};
void PrintTo(const AssembledCase& c, std::ostream* os) { *os << c.name; }

class AssembledBlocks : public ::testing::TestWithParam<AssembledCase> {};

TEST_P(AssembledBlocks, DecodeToTheAssembledOutput) {
  const BlockBuilder b = GetParam().build();
  const Bytes& expected = b.expected();
  const DecodeResult ours = Decompress(b.block(), static_cast<int>(expected.size()));
  ASSERT_EQ(ours.status, static_cast<int>(expected.size()));
  EXPECT_TRUE(ours.output == expected);
  const auto reference = ReferenceDecode(WithFirstTopBits(b.block(), 1), expected.size());
  ASSERT_TRUE(reference.has_value());
  EXPECT_TRUE(reference->output == expected);
}

std::vector<AssembledCase> AssembledCases() {
  const Bytes r32 = RandomBytes(32, 11);
  const Bytes r17 = RandomBytes(17, 12);
  std::vector<AssembledCase> cases;
  for (std::size_t length = 3; length <= 8; ++length) {
    cases.push_back({"ShortMatch" + std::to_string(length), [=] {
                       BlockBuilder b;
                       b.Literals(r17).Match(length, 5).Literals({0x99});
                       return b;
                     }});
  }
  // Long lengths around the 255 continuation: 9, 263 (254), 264 (255 then 0),
  // 519 (255 255 0), 1000.
  for (std::size_t length : {9, 10, 263, 264, 265, 518, 519, 1000}) {
    cases.push_back({"LongMatch" + std::to_string(length), [=] {
                       BlockBuilder b;
                       b.Literals(r17).Match(length, 17).Literals({0x01, 0x02});
                       return b;
                     }});
  }
  // Overlapping matches repeat the pattern, for every small distance and for
  // lengths just past the distance, past a 16-byte step, and long.
  for (std::size_t back : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 20, 31, 32, 33}) {
    for (std::size_t length : {back + 1, back + 7, back + 17, std::size_t{300}}) {
      if (length < 3) continue;
      cases.push_back({"Overlap" + std::to_string(back) + "Length" + std::to_string(length), [=] {
                         BlockBuilder b;
                         b.AllLiterals(RandomBytes(40, 16)).Match(length, back).Match(5, back).Literals({0x7F});
                         return b;
                       }});
    }
  }
  cases.push_back({"LiteralRuns32", [=] {
                     BlockBuilder b;
                     b.Literals(r32).Literals(r32).Literals({0x00}).Literals(r17);
                     return b;
                   }});
  // Near distances up to 8191 bytes back (13-bit offset 8190 is the last).
  for (std::size_t back : {256, 257, 4096, 8190, 8191}) {
    cases.push_back({"NearDistance" + std::to_string(back), [=] {
                       BlockBuilder b;
                       b.AllLiterals(RandomBytes(back + 40, 13)).Match(6, back).Match(100, back).Literals({0x02});
                       return b;
                     }});
  }
  // Far distances: the 8191 escape then a 16-bit extra, up to 8191 + 65535 + 1.
  for (std::size_t back : {8192, 8193, 8192 + 255, 8192 + 256, 8191 + 65535, 8191 + 65536}) {
    cases.push_back({"FarDistance" + std::to_string(back), [=] {
                       BlockBuilder b;
                       b.AllLiterals(RandomBytes(back + 10, 14)).Match(3, back).Match(5, back).Match(600, back)
                           .Literals({0x03});
                       return b;
                     }});
  }
  cases.push_back({"EndsWithFarMatch", [=] {
                     BlockBuilder b;
                     b.AllLiterals(RandomBytes(9000, 15)).Match(12, 8999);
                     return b;
                   }});
  cases.push_back({"EndsWithShortMatch", [=] {
                     BlockBuilder b;
                     b.Literals(r17).Match(4, 3);
                     return b;
                   }});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fastlz2, AssembledBlocks, ::testing::ValuesIn(AssembledCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Malformed blocks: refused, with buffers of exactly the given sizes and
// nothing written past the capacity.
struct MalformedCase {
  std::string name;
  Bytes block;
  int capacity;
  int expected;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedBlocks : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedBlocks, AreRefused) {
  const MalformedCase& c = GetParam();
  EXPECT_EQ(Decompress(c.block, c.capacity).status, c.expected);

  // The same with guard bytes after the capacity, which must stay as they were.
  constexpr std::size_t kGuard = 64;
  const std::size_t capacity = static_cast<std::size_t>(std::max(c.capacity, 0));
  Bytes out(capacity + kGuard, 0xA5);
  const int status = Fastlz2Decompress(c.block.data(), static_cast<int>(c.block.size()), out.data(), c.capacity);
  EXPECT_LT(status, 0);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end(),
                          [](std::uint8_t b) { return b == 0xA5; }));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<MalformedCase> MalformedCases() {
  using namespace fastlz2;
  const Bytes thousandZeros = {0x01, 0x00, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xDD, 0x00, 0x02, 0x00, 0x00, 0x00};
  return {
      {"Empty", {}, 100, kErrorEmpty},
      {"NegativeCapacity", {0x00, 0x41}, -1, kErrorEmpty},
      {"FirstRunCutShort", {0x03, 0x41, 0x42}, 100, kErrorTruncated},
      {"FirstRunOf32CutShort", {0xFF, 1, 2, 3, 4, 5}, 100, kErrorTruncated},
      {"LaterRunCutShort", {0x00, 0x41, 0x1F, 0x42}, 100, kErrorTruncated},
      {"ShortMatchWithoutDistance", {0x00, 0x41, 0x20}, 100, kErrorTruncated},
      {"LongMatchWithoutLength", {0x00, 0x41, 0xE0}, 100, kErrorTruncated},
      {"LongLengthContinuesPastEnd", {0x00, 0x41, 0xE0, 0xFF, 0xFF}, 10000, kErrorTruncated},
      {"LongMatchWithoutDistance", {0x00, 0x41, 0xE0, 0x05}, 100, kErrorTruncated},
      {"FarMatchWithoutExtra", {0x00, 0x41, 0x3F, 0xFF}, 100000, kErrorTruncated},
      {"FarMatchWithHalfExtra", {0x00, 0x41, 0x3F, 0xFF, 0x00}, 100000, kErrorTruncated},
      {"FarLongMatchWithHalfExtra", {0x00, 0x41, 0xFF, 0x00, 0xFF, 0x00}, 100000, kErrorTruncated},
      {"MatchBeforeStart", {0x00, 0x41, 0x20, 0x01}, 100, kErrorBadDistance},
      {"MatchJustBeforeStart", {0x01, 0x41, 0x42, 0x20, 0x02}, 100, kErrorBadDistance},
      {"FarMatchBeforeStart", {0x00, 0x41, 0x3F, 0xFF, 0x00, 0x00}, 100000, kErrorBadDistance},
      {"NearMatchBeforeStartTopField", {0x00, 0x41, 0x3F, 0xFE}, 100000, kErrorBadDistance},
      {"LiteralPastCapacity", {0x01, 0x41, 0x42}, 1, kErrorOverflow},
      {"LiteralIntoNoRoom", {0x00, 0x41}, 0, kErrorOverflow},
      {"ShortMatchPastCapacity", {0x01, 0x41, 0x42, 0x20, 0x01}, 4, kErrorOverflow},
      {"LongMatchPastCapacity", thousandZeros, 996, kErrorOverflow},
      // A short run fits in 31 bytes of room with a whole run's worth of
      // block after it; the next run does not fit.
      {"RunBesideFullBufferThenPastCapacity", Concat({{0x04, 1, 2, 3, 4, 5, 0x1F}, Bytes(32, 0x33)}), 31,
       kErrorOverflow},
      {"LaterLiteralPastCapacity", thousandZeros, 997, kErrorOverflow},
      // A length far beyond any buffer (and beyond 32 bits when summed).
      {"HugeLongLength", Concat({{0x00, 0x41, 0xE0}, Bytes(200000, 0xFF), {0x00, 0x00}}), 1000, kErrorOverflow},
  };
}

INSTANTIATE_TEST_SUITE_P(Fastlz2, MalformedBlocks, ::testing::ValuesIn(MalformedCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The decoder copies in whole chunks when it has room; with every amount of
// spare capacity from none to more than a chunk, the output is right and
// nothing past the capacity changes.
TEST(Fastlz2Capacity, SpareRoomNeverWrittenPastCapacity) {
  BlockBuilder b;
  b.AllLiterals(RandomBytes(70, 31)).Match(20, 40).Match(3, 17).Literals({0x0A}).Match(5, 16).Match(40, 3);
  b.Literals(RandomBytes(9, 32)).Match(17, 64);
  const std::vector<Bytes> blocks = {b.block(), Compress(DeltaLike(3000, 33)), Compress(RandomBytes(200, 34))};
  const std::vector<Bytes> expected = {b.expected(), DeltaLike(3000, 33), RandomBytes(200, 34)};
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    for (std::size_t spare = 0; spare <= 40; ++spare) {
      constexpr std::size_t kGuard = 64;
      const std::size_t capacity = expected[k].size() + spare;
      Bytes out(capacity + kGuard, 0x5A);
      const int n = Fastlz2Decompress(blocks[k].data(), static_cast<int>(blocks[k].size()), out.data(),
                                      static_cast<int>(capacity));
      ASSERT_EQ(n, static_cast<int>(expected[k].size())) << "block " << k << " spare " << spare;
      EXPECT_TRUE(std::equal(expected[k].begin(), expected[k].end(), out.begin())) << "block " << k << " spare " << spare;
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end(),
                              [](std::uint8_t v) { return v == 0x5A; }))
          << "block " << k << " spare " << spare;
    }
  }
}

// ---------------------------------------------------------------------------
// Random blocks, mostly malformed somewhere: ours and the reference decoder
// agree on whether each decodes and on what it decodes to.
TEST(Fastlz2Differential, RandomBlocksMatchReference) {
  std::mt19937 rng(2024);
  const std::vector<Bytes> sources = {Compress(DeltaLike(30000, 21)), Compress(RandomBytes(3000, 22)),
                                      Compress(Bytes(3000, 0x10))};
  int decoded = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes block;
    if (trial % 3 == 0) {
      block = RandomBytes(1 + rng() % 64, rng());
    } else {
      // A valid block cut short or with a few bytes changed.
      block = sources[rng() % sources.size()];
      const std::size_t flips = rng() % 4;
      for (std::size_t f = 0; f < flips; ++f) block[rng() % block.size()] = static_cast<std::uint8_t>(rng());
      if (rng() % 2) block.resize(1 + rng() % block.size());
    }
    const int capacity = static_cast<int>(rng() % 40000);
    const DecodeResult ours = Decompress(block, capacity);
    const auto reference = ReferenceDecode(WithFirstTopBits(block, 1), static_cast<std::size_t>(capacity));
    ASSERT_EQ(ours.status >= 0, reference.has_value()) << "trial " << trial;
    if (reference) {
      ++decoded;
      ASSERT_EQ(ours.status, static_cast<int>(reference->output.size())) << "trial " << trial;
      ASSERT_TRUE(ours.output == reference->output) << "trial " << trial;
    }
  }
  // The trials must exercise successful decodes too, not only refusals.
  EXPECT_GT(decoded, 100);
}

// ---------------------------------------------------------------------------
// The compressor writes nothing past the bound, for inputs that defeat it.
TEST(Fastlz2Bound, IncompressibleInputsStayWithinBound) {
  std::mt19937 rng(5);
  for (std::size_t n = 1; n <= 300; ++n) {
    Bytes input = RandomBytes(n, static_cast<std::uint32_t>(n));
    // Short repeats scattered between literals, the worst mix for control bytes.
    for (std::size_t i = 4; i + 3 < n; i += 5 + rng() % 3) std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(i - 4), 3, input.begin() + static_cast<std::ptrdiff_t>(i));
    const Bytes block = Compress(input);
    ASSERT_LE(block.size(), static_cast<std::size_t>(Fastlz2CompressBound(static_cast<std::int64_t>(n)))) << n;
    const DecodeResult back = Decompress(block, static_cast<int>(n));
    ASSERT_EQ(back.status, static_cast<int>(n)) << n;
    ASSERT_TRUE(back.output == input) << n;
  }
}

// The expansion bound the tool relies on to refuse short delta halves holds
// for the densest blocks there are: one literal, then long matches whose
// length bytes are all 255 but the last, and the compressor's own block of
// a long run.
TEST(Fastlz2Bound, NoBlockUnpacksToTheExpansionBound) {
  for (const int lengthBytes : {1, 2, 3, 50, 4000}) {
    Bytes block = {0x00, 0x41};
    for (int match = 0; match < 3; ++match) {
      block.push_back(0xE0);
      block.insert(block.end(), std::size_t(lengthBytes - 1), 0xFF);
      block.push_back(0xFE);
      block.push_back(0x00);  // distance 1
    }
    const int capacity = 1 + 3 * (9 + 255 * (lengthBytes - 1) + 0xFE);
    const DecodeResult out = Decompress(block, capacity);
    ASSERT_EQ(out.status, capacity) << lengthBytes;
    EXPECT_LT(std::int64_t(out.status), kFastlz2MaxExpansion * std::int64_t(block.size())) << lengthBytes;
  }
  const Bytes run(1 << 20, 0);
  EXPECT_LT(std::int64_t(run.size()), kFastlz2MaxExpansion * std::int64_t(Compress(run).size()));
}

}  // namespace
}  // namespace deskcodec
