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
// The packers and the unpacker are kernels, called through the table in
// dsp/kernels.h.
#pragma once

#include <cstdint>

#include "dsp/pixel_rules.h"

namespace deskcodec {

// Bytes of stream buffer the routines may touch for a half of n pixels.
constexpr std::int64_t DeltaStreamRoom(std::int64_t n) { return 2 * n + 1 + (n & 1); }
// Longest stream a packer returns for n pixels.
constexpr std::int64_t DeltaStreamMaxLength(std::int64_t n) { return 2 * n + (n & 1); }

// The exact packer's value of a pixel (blue 0 sent as 1).
using detail::NormalisePixel;

std::int32_t Clamp8(std::int32_t value);

}  // namespace deskcodec
