// The fast delta stream loops, shared by the SSE2 and AVX2 kernels, which
// supply the wide operations as a `Wide` type with static members:
//   ChangedBits<kExact>(input, reference, mask)  bit k set when pixel k of the
//                       32 pixels at `input` differs from its reference word
//                       once packed (masked, or normalised for kExact)
//   ZeroBits(bytes)     bit k set when byte k of the 32 bytes is 0
//   StoreZeros(bytes)   32 zero bytes
//   CopyEight(to, from) 8 pixel words
//   PackPairs<kExact>(stream, input, reference, mask)  the 16 pair literals
//                       of 32 pixels starting at a leader, all 16 leaders
//                       changed: 64 stream bytes, leaders' reference words
//   UnpackPairs(output, stream, reference)  8 pair literals from 32 stream
//                       bytes: 16 output words, leaders' reference words
//
// Unchanged pixels are handled in blocks of 32: the packer stores 32 zero
// bytes at once and moves past the pixels before the first changed one, and
// the unpacker finds the run of zero bytes and copies reference words in
// blocks of 8. Where every leader of a block changed (moving pictures), the
// block is coded as pair literals without looking at single pixels. The
// wide stores may run ahead of the current position (into stream bytes or
// output words that are written again later), so the loops stop where that
// could leave the stream's room or the half; a per-pixel tail finishes.
//
// Include this only from the kernel files; everything here has internal
// linkage so that each instruction set keeps its own copy (for the same
// reason the kernels call no inline function from other headers).
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/pixel_rules.h"

namespace deskcodec::detail {
namespace {

inline std::uint32_t LoadWord(const void* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

inline void StoreWord(void* at, std::uint32_t word) { std::memcpy(at, &word, sizeof word); }

inline int LowestBit(std::uint32_t bits) { return __builtin_ctz(bits); }

// DeltaStreamRoom, kept in this file's own copy.
inline std::int64_t Room(std::int32_t n) { return 2 * static_cast<std::int64_t>(n) + 1 + (n & 1); }

template <bool kExact>
inline std::uint32_t PackedValue(std::uint32_t pixel, std::uint32_t mask) {
  if constexpr (kExact) {
    return (pixel & 0xFFu) == 0 ? pixel | 1u : pixel;
  } else {
    return pixel | mask;
  }
}

template <bool kExact>
inline std::uint32_t LumaByte(std::uint32_t follower) {
  const std::uint32_t luma = FollowerLuma(follower);
  if constexpr (kExact) {
    return luma == 0 ? 1u : luma;
  } else {
    return luma | 1u;
  }
}

// Codes the changed pixel i (packed value `value`) at `out`; returns the
// index of the next pixel to code.
template <bool kExact>
inline std::int32_t EmitLiteral(std::uint8_t*& out, const std::uint8_t* input, std::uint32_t* reference, std::int32_t n,
                                std::int32_t i, std::uint32_t value) {
  reference[i] = value;
  if (((n - i) & 1) == 0) {
    const std::uint32_t luma = LumaByte<kExact>(LoadWord(input + 4 * (i + 1)));
    StoreWord(out, (value & 0x00FFFFFFu) | luma << 24);
    out += 4;
    return i + 2;
  }
  StoreWord(out, value);
  out += 3;
  return i + 1;
}

template <class Wide, bool kExact>
std::int32_t PackFast(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                      std::int32_t pixelByteOffset, std::uint32_t mask) {
  const auto* input = static_cast<const std::uint8_t*>(pixels) + pixelByteOffset;
  std::uint8_t* out = stream;
  // One block of 32 pixels (and a follower past it) writes at most 67 bytes,
  // plus a 32-byte zero store that starts within them.
  const std::int64_t wideEnd = Room(n) - (2 * 33 + 1 + 32);
  std::int32_t i = 0;
  while (n - i >= 32 && out - stream <= wideEnd) {
    const std::int32_t base = i;
    std::uint32_t changed = Wide::template ChangedBits<kExact>(input + 4 * i, reference + i, mask);
    // At a leader, with pixels 0, 2, ..., 30 of the block all changed.
    if ((~changed & 0x55555555u) == 0 && ((n - i) & 1) == 0) {
      Wide::template PackPairs<kExact>(out, input + 4 * i, reference + i, mask);
      out += 64;
      i += 32;
      continue;
    }
    for (;;) {
      if (changed == 0) {
        Wide::StoreZeros(out);
        out += base + 32 - i;
        i = base + 32;
        break;
      }
      const std::int32_t next = base + LowestBit(changed);
      if (next != i) {
        Wide::StoreZeros(out);
        out += next - i;
      }
      i = EmitLiteral<kExact>(out, input, reference, n, next, PackedValue<kExact>(LoadWord(input + 4 * next), mask));
      const std::int32_t done = i - base;
      if (done >= 32) break;
      changed &= ~0u << done;
    }
  }
  for (; i < n;) {
    const std::uint32_t value = PackedValue<kExact>(LoadWord(input + 4 * i), mask);
    if (value == reference[i]) {
      *out++ = 0;
      ++i;
    } else {
      i = EmitLiteral<kExact>(out, input, reference, n, i, value);
    }
  }
  return static_cast<std::int32_t>(out - stream);
}

// Decodes the literal at `in` for pixel i; returns the next pixel's index.
inline std::int32_t DecodeLiteral(const std::uint8_t*& in, std::uint8_t* output, std::uint32_t* reference,
                                  std::int32_t n, std::int32_t i) {
  const std::uint32_t word = LoadWord(in);
  StoreWord(output + 4 * i, word);
  reference[i] = word;
  if (((n - i) & 1) == 0) {
    StoreWord(output + 4 * (i + 1), RebuildFollower(word));
    in += 4;
    return i + 2;
  }
  in += 3;
  return i + 1;
}

template <class Wide>
std::int32_t UnpackFast(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                        std::int32_t pixelByteOffset) {
  auto* output = static_cast<std::uint8_t*>(pixels) + pixelByteOffset;
  const std::uint8_t* in = stream;
  // A round reads 32 stream bytes, then at most a word at byte 31.
  const std::int64_t wideEnd = Room(n) - (31 + 4);
  std::int32_t i = 0;
  while (n - i >= 32 && in - stream <= wideEnd) {
    const std::uint32_t zeros = Wide::ZeroBits(in);
    if ((zeros & 0x11111111u) == 0 && ((n - i) & 1) == 0) {
      // At a leader, entries opening with a non-zero byte every 4 bytes.
      Wide::UnpackPairs(output + 4 * i, in, reference + i);
      i += 16;
      in += 32;
      continue;
    }
    const int run = zeros == ~0u ? 32 : LowestBit(~zeros);
    // Blocks of 8 may copy past the run, never past the 32 pixels at i;
    // those words are overwritten when their own entries are decoded.
    for (int copied = 0; copied < run; copied += 8) {
      Wide::CopyEight(output + 4 * (i + copied), reference + i + copied);
    }
    i += run;
    in += run;
    if (run < 32) i = DecodeLiteral(in, output, reference, n, i);
  }
  while (i < n) {
    if (*in == 0) {
      StoreWord(output + 4 * i, reference[i]);
      ++in;
      ++i;
    } else {
      i = DecodeLiteral(in, output, reference, n, i);
    }
  }
  return static_cast<std::int32_t>(in - stream);
}

}  // namespace
}  // namespace deskcodec::detail
