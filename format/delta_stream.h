// The delta pixel stream: how a half is coded against its reference buffer.
//
// One entry per pixel, in memory order, no header and no terminator:
//   00            the pixel equals its reference word (all 32 bits)
//   B G R         a changed pixel (B never 0)
//   B G R Y       a changed pixel at a pair-leader position followed by the
//                 luma byte of the next pixel, its pair follower
// Pairs are counted from the end of the half: the pixel with r = n - i
// remaining pixels is a leader when r is even. A leader's follower is rebuilt
// from its own luma and the leader's chroma (full-range YCbCr in 8-bit fixed
// point). Only literals update the reference; a follower's word is left alone
// on both sides, which keeps the two references in step.
//
// Buffer room: the routines move whole 32-bit words, and whatever the stream
// holds their accesses stay within the first 2n + 1 bytes (n even) or 2n + 2
// bytes (n odd) of the stream buffer (DeltaStreamRoom).
//
// The functions in namespace `plain` read like the format; the unqualified
// ones are what the codec calls and pick the fastest kernel the processor runs.
#pragma once

#include <cstdint>

namespace deskcodec {

// Bytes of stream buffer the routines may touch for a half of n pixels.
constexpr std::int64_t DeltaStreamRoom(std::int64_t n) { return 2 * n + 1 + (n & 1); }
// Longest stream a packer returns for n pixels.
constexpr std::int64_t DeltaStreamMaxLength(std::int64_t n) { return 2 * n + (n & 1); }

// The exact packer's value of a pixel: a blue byte of 0 becomes 1, the other
// 24 bits stay, so a literal never opens with 0x00.
constexpr std::uint32_t NormalisePixel(std::uint32_t pixel) {
  return (pixel & 0xFFu) == 0 ? pixel | 1u : pixel;
}

std::int32_t Clamp8(std::int32_t value);

// Packs n pixels starting `pixelByteOffset` bytes into `pixels`, each ORed
// with `mask` (whose low byte must be odd); returns the stream length.
std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                             std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask);
// Packs n pixels with exact colours, a blue byte of 0 sent as 1.
std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                            std::int32_t n, std::int32_t pixelByteOffset);
// Rebuilds n pixels into `pixels` + `pixelByteOffset` from a stream.
void UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                 std::int32_t pixelByteOffset);

namespace plain {
std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                             std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask);
std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                            std::int32_t n, std::int32_t pixelByteOffset);
void UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                 std::int32_t pixelByteOffset);
}  // namespace plain

}  // namespace deskcodec
