// The kernel table: which versions each processor and mask get, and the
// mask names.
#include "dsp/kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace deskcodec {
namespace {

TEST(CpuMask, NamesAllowTheirSetsAndNoOthers) {
  struct Case {
    const char* name;
    bool known;
    CpuFeatures allowed;
  };
  const Case cases[] = {{"plain", true, 0},        {"sse2", true, kCpuSse2}, {"avx2", true, kCpuSse2 | kCpuAvx2},
                        {"AVX2", false, 0},        {"", false, 0},           {"sse2,avx2", false, 0},
                        {"avx512", false, 0}};
  for (const Case& c : cases) {
    CpuFeatures allowed = 0xFFu;
    EXPECT_EQ(ParseCpuMask(c.name, allowed), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(allowed, c.allowed) << c.name;
    }
  }
}

TEST(KernelTable, EachSetReplacesItsKernelsAndKeepsThePlainOnes) {
  const KernelTable plainTable = KernelsFor(0);
  EXPECT_STREQ(plainTable.name, "plain");
  EXPECT_EQ(plainTable.packMasked, plain::PackDeltaMasked);
  EXPECT_EQ(plainTable.countChanged, plain::CountChangedPixels);
  EXPECT_EQ(plainTable.runLength, plain::RunLength);
  EXPECT_EQ(plainTable.matchLength, plain::MatchLength);
  // The chunked match copy is plain C++ and serves every processor.
  EXPECT_EQ(plainTable.copyMatch, chunked::CopyMatch);
  EXPECT_EQ(PlainKernels().copyMatch, plain::CopyMatch);
#if DESKCODEC_X86
  const KernelTable sse2Table = KernelsFor(kCpuSse2);
  EXPECT_STREQ(sse2Table.name, "sse2");
  EXPECT_EQ(sse2Table.unpack, sse2::UnpackDelta);
  EXPECT_EQ(sse2Table.storeMaskedReference, sse2::StoreMaskedReference);
  EXPECT_EQ(sse2Table.runLength, sse2::RunLength);
  // Each set's file installs its own entries and is built for that set, so
  // the AVX2 table is made only where AVX2 runs.
  if (ProbeCpu() & kCpuAvx2) {
    const KernelTable avx2Table = KernelsFor(kCpuSse2 | kCpuAvx2);
    EXPECT_STREQ(avx2Table.name, "avx2");
    EXPECT_EQ(avx2Table.unpack, avx2::UnpackDelta);
    EXPECT_EQ(avx2Table.convertToGrey, avx2::ConvertToGrey);
    // No AVX2 scanner: the SSE2 ones stay.
    EXPECT_EQ(avx2Table.matchLength, sse2::MatchLength);
  }
  // AVX2 without SSE2 is no processor the table serves.
  EXPECT_STREQ(KernelsFor(kCpuAvx2).name, "plain");
#endif
}

// The codec's table follows the probe and the mask, never using a set the
// processor lacks; on x86 every processor we run on has SSE2, 32-bit builds
// (the Windows module) included.
TEST(KernelTable, TheCodecsTableIsTheWidestSetThatIsBothRunAndAllowed) {
  const CpuFeatures probed = ProbeCpu();
  const CpuFeatures inUse = CpuFeaturesInUse();
  EXPECT_EQ(inUse & ~probed, 0u);
#if DESKCODEC_X86
  EXPECT_NE(probed & kCpuSse2, 0u);
#endif
  const std::vector<KernelTable> tables = AvailableKernelTables();
  ASSERT_FALSE(tables.empty());
  EXPECT_STREQ(tables.front().name, "plain");
  EXPECT_STREQ(tables.back().name, Kernels().name);
  std::size_t expected = 1;
  if (inUse & kCpuSse2) ++expected;
  if ((inUse & kCpuSse2) && (inUse & kCpuAvx2)) ++expected;
  EXPECT_EQ(tables.size(), expected);

  CpuFeatures allowed = 0;
  const char* mask = std::getenv("DESKCODEC_CPU");
  if (mask != nullptr && *mask != '\0' && ParseCpuMask(mask, allowed)) {
    EXPECT_EQ(inUse, probed & allowed) << mask;
  } else if (mask != nullptr && *mask != '\0') {
    EXPECT_EQ(inUse, 0u) << "an unknown mask hides every set: " << mask;
  } else {
    EXPECT_EQ(inUse, probed);
  }
}

}  // namespace
}  // namespace deskcodec
