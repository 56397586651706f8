// Internal to the delta stream: the per-processor kernels behind the entry
// points of delta_stream.h, and the colour arithmetic they share.
//
// The helpers sit in an unnamed namespace on purpose: this header is included
// by files built with different instruction sets, and a shared inline copy
// could be picked by the linker for a file whose processor lacks them.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define DESKCODEC_X86 1
#else
#define DESKCODEC_X86 0
#endif

namespace deskcodec {

using PackDeltaMaskedFn = std::int32_t (*)(std::uint8_t* stream, const void* pixels,
                                           std::uint32_t* reference, std::int32_t n,
                                           std::int32_t pixelByteOffset, std::uint32_t mask);
using PackDeltaExactFn = std::int32_t (*)(std::uint8_t* stream, const void* pixels,
                                          std::uint32_t* reference, std::int32_t n,
                                          std::int32_t pixelByteOffset);
using UnpackDeltaFn = void (*)(void* pixels, const std::uint8_t* stream, std::uint32_t* reference,
                               std::int32_t n, std::int32_t pixelByteOffset);

struct DeltaKernels {
  const char* name;
  PackDeltaMaskedFn packMasked;
  PackDeltaExactFn packExact;
  UnpackDeltaFn unpack;
};

// Every kernel set this processor runs, the plain one first; the last one is
// what the entry points of delta_stream.h use.
std::vector<DeltaKernels> AvailableDeltaKernels();

#if DESKCODEC_X86
namespace detail {
// Whether the processor runs the kernels of each instruction set.
bool CpuHasSse2();
bool CpuHasAvx2();
}  // namespace detail

namespace sse2 {
std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                             std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask);
std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                            std::int32_t n, std::int32_t pixelByteOffset);
void UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                 std::int32_t pixelByteOffset);
}  // namespace sse2

namespace avx2 {
std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                             std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask);
std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                            std::int32_t n, std::int32_t pixelByteOffset);
void UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                 std::int32_t pixelByteOffset);
}  // namespace avx2
#endif

namespace detail {
namespace {

inline std::int32_t ClampByte(std::int32_t value) {
  return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// Luma of a pixel's own B, G and R: 0..255, as the weights sum to 256.
inline std::uint32_t FollowerLuma(std::uint32_t pixel) {
  const std::uint32_t b = pixel & 0xFFu;
  const std::uint32_t g = (pixel >> 8) & 0xFFu;
  const std::uint32_t r = (pixel >> 16) & 0xFFu;
  return (29 * b + 150 * g + 77 * r) >> 8;
}

// A follower's word from its leader's decoded word (B G R, luma on top):
// the leader's chroma with the follower's luma, luma kept as fourth byte.
// The shifts of negative values round towards minus infinity.
inline std::uint32_t RebuildFollower(std::uint32_t leaderWord) {
  const std::int32_t b = static_cast<std::int32_t>(leaderWord & 0xFFu);
  const std::int32_t g = static_cast<std::int32_t>((leaderWord >> 8) & 0xFFu);
  const std::int32_t r = static_cast<std::int32_t>((leaderWord >> 16) & 0xFFu);
  const std::int32_t y = static_cast<std::int32_t>(leaderWord >> 24);
  const std::int32_t cb = ClampByte(((128 * b - 85 * g - 43 * r) >> 8) + 128);
  const std::int32_t cr = ClampByte(((128 * r - 107 * g - 21 * b) >> 8) + 128);
  const std::int32_t outR = ClampByte((256 * y + 359 * (cr - 128)) >> 8);
  const std::int32_t outG = ClampByte((256 * y - 88 * (cb - 128) - 183 * (cr - 128)) >> 8);
  const std::int32_t outB = ClampByte((256 * y + 454 * (cb - 128)) >> 8);
  return static_cast<std::uint32_t>(outB) | static_cast<std::uint32_t>(outG) << 8 |
         static_cast<std::uint32_t>(outR) << 16 | (leaderWord & 0xFF000000u);
}

}  // namespace
}  // namespace detail

}  // namespace deskcodec
