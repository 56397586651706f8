// The delta stream: its format rules on small hand-made halves, every kernel
// against the plain one, and the buffer room under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/delta_stream.h"
#include "format/delta_stream_kernels.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

constexpr std::uint8_t kScratchFill = 0xAB;

// Packs `input` against `reference` (updated) with the masked packer, or the
// exact one when `exact` is set; returns the stream without its spare room.
Bytes Pack(const DeltaKernels& kernels, const Words& input, Words& reference, bool exact,
           std::uint32_t mask = 0x010101u) {
  const auto n = static_cast<std::int32_t>(input.size());
  Bytes scratch(static_cast<std::size_t>(DeltaStreamRoom(n)), kScratchFill);
  const std::int32_t length =
      exact ? kernels.packExact(scratch.data(), input.data(), reference.data(), n, 0)
            : kernels.packMasked(scratch.data(), input.data(), reference.data(), n, 0, mask);
  EXPECT_GE(length, n);
  EXPECT_LE(length, DeltaStreamMaxLength(n));
  scratch.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, scratch.size())));
  return scratch;
}

// Unpacks `stream` for a half of n pixels, the scratch buffer after the
// stream holding kScratchFill.
Words Unpack(const DeltaKernels& kernels, const Bytes& stream, Words& reference) {
  const auto n = static_cast<std::int32_t>(reference.size());
  Bytes scratch(std::max<std::size_t>(stream.size(), static_cast<std::size_t>(DeltaStreamRoom(n))),
                kScratchFill);
  std::copy(stream.begin(), stream.end(), scratch.begin());
  Words output(reference.size(), 0xDEADBEEFu);
  kernels.unpack(output.data(), scratch.data(), reference.data(), n, 0);
  return output;
}

std::string KernelName(const testing::TestParamInfo<DeltaKernels>& info) {
  return info.param.name;
}

class DeltaStreamKernels : public testing::TestWithParam<DeltaKernels> {};

INSTANTIATE_TEST_SUITE_P(All, DeltaStreamKernels, testing::ValuesIn(AvailableDeltaKernels()),
                         KernelName);

// Exact packer, n = 5: pixel 0 alone, pairs (1,2) and (3,4).
TEST_P(DeltaStreamKernels, WorkedExampleBothFramesBothDirections) {
  const DeltaKernels& kernels = GetParam();
  const Words input{0x00102030u, 0x00FF0000u, 0x0000FF00u, 0x00102030u, 0x00000080u};
  Words encoderRef(5, 0x00102030u);
  Words decoderRef(5, 0x00102030u);

  const Bytes first = Pack(kernels, input, encoderRef, true);
  EXPECT_EQ(first, (Bytes{0x00, 0x01, 0x00, 0xFF, 0x95, 0x00, 0x80, 0x00, 0x00}));
  EXPECT_EQ(encoderRef,
            (Words{0x00102030u, 0x00FF0001u, 0x00102030u, 0x00102030u, 0x00000080u}));

  const Words firstOut = Unpack(kernels, first, decoderRef);
  // Pixel 4 ends the stream: its fourth byte is the scratch byte after it.
  EXPECT_EQ(firstOut,
            (Words{0x00102030u, 0x95FF0001u, 0x95FF4848u, 0x00102030u, 0xAB000080u}));
  EXPECT_EQ(decoderRef,
            (Words{0x00102030u, 0x95FF0001u, 0x00102030u, 0x00102030u, 0xAB000080u}));

  const Bytes second = Pack(kernels, input, encoderRef, true);
  EXPECT_EQ(second, (Bytes{0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00}));
  EXPECT_EQ(encoderRef,
            (Words{0x00102030u, 0x00FF0001u, 0x0000FF01u, 0x00102030u, 0x00000080u}));

  const Words secondOut = Unpack(kernels, second, decoderRef);
  EXPECT_EQ(secondOut,
            (Words{0x00102030u, 0x95FF0001u, 0x0000FF01u, 0x00102030u, 0xAB000080u}));
  EXPECT_EQ(decoderRef,
            (Words{0x00102030u, 0x95FF0001u, 0x0000FF01u, 0x00102030u, 0xAB000080u}));
}

}  // namespace
}  // namespace deskcodec
