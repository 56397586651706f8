// The encoder's pixel passes: their rules on hand-made pixels in every kernel
// set (kernel_check compares each set with plain on halves of every length).
#include "format/delta_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernels.h"

namespace deskcodec {

void PrintTo(const KernelTable& kernels, std::ostream* os) { *os << kernels.name; }

namespace {

using Words = std::vector<std::uint32_t>;

class PixelKernelSets : public testing::TestWithParam<KernelTable> {};

INSTANTIATE_TEST_SUITE_P(All, PixelKernelSets, testing::ValuesIn(AvailableKernelTables()),
                         [](const testing::TestParamInfo<KernelTable>& info) {
                           return std::string(info.param.name);
                         });

TEST(NormalisePixel, OnlyBlueZeroChanges) {
  struct Case {
    std::uint32_t pixel;
    std::uint32_t expected;
  };
  const Case cases[] = {{0x00000000u, 0x00000001u}, {0xFFFFFF00u, 0xFFFFFF01u},
                        {0x00000001u, 0x00000001u}, {0x00000002u, 0x00000002u},
                        {0x12345600u, 0x12345601u}, {0x000001FFu, 0x000001FFu}};
  for (const Case& c : cases) EXPECT_EQ(NormalisePixel(c.pixel), c.expected) << std::hex << c.pixel;
}

// Grey values worked out by hand: (B + 2G + R) >> 2, alpha kept.
TEST_P(PixelKernelSets, ConvertToGreyValues) {
  const Words input{0x00000000u, 0xFFFFFFFFu, 0x12FF0000u, 0x8000FF00u, 0x000000FFu,
                    0xAB010203u, 0x00FEFFFEu, 0x00030003u, 0x7F000100u, 0x01020202u};
  const Words expected{0x00000000u, 0xFFFFFFFFu, 0x123F3F3Fu, 0x807F7F7Fu, 0x003F3F3Fu,
                       0xAB020202u, 0x00FEFEFEu, 0x00010101u, 0x7F000000u, 0x01020202u};
  // Repeated so that the vector loop, not only the tail, meets every value.
  Words pixels;
  Words wanted;
  for (int copy = 0; copy < 7; ++copy) {
    pixels.insert(pixels.end(), input.begin(), input.end());
    wanted.insert(wanted.end(), expected.begin(), expected.end());
  }
  GetParam().convertToGrey(pixels.data(), static_cast<std::int32_t>(pixels.size()));
  EXPECT_EQ(pixels, wanted);
}

struct CountCase {
  const char* name;
  std::uint32_t input;
  std::uint32_t reference;
  std::uint32_t mask;
  bool changed;
};

const CountCase kCountCases[] = {
    {"EqualUnderMask", 0x00102030u, 0x00112131u, 0x010101u, false},
    {"EqualUnderWideMask", 0x00102030u, 0x001F2F3Fu, 0x0F0F0Fu, false},
    {"ColourBitAboveMask", 0x00102230u, 0x00112131u, 0x010101u, true},
    {"AlphaAloneDiffers", 0x01102030u, 0x00112131u, 0x010101u, true},
    // A word stored by the exact packer with even green fails the mask.
    {"ExactStoredWordAgainstMask", 0x00102031u, 0x00102031u, 0x010101u, true},
    {"ClearedReferenceNeverMatches", 0x00000000u, 0x00000000u, 0x010101u, true},
    {"BothNormalisedWithEvenMask", 0x00123400u, 0x00123401u, 0x000000u, false},
    {"ReferenceBlueZeroNormalised", 0x00123401u, 0x00123400u, 0x000000u, false},
    {"BlueTwoIsNotNormalised", 0x00123402u, 0x00123401u, 0x000000u, true},
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountRules : public testing::TestWithParam<std::tuple<CountCase, KernelTable>> {};

// Each case fills a whole half, with every 3rd pixel unchanged, so the
// expected count follows from the case alone.
TEST_P(CountRules, CountsWholeWords) {
  const auto& [c, kernels] = GetParam();
  for (const std::int32_t n : {1, 7, 8, 9, 16, 17, 100}) {
    Words input(static_cast<std::size_t>(n), c.input);
    Words reference(static_cast<std::size_t>(n), c.reference);
    std::int32_t expected = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (i % 3 == 2) {
        reference[i] = c.input | c.mask | 1u;
        input[i] = c.input | 1u;
      } else if (c.changed) {
        ++expected;
      }
    }
    EXPECT_EQ(kernels.countChanged(input.data(), reference.data(), n, c.mask), expected)
        << "n " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, CountRules,
    testing::Combine(testing::ValuesIn(kCountCases), testing::ValuesIn(AvailableKernelTables())),
    [](const testing::TestParamInfo<std::tuple<CountCase, KernelTable>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST_P(PixelKernelSets, StoreMaskedReferenceValues) {
  struct Case {
    std::uint32_t input;
    std::uint32_t mask;
    std::uint32_t expected;
  };
  const Case cases[] = {{0x00123400u, 0x000000u, 0x00123401u},
                        {0x00123400u, 0x010101u, 0x00133501u},
                        {0xFF000000u, 0x0F0F0Fu, 0xFF0F0F0Fu},
                        {0x80FFFFFEu, 0x010101u, 0x80FFFFFFu},
                        {0x00000002u, 0x000000u, 0x00000002u}};
  for (const Case& c : cases) {
    Words input(19, c.input);
    Words reference(19, 0xDEADBEEFu);
    GetParam().storeMaskedReference(reference.data(), input.data(), 19, c.mask);
    EXPECT_EQ(reference, Words(19, c.expected)) << std::hex << c.input << " mask " << c.mask;
  }
}

// Words of a random half: some blue 0, some equal to a reference word once
// masked, the rest random.
void FillRandom(std::mt19937& rng, std::uint32_t* input, std::uint32_t* reference, std::int32_t n,
                std::uint32_t mask) {
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint32_t pixel = static_cast<std::uint32_t>(rng());
    if (rng() % 4 == 0) pixel &= 0xFFFFFF00u;
    input[i] = pixel;
    switch (rng() % 4) {
      case 0:
        reference[i] = NormalisePixel(pixel | mask);
        break;
      case 1:
        reference[i] = (pixel | mask) & 0xFFFFFF00u;
        break;
      case 2:
        reference[i] = 0;
        break;
      default:
        reference[i] = static_cast<std::uint32_t>(rng());
        break;
    }
  }
}

// The codec's table is the widest set allowed, and agrees with plain.
TEST(PixelKernelEntryPoints, AgreeWithPlain) {
  EXPECT_STREQ(Kernels().name, AvailableKernelTables().back().name);
  std::mt19937 rng(12);
  constexpr std::int32_t kN = 4099;
  Words input(kN);
  Words reference(kN);
  FillRandom(rng, input.data(), reference.data(), kN, 0x030303u);
  EXPECT_EQ(Kernels().countChanged(input.data(), reference.data(), kN, 0x030303u),
            plain::CountChangedPixels(input.data(), reference.data(), kN, 0x030303u));
  Words stored(kN);
  Words plainStored(kN);
  Kernels().storeMaskedReference(stored.data(), input.data(), kN, 0x030303u);
  plain::StoreMaskedReference(plainStored.data(), input.data(), kN, 0x030303u);
  EXPECT_EQ(stored, plainStored);
  Words grey = input;
  Kernels().convertToGrey(grey.data(), kN);
  plain::ConvertToGrey(input.data(), kN);
  EXPECT_EQ(grey, input);
}

}  // namespace
}  // namespace deskcodec
