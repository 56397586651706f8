// Constants and word helpers shared by the level-2 block compressor and
// decompressor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/byte_words.h"

namespace deskcodec::fastlz2 {

// Instruction layout.
constexpr int kMaxLiteralRun = 32;            // literal run of (c & 31) + 1 bytes
constexpr int kMinMatch = 3;                  // short match lengths 3..8 (t + 2)
constexpr int kLongMatch = 9;                 // t == 7: 9 plus continued length bytes
constexpr std::uint32_t kNearOffsets = 8191;  // offsets (distance - 1) below this fit 13 bits
constexpr std::uint32_t kMaxFarExtra = 65535;
// Largest distance a match can reach back (8191 + 65535 + 1).
constexpr std::uint32_t kMaxDistance = kNearOffsets + kMaxFarExtra + 1;
// Far matches cost four bytes even when short, so shorter ones are not worth it.
constexpr int kMinFarMatch = 5;

// Why a block was refused; every value is negative.
enum DecodeError : int {
  kErrorEmpty = -1,        // length 0 (or a negative length or capacity)
  kErrorTruncated = -2,    // an instruction needs bytes past the block's end
  kErrorOverflow = -3,     // output would pass the capacity
  kErrorBadDistance = -4,  // a match reaches before the output's start
};

using detail::LeadingEqualBytes;
using detail::Load32;
using detail::Load64;

}  // namespace deskcodec::fastlz2
