// The delta stream: its format rules on small hand-made halves, every kernel
// set over runs of frames and two halves at once (kernel_check compares each
// set with plain call by call, in exact-size buffers).
#include "format/delta_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/kernels.h"

namespace deskcodec {

// Test names and failure messages show the kernel set by name.
void PrintTo(const KernelTable& kernels, std::ostream* os) { *os << kernels.name; }

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// A non-zero fill, because a zero byte in the stream means an unchanged pixel. It shows up in the
// expected words wherever a kernel reads just past the end of the stream.
constexpr std::uint8_t kScratchFill = 0xAB;

// Packs `input` against `reference` (updated) with the masked packer, or the
// exact one when `exact` is set; returns the stream without its spare room.
Bytes Pack(const KernelTable& kernels, const Words& input, Words& reference, bool exact,
           std::uint32_t mask = 0x010101u) {
  const auto n = static_cast<std::int32_t>(input.size());
  // The room is larger than the longest stream because kernels may touch bytes past the end they
  // report.
  Bytes scratch(static_cast<std::size_t>(DeltaStreamRoom(n)), kScratchFill);
  const std::int32_t length =
      exact ? kernels.packExact(scratch.data(), input.data(), reference.data(), n, 0)
            : kernels.packMasked(scratch.data(), input.data(), reference.data(), n, 0, mask);
  // Each pixel costs at least one byte, so n is the shortest stream possible.
  EXPECT_GE(length, n);
  EXPECT_LE(length, DeltaStreamMaxLength(n));
  // The two checks above do not stop the function, so the length is clamped to keep a bad kernel
  // from causing a huge resize.
  scratch.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, scratch.size())));
  return scratch;
}

// Unpacks `stream` for a half of n pixels, the scratch buffer after the
// stream holding kScratchFill; `taken`, if given, gets the bytes it took.
Words Unpack(const KernelTable& kernels, const Bytes& stream, Words& reference, std::int32_t* taken = nullptr) {
  const auto n = static_cast<std::int32_t>(reference.size());
  // The buffer has at least the full room even for a short stream, and grows if a test passes a
  // longer one.
  Bytes scratch(std::max<std::size_t>(stream.size(), static_cast<std::size_t>(DeltaStreamRoom(n))),
                kScratchFill);
  std::copy(stream.begin(), stream.end(), scratch.begin());
  // A pixel the kernel fails to write keeps this value and stands out in the failure message.
  Words output(reference.size(), 0xDEADBEEFu);
  const std::int32_t bytes = kernels.unpack(output.data(), scratch.data(), reference.data(), n, 0);
  if (taken) *taken = bytes;
  return output;
}

// The test framework needs unique names of letters, digits and underscores, so kernel names must
// keep to that.
std::string KernelName(const testing::TestParamInfo<KernelTable>& info) { return info.param.name; }

class DeltaStreamKernels : public testing::TestWithParam<KernelTable> {};

INSTANTIATE_TEST_SUITE_P(All, DeltaStreamKernels, testing::ValuesIn(AvailableKernelTables()),
                         KernelName);

// FORMAT.md's worked example (section 4.5): exact packer, n = 5, pixel 0
// alone, pairs (1,2) and (3,4).
TEST_P(DeltaStreamKernels, WorkedExampleBothFramesBothDirections) {
  const KernelTable& kernels = GetParam();
  // n is odd, so pixel 0 is coded alone. In each pair the first pixel leads: if it changed, the
  // second is sent only as a luma byte, otherwise the second is coded by itself.
  const Words input{0x00102030u, 0x00FF0000u, 0x0000FF00u, 0x00102030u, 0x00000080u};
  Words encoderRef(5, 0x00102030u);
  Words decoderRef(5, 0x00102030u);

  // Pixel 0 is unchanged: 00. Pixel 1 changed, its blue of 0 goes out as 1: 01 00 FF, followed by
  // 95, the luma of pixel 2. Pixel 3 is unchanged: 00. Pixel 4 is sent in full: 80 00 00. That
  // makes 1 + 4 + 1 + 3 = 9 bytes.
  const Bytes first = Pack(kernels, input, encoderRef, true);
  EXPECT_EQ(first, (Bytes{0x00, 0x01, 0x00, 0xFF, 0x95, 0x00, 0x80, 0x00, 0x00}));
  // Pixel 2 keeps its old reference because only its luma was sent. This is what makes the next
  // frame send it exactly.
  EXPECT_EQ(encoderRef, (Words{0x00102030u, 0x00FF0001u, 0x00102030u, 0x00102030u, 0x00000080u}));

  // A full pixel is read as a four-byte word, so pixel 1 carries the following 0x95 in its top
  // byte. Pixel 2 is rebuilt from that luma and the chroma of pixel 1, which gives only an
  // approximate colour.
  const Words firstOut = Unpack(kernels, first, decoderRef);
  // Pixel 4 ends the stream: its fourth byte is the scratch byte after it.
  EXPECT_EQ(firstOut, (Words{0x00102030u, 0x95FF0001u, 0x95FF4848u, 0x00102030u, 0xAB000080u}));
  // The decoder stores the word as read, top byte included. Its reference therefore matches the
  // encoder's in blue, green and red only.
  EXPECT_EQ(decoderRef, (Words{0x00102030u, 0x95FF0001u, 0x00102030u, 0x00102030u, 0xAB000080u}));

  // The input is the same, but pixel 1 now matches its reference, so pixel 2 no longer follows a
  // changed leader and is sent in full as 01 FF 00. The other four pixels cost one zero byte each,
  // 7 in all.
  const Bytes second = Pack(kernels, input, encoderRef, true);
  EXPECT_EQ(second, (Bytes{0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00}));
  EXPECT_EQ(encoderRef, (Words{0x00102030u, 0x00FF0001u, 0x0000FF01u, 0x00102030u, 0x00000080u}));

  // The approximate colour of pixel 2 is gone after this second frame, while the stale top bytes
  // of pixels 1 and 4 come back from the reference.
  const Words secondOut = Unpack(kernels, second, decoderRef);
  EXPECT_EQ(secondOut, (Words{0x00102030u, 0x95FF0001u, 0x0000FF01u, 0x00102030u, 0xAB000080u}));
  EXPECT_EQ(decoderRef, (Words{0x00102030u, 0x95FF0001u, 0x0000FF01u, 0x00102030u, 0xAB000080u}));
}

TEST(Clamp8, LimitsToByteRange) {
  struct Case {
    std::int32_t value;
    std::int32_t expected;
  };
  // Both edges are tested from each side, and the extremes of the type catch a clamp that adds or
  // subtracts before comparing.
  const Case cases[] = {{INT32_MIN, 0}, {-1000, 0},  {-1, 0},         {0, 0},
                        {1, 1},         {128, 128},  {254, 254},      {255, 255},
                        {256, 255},     {1000, 255}, {INT32_MAX, 255}};
  for (const Case& c : cases) EXPECT_EQ(Clamp8(c.value), c.expected) << c.value;
}

// A case gives the state before packing and what must come out. AllChangedOddCountStartsAlone
// shows the length for odd n: three bytes for the lone first pixel, then three plus one for the
// pair, 7 for n = 3.
struct PackCase {
  const char* name;
  bool exact;
  // Bits set in every pixel by the masked packer before it compares and sends. The exact packer
  // takes no mask, so its cases hold 0 here.
  std::uint32_t mask;
  Words reference;
  Words input;
  Bytes stream;
  Words referenceAfter;
};

// Streams and references worked out by hand from FORMAT.md (section 4).
const PackCase kPackCases[] = {
    {"AllUnchangedUpToMaskBits",
     false,
     0x010101u,
     {0x00112131u, 0x80415161u, 0x00FFFFFFu, 0x12355779u},
     {0x00102030u, 0x80415060u, 0x00FEFFFEu, 0x12345678u},
     {0x00, 0x00, 0x00, 0x00},
     {0x00112131u, 0x80415161u, 0x00FFFFFFu, 0x12355779u}},
    {"AllChangedEvenCount",
     false,
     0x010101u,
     {0, 0, 0, 0},
     {0x00102030u, 0x00969696u, 0x00FF0000u, 0x00000000u},
     {0x31, 0x21, 0x11, 0x97, 0x01, 0x01, 0xFF, 0x01},
     {0x00112131u, 0, 0x00FF0101u, 0}},
    {"AllChangedOddCountStartsAlone",
     false,
     0x010101u,
     {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
     {0x00000000u, 0x00FFFFFFu, 0x00102030u},
     {0x01, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0x1D},
     {0x00010101u, 0x00FFFFFFu, 0xFFFFFFFFu}},
    {"LastPixelAloneAfterUnchangedLeader",
     true,
     0,
     {0x00102030u, 0x00102030u, 0x00102030u, 0x00102030u},
     {0x00102030u, 0x00102030u, 0x00102030u, 0x00405060u},
     {0x00, 0x00, 0x00, 0x60, 0x50, 0x40},
     {0x00102030u, 0x00102030u, 0x00102030u, 0x00405060u}},
    {"UnchangedLeaderChangedFollower",
     true,
     0,
     {0x00102030u, 0x00102030u, 0x00102030u, 0x00102030u},
     {0x00102030u, 0x00405060u, 0x00102030u, 0x00102030u},
     {0x00, 0x60, 0x50, 0x40, 0x00, 0x00},
     {0x00102030u, 0x00405060u, 0x00102030u, 0x00102030u}},
    {"ChangedLeaderUnchangedLastPixelFollows",
     true,
     0,
     {0x00102030u, 0x00102030u, 0x00102030u, 0x00102030u},
     {0x00102030u, 0x00102030u, 0x00405060u, 0x00102030u},
     {0x00, 0x00, 0x60, 0x50, 0x40, 0x1D},
     {0x00102030u, 0x00102030u, 0x00405060u, 0x00102030u}},
    {"ExactBlueZeroSentAsOne",
     true,
     0,
     {0xFFFFFFFFu},
     {0x00123400u},
     {0x01, 0x34, 0x12},
     {0x00123401u}},
    {"ExactBlueZeroMatchesItsStoredOne",
     true,
     0,
     {0x00123401u},
     {0x00123400u},
     {0x00},
     {0x00123401u}},
    {"MaskedBlackFollower",
     false,
     0x010101u,
     {0, 0},
     {0x00102030u, 0x00000000u},
     {0x31, 0x21, 0x11, 0x01},
     {0x00112131u, 0}},
    {"ExactBlackFollower",
     true,
     0,
     {0, 0},
     {0x00102030u, 0x00000000u},
     {0x30, 0x20, 0x10, 0x01},
     {0x00102030u, 0}},
    {"MaskedFollowerLuma96",
     false,
     0x010101u,
     {0, 0},
     {0x00102030u, 0x00969696u},
     {0x31, 0x21, 0x11, 0x97},
     {0x00112131u, 0}},
    {"ExactFollowerLuma96",
     true,
     0,
     {0, 0},
     {0x00102030u, 0x00969696u},
     {0x30, 0x20, 0x10, 0x96},
     {0x00102030u, 0}},
    // Luma 0 from the unmasked follower; masked first it would be 0x0F.
    {"MaskedFollowerLumaIgnoresMask",
     false,
     0x0F0F0Fu,
     {0, 0},
     {0x00102030u, 0x00000000u},
     {0x3F, 0x2F, 0x1F, 0x01},
     {0x001F2F3Fu, 0}},
    // Luma 2 from blue 0; with blue made 1 first it would be 3.
    {"ExactFollowerLumaKeepsBlueZero",
     true,
     0,
     {0, 0},
     {0x00102030u, 0x00000500u},
     {0x30, 0x20, 0x10, 0x02},
     {0x00102030u, 0}},
    {"ExactFourthByteAloneChanges",
     true,
     0,
     {0x00102030u},
     {0x01102030u},
     {0x30, 0x20, 0x10},
     {0x01102030u}},
    {"MaskedFourthByteAloneChanges",
     false,
     0x010101u,
     {0x00112131u},
     {0xFF102030u},
     {0x31, 0x21, 0x11},
     {0xFF112131u}},
    {"SinglePixelUnchanged", false, 0x010101u, {0x00112131u}, {0x00102030u}, {0x00}, {0x00112131u}},
    {"SinglePixelChanged",
     false,
     0x010101u,
     {0x00112131u},
     {0x00102230u},
     {0x31, 0x23, 0x11},
     {0x00112331u}},
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

// The parameter pairs a case with a kernel set, so each hand-worked result is demanded of each
// implementation.
class PackRules : public testing::TestWithParam<std::tuple<PackCase, KernelTable>> {};

TEST_P(PackRules, StreamAndReference) {
  const auto& [c, kernels] = GetParam();
  Words reference = c.reference;
  // Pack updates the local copy of the reference, which the next line compares. The shared case
  // table stays as it is for the other kernels.
  EXPECT_EQ(Pack(kernels, c.input, reference, c.exact, c.mask), c.stream);
  EXPECT_EQ(reference, c.referenceAfter);
}

INSTANTIATE_TEST_SUITE_P(
    All, PackRules,
    testing::Combine(testing::ValuesIn(kPackCases), testing::ValuesIn(AvailableKernelTables())),
    [](const testing::TestParamInfo<std::tuple<PackCase, KernelTable>>& info) {
      // Case and kernel name are joined so that a failing test tells which implementation broke
      // which rule.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

struct UnpackCase {
  const char* name;
  Words reference;
  // Holds just the bytes that belong to the stream; Unpack supplies the fill after them. That is
  // why a pixel sent in full at the very end gets 0xAB as its top byte in the expected words.
  Bytes stream;
  Words output;
  Words referenceAfter;
};

// The top byte of a follower is its luma byte: luma 0x40 after a grey leader gives 0x40404040. In
// the reference column that follower keeps its old word, since only pixels sent in full are
// stored.
const UnpackCase kUnpackCases[] = {
    {"ZerosShowWholeReferenceWords",
     {0x11223344u, 0x55667788u, 0x99AABBCCu},
     {0x00, 0x00, 0x00},
     {0x11223344u, 0x55667788u, 0x99AABBCCu},
     {0x11223344u, 0x55667788u, 0x99AABBCCu}},
    // The lone pixel takes the next entry's first byte as its fourth byte;
    // a grey leader has neutral chroma, so its follower is grey at its luma.
    {"LoneLiteralThenGreyPair",
     {0, 0, 0x77777777u},
     {0x01, 0x02, 0x03, 0x50, 0x50, 0x50, 0x40},
     {0x50030201u, 0x40505050u, 0x40404040u},
     {0x50030201u, 0x40505050u, 0x77777777u}},
    // Cr of a blue leader is -5355 >> 8 = -21 (not -20) + 128; B' clamps high.
    {"FollowerOfBlueLeader",
     {0, 0},
     {0xFF, 0x00, 0x00, 0x40},
     {0x400000FFu, 0x402223FFu},
     {0x400000FFu, 0}},
    // Dark follower of a red leader: G' and B' clamp low.
    {"FollowerOfRedLeaderClampsLow",
     {0, 0},
     {0x01, 0x00, 0xFF, 0x01},
     {0x01FF0001u, 0x01B30000u},
     {0x01FF0001u, 0}},
    // A changed leader rebuilds its follower even where the reference agrees.
    {"FollowerRebuiltNotTakenFromReference",
     {0x00102030u, 0x00102030u},
     {0x60, 0x60, 0x60, 0x1D},
     {0x1D606060u, 0x1D1D1D1Du},
     {0x1D606060u, 0x00102030u}},
    {"LastPixelLiteralAfterUnchangedLeader",
     {0x0A0B0C0Du, 0x01020304u},
     {0x00, 0x60, 0x50, 0x40},
     {0x0A0B0C0Du, 0xAB405060u},
     {0x0A0B0C0Du, 0xAB405060u}},
};

void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.name; }

class UnpackRules : public testing::TestWithParam<std::tuple<UnpackCase, KernelTable>> {};

TEST_P(UnpackRules, OutputAndReference) {
  const auto& [c, kernels] = GetParam();
  Words reference = c.reference;
  // A start value no unpacker should return, so a count that was not passed back is noticed.
  std::int32_t taken = -1;
  EXPECT_EQ(Unpack(kernels, c.stream, reference, &taken), c.output);
  EXPECT_EQ(reference, c.referenceAfter);
  // The count must end exactly at the last entry, even though the kernel may have read the fill
  // after it.
  EXPECT_EQ(taken, static_cast<std::int32_t>(c.stream.size())) << "stream bytes taken";
}

INSTANTIATE_TEST_SUITE_P(
    All, UnpackRules,
    testing::Combine(testing::ValuesIn(kUnpackCases), testing::ValuesIn(AvailableKernelTables())),
    [](const testing::TestParamInfo<std::tuple<UnpackCase, KernelTable>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------------------
// Every set over a run of frames (kernel_check compares each set with plain
// call by call).

std::uint32_t PackedValue(std::uint32_t pixel, bool exact, std::uint32_t mask) {
  // A blue of 0 must become 1 because blue is sent first, and a zero there would read as an
  // unchanged pixel. 0x00123400 thus packs as 0x00123401. With a mask, bit 0 of the mask has the
  // same effect.
  if (exact) return (pixel & 0xFFu) == 0 ? pixel | 1u : pixel;
  return pixel | mask;
}

// A half's input and reference, with `changed` telling which pixels differ
// from their reference once packed. Unchanged pixels vary in the bits the
// packer ignores (masked bits, or a blue of 0 against a stored 1).
struct Half {
  Words input;
  Words reference;
};

// The reference is built backwards from the packed value, so whether a pixel counts as changed is
// decided here and not left to chance. This relies on bit 0 of the mask being set, as it is in the
// callers' masks.
Half MakeHalf(std::mt19937& rng, const std::vector<bool>& changed, bool exact, std::uint32_t mask) {
  Half half;
  const std::size_t n = changed.size();
  half.input.resize(n);
  half.reference.resize(n);
  std::uniform_int_distribution<std::uint32_t> word;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t pixel = word(rng);
    // Random words would rarely have a blue of 0 or be fully black, so both are forced often
    // enough to be met in each longer half.
    if (rng() % 8 == 0) pixel &= 0xFFFFFF00u;  // blue 0
    if (rng() % 16 == 0) pixel = 0;            // black, luma 0
    const std::uint32_t packed = PackedValue(pixel, exact, mask);
    // The masked bits are drawn afresh. With mask 0x010101 and packed word 0x00112131 the input
    // may be 0x00102130 or 0x00112031, and the packer must treat both as equal to the reference.
    half.input[i] = exact ? pixel : (pixel & ~mask) | (word(rng) & mask);
    if (!changed[i]) {
      half.reference[i] = packed;
      continue;
    }
    // Each branch makes a real difference, so a pixel marked as changed cannot match by accident.
    switch (rng() % 4) {
      case 0:
        // Colours agree and only the top byte differs, which catches a kernel that compares just
        // three bytes.
        half.reference[i] = packed ^ 0x01000000u;
        break;  // fourth byte only
      case 1:
        // A packed value has a non-zero blue, so it differs from 0 without fail.
        half.reference[i] = 0;
        break;  // refreshed row
      case 2:
        // Only top bits of the colour bytes flip, and that of red flips each time, so the
        // difference is not lost when the random bits are all 0.
        half.reference[i] = packed ^ ((word(rng) & 0x00808080u) | 0x800000u);
        break;
      default:
        // The shift binds tighter than the OR, so one random bit is set for certain and the XOR
        // cannot leave the word as it was.
        half.reference[i] = packed ^ (word(rng) | 1u << (rng() % 32));
        break;
    }
  }
  return half;
}

// ReferencesStayInLockStep draws a pattern by casting a number from 0 to 5, so the count there
// must follow when a pattern is added or removed.
enum class Pattern { kNone, kAll, kSparse, kTypedText, kDense, kAlternate };

std::vector<bool> MakePattern(std::mt19937& rng, std::size_t n, Pattern pattern) {
  std::vector<bool> changed(n, false);
  switch (pattern) {
    case Pattern::kNone:
      break;
    case Pattern::kAll:
      changed.assign(n, true);
      break;
    case Pattern::kSparse:
      for (std::size_t i = 0; i < n; ++i) changed[i] = rng() % 64 == 0;
      break;
    case Pattern::kTypedText:
      // The step is drawn anew on each turn and is 20 to 219 pixels, while a run is at most 9.
      // Runs therefore stay apart, with unchanged stretches of many lengths between them.
      for (std::size_t i = 0; i < n; i += 20 + rng() % 200) {
        const std::size_t run = 1 + rng() % 9;
        for (std::size_t k = i; k < std::min(n, i + run); ++k) changed[k] = true;
      }
      break;
    case Pattern::kDense:
      for (std::size_t i = 0; i < n; ++i) changed[i] = rng() % 4 != 0;
      break;
    case Pattern::kAlternate: {
      // The phase decides who changes. For even n, phase 0 changes all leaders, so followers
      // shrink to luma bytes, and phase 1 changes only followers, so each is sent in full after a
      // zero byte.
      const std::size_t phase = rng() % 2;
      for (std::size_t i = 0; i < n; ++i) changed[i] = i % 2 == phase;
      break;
    }
  }
  return changed;
}

// The list holds the plain kernels too, so one of the runs compares them with themselves.
class FastKernels : public testing::TestWithParam<KernelTable> {};

INSTANTIATE_TEST_SUITE_P(All, FastKernels, testing::ValuesIn(AvailableKernelTables()), KernelName);

std::uint32_t RandomMask(std::mt19937& rng) {
  static constexpr std::uint32_t kLevelMasks[] = {0x010101u, 0x030303u, 0x070707u, 0x0F0F0Fu};
  // Half the masks have the same low bits set in the three colours.
  if (rng() % 2 == 0) return kLevelMasks[rng() % 4];
  // The other half are arbitrary, including bits in the top byte. Bit 0 is always set, as
  // otherwise a changed pixel with blue 0 would start with a zero byte and read as unchanged.
  return static_cast<std::uint32_t>(rng()) | 1u;
}

// Over a run of frames the packing and the unpacking reference agree in B, G
// and R, and every decoded pixel but the followers of changed leaders shows
// the packed value.
TEST_P(FastKernels, ReferencesStayInLockStep) {
  const KernelTable& kernels = GetParam();
  std::mt19937 rng(5);
  for (int sequence = 0; sequence < 8; ++sequence) {
    const bool exact = sequence % 2 == 1;
    const std::uint32_t mask = exact ? 0 : RandomMask(rng);
    const std::size_t n = 1 + rng() % 2500;
    Words input(n);
    for (auto& word : input) word = static_cast<std::uint32_t>(rng());
    // Both sides must begin with the same reference, or the unchanged pixels of the first frame
    // would already differ.
    Words encoderRef(n, 0xFFFFFFFFu);
    Words decoderRef(n, 0xFFFFFFFFu);
    for (int frame = 0; frame < 25; ++frame) {
      SCOPED_TRACE("sequence " + std::to_string(sequence) + " frame " + std::to_string(frame));
      const std::vector<bool> touched = MakePattern(rng, n, static_cast<Pattern>(rng() % 6));
      for (std::size_t i = 0; i < n; ++i) {
        if (!touched[i]) continue;
        switch (rng() % 4) {
          case 0:
            input[i] ^= 0x01000000u;
            break;  // fourth byte
          case 1:
            // These flips may fall wholly under the mask, and then the touched pixel still counts
            // as unchanged. The test copes because it later compares packed values and not the
            // touched list.
            input[i] ^= rng() & 0x0F0F0Fu;
            break;  // low colour bits
          case 2:
            input[i] &= 0xFFFFFF00u;
            break;  // blue 0
          default:
            input[i] = static_cast<std::uint32_t>(rng());
            break;
        }
      }
      // Pack overwrites the reference, and the old words are needed below to tell which leaders
      // had changed.
      const Words before = encoderRef;
      const Bytes stream = Pack(kernels, input, encoderRef, exact, mask);
      const Words output = Unpack(kernels, stream, decoderRef);

      std::vector<bool> approximate(n, false);
      for (std::size_t i = 0; i + 1 < n; ++i) {
        // Leaders are the pixels with an even number of pixels from themselves to the end. For n =
        // 5 those are 1 and 3, so pixel 0 stands alone. A changed leader makes the pixel after it
        // approximate.
        if ((n - i) % 2 == 0 && PackedValue(input[i], exact, mask) != before[i])
          approximate[i + 1] = true;
      }
      for (std::size_t i = 0; i < n; ++i) {
        // The top byte is left out because the decoder takes it from the next stream byte.
        // Followers of changed leaders are included: neither side stores them, so both references
        // keep the same old word.
        ASSERT_EQ(encoderRef[i] & 0xFFFFFFu, decoderRef[i] & 0xFFFFFFu) << "reference word " << i;
        if (!approximate[i]) {
          ASSERT_EQ(output[i] & 0xFFFFFFu, PackedValue(input[i], exact, mask) & 0xFFFFFFu)
              << "pixel " << i;
        }
      }
    }
  }
}

// The two halves of a frame are coded on two threads at once through the
// entry points; each must come out as if coded alone.
TEST(DeltaStreamEntryPoints, TwoHalvesAtOnce) {
  std::mt19937 rng(3);
  // The size is odd, 65539 pixels, so each half starts with a lone pixel and the second half's
  // pairing does not continue that of the first.
  constexpr std::int32_t kHalf = 64 * 1024 + 3;
  Words frame(2 * kHalf);
  Half halves[2];
  for (int h = 0; h < 2; ++h) {
    halves[h] = MakeHalf(rng, MakePattern(rng, kHalf, Pattern::kTypedText), false, 0x030303u);
    std::copy(halves[h].input.begin(), halves[h].input.end(), frame.begin() + h * kHalf);
  }
  for (int repeat = 0; repeat < 4; ++repeat) {
    Bytes streams[2];
    std::int32_t lengths[2];
    // Fresh copies on each repeat, so all four runs do the same work and differ only in how the
    // threads interleave.
    Words refs[2] = {halves[0].reference, halves[1].reference};
    Words decoded(frame.size(), 0);
    Words decoderRefs[2] = {halves[0].reference, halves[1].reference};
    // Each call touches only the array entries of its own h and its own range of `decoded`, while
    // `frame` is only read. The two threads therefore share no memory that is written.
    auto code = [&](int h) {
      streams[h].assign(static_cast<std::size_t>(DeltaStreamRoom(kHalf)), kScratchFill);
      // Both halves get the same frame pointer, and the byte offset picks the half: 0 or 65539 x 4
      // = 262156.
      lengths[h] = Kernels().packMasked(streams[h].data(), frame.data(), refs[h].data(), kHalf, h * kHalf * 4,
                                        0x030303u);
      Kernels().unpack(decoded.data(), streams[h].data(), decoderRefs[h].data(), kHalf, h * kHalf * 4);
    };
    std::thread worker(code, 0);
    code(1);
    // The join comes before the results are read; without it the checks below would race with the
    // worker.
    worker.join();
    for (int h = 0; h < 2; ++h) {
      Words plainRef = halves[h].reference;
      Bytes plainStream(static_cast<std::size_t>(DeltaStreamRoom(kHalf)), kScratchFill);
      const std::int32_t plainLength = plain::PackDeltaMasked(
          plainStream.data(), frame.data(), plainRef.data(), kHalf, h * kHalf * 4, 0x030303u);
      // An equal length also keeps the byte comparison below within the part both streams have
      // filled.
      ASSERT_EQ(lengths[h], plainLength);
      EXPECT_TRUE(
          std::equal(plainStream.begin(), plainStream.begin() + plainLength, streams[h].begin()));
      EXPECT_EQ(refs[h], plainRef);
      Words plainDecoded(frame.size(), 0);
      Words plainDecoderRef = halves[h].reference;
      plain::UnpackDelta(plainDecoded.data(), plainStream.data(), plainDecoderRef.data(), kHalf,
                         h * kHalf * 4);
      // Only this half's range is compared, since the plain unpacker wrote just that range of a
      // fresh frame.
      EXPECT_TRUE(std::equal(plainDecoded.begin() + h * kHalf,
                             plainDecoded.begin() + (h + 1) * kHalf, decoded.begin() + h * kHalf));
      EXPECT_EQ(decoderRefs[h], plainDecoderRef);
    }
  }
}

}  // namespace
}  // namespace deskcodec
