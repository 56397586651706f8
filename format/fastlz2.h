// FastLZ level-2 blocks, as the codec frames its delta streams.
//
// A block is a sequence of instructions (literal runs of 1 to 32 bytes,
// matches of 3 or more bytes up to 8191 + 65535 + 1 bytes back) with no header
// and no terminator. We write the top three bits of the first byte as 000 and
// ignore them when decoding; a generic level-2 decoder wants them at 001.
#pragma once

#include <cstdint>

namespace deskcodec {

// Room the compressor may need for `length` input bytes.
constexpr std::int64_t Fastlz2CompressBound(std::int64_t length) { return length + length / 32 + 2; }

// A block unpacks to fewer than this many bytes per byte of its length: a
// literal run writes fewer bytes than it takes, a short match at most 8 for
// 2, and a long match at most 9 + 255 for each length byte, with 2 besides.
constexpr std::int64_t kFastlz2MaxExpansion = 256;

// Compresses `length` (>= 1) bytes into one block; `output` holds at least
// Fastlz2CompressBound(length) bytes. Returns the block's length. Every block
// ends with a literal run.
int Fastlz2Compress(const void* input, int length, void* output);

// Decodes one block into at most `capacity` bytes of `output`. Returns the
// byte count produced, or a negative value for a malformed block (read past
// its end, write past `capacity`, match before the output's start, empty).
// Never reads or writes outside the given buffers.
int Fastlz2Decompress(const void* input, int length, void* output, int capacity);

}  // namespace deskcodec
