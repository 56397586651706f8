// The delta stream one pixel at a time, written to read like the format.
// The fast kernels are checked against these.
#include <cstdint>
#include <cstring>

#include "dsp/kernels.h"
#include "dsp/pixel_rules.h"

namespace deskcodec {
namespace plain {
namespace {

std::uint32_t LoadWord(const void* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

void StoreWord(void* at, std::uint32_t word) { std::memcpy(at, &word, sizeof word); }

// The packed value of an input pixel: masked, or normalised (blue 0 -> 1).
template <bool kExact>
std::uint32_t PackedValue(std::uint32_t pixel, std::uint32_t mask) {
  if constexpr (kExact) {
    return detail::NormalisePixel(pixel);
  } else {
    return pixel | mask;
  }
}

// The luma byte sent for a pair follower, from its own unmasked bytes. It
// must never be read as a blue byte of 0 by anyone, so it is kept non-zero.
template <bool kExact>
std::uint32_t FollowerLumaByte(std::uint32_t follower) {
  const std::uint32_t luma = detail::FollowerLuma(follower);
  if constexpr (kExact) {
    return luma == 0 ? 1u : luma;
  } else {
    return luma | 1u;
  }
}

template <bool kExact>
std::int32_t Pack(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                  std::int32_t pixelByteOffset, std::uint32_t mask) {
  const auto* input = static_cast<const std::uint8_t*>(pixels) + pixelByteOffset;
  std::uint8_t* out = stream;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t remaining = n - i;
    const std::uint32_t value = PackedValue<kExact>(LoadWord(input + 4 * i), mask);
    if (value == reference[i]) {
      *out++ = 0;
      continue;
    }
    // Literal: B G R as a whole word; the fourth byte is overwritten by
    // whatever comes next (or lies in the spare room after the stream).
    StoreWord(out, value);
    out += 3;
    reference[i] = value;
    if (remaining % 2 == 0) {
      // Leader: the follower rides along as its luma; its reference stays.
      *out++ = static_cast<std::uint8_t>(FollowerLumaByte<kExact>(LoadWord(input + 4 * (i + 1))));
      ++i;
    }
  }
  return static_cast<std::int32_t>(out - stream);
}

}  // namespace

std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                             std::int32_t pixelByteOffset, std::uint32_t mask) {
  return Pack<false>(stream, pixels, reference, n, pixelByteOffset, mask);
}

std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                            std::int32_t pixelByteOffset) {
  return Pack<true>(stream, pixels, reference, n, pixelByteOffset, 0);
}

std::int32_t UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                         std::int32_t pixelByteOffset) {
  auto* output = static_cast<std::uint8_t*>(pixels) + pixelByteOffset;
  const std::uint8_t* in = stream;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t remaining = n - i;
    if (*in == 0) {
      StoreWord(output + 4 * i, reference[i]);
      ++in;
      continue;
    }
    // Literal: B G R and, as the fourth byte, the next stream byte.
    const std::uint32_t word = LoadWord(in);
    StoreWord(output + 4 * i, word);
    reference[i] = word;
    if (remaining % 2 == 0) {
      StoreWord(output + 4 * (i + 1), detail::RebuildFollower(word));
      in += 4;
      ++i;
    } else {
      in += 3;
    }
  }
  return static_cast<std::int32_t>(in - stream);
}

}  // namespace plain
}  // namespace deskcodec
