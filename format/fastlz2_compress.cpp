// Greedy level-2 block compression with a hash table of the last position of
// each 3-byte sequence. Delta streams are mostly long runs of one byte, so
// every position also tries the run "previous byte repeated" (distance 1),
// and runs and matches are measured by the table's scanners, many bytes a
// step.
#include <cstring>

#include "dsp/kernels.h"
#include "format/fastlz2.h"
#include "format/fastlz2_internal.h"

namespace deskcodec {
namespace {

using namespace fastlz2;

constexpr int kHashBits = 14;
constexpr std::uint32_t kHashSize = 1u << kHashBits;
// No match starts in the last dozen bytes and none reaches the last few, so
// the block always ends with a literal run (some decoders insist on it).
constexpr std::ptrdiff_t kMatchStartMargin = 12;
constexpr std::ptrdiff_t kMatchEndMargin = 4;

// The 3 bytes at p, in memory order, in the low 24 bits.
inline std::uint32_t Load24(const std::uint8_t* p) {
  const std::uint32_t v = Load32(p);
  if constexpr (std::endian::native == std::endian::little) {
    return v & 0xFFFFFFu;
  } else {
    return v >> 8;
  }
}

inline std::uint32_t Hash(std::uint32_t sequence) { return (sequence * 2654435761u) >> (32 - kHashBits); }

// `room` is the end of the caller's output, which may be written past the
// block's end: a whole 32-byte copy is cheaper than an exact one.
std::uint8_t* EmitLiterals(std::uint8_t* op, const std::uint8_t* from, std::size_t count, const std::uint8_t* fromEnd,
                           const std::uint8_t* room) {
  while (count > 0) {
    const std::size_t run = count < kMaxLiteralRun ? count : kMaxLiteralRun;
    *op++ = static_cast<std::uint8_t>(run - 1);
    if (fromEnd - from >= kMaxLiteralRun && room - op >= kMaxLiteralRun) {
      std::memcpy(op, from, kMaxLiteralRun);
    } else {
      std::memcpy(op, from, run);
    }
    op += run;
    from += run;
    count -= run;
  }
  return op;
}

// Writes the 255-continued length bytes of a long match.
std::uint8_t* EmitLongLength(std::uint8_t* op, std::size_t length) {
  std::size_t rest = length - kLongMatch;
  const std::size_t full = rest / 255;
  if (full > 0) {
    std::memset(op, 255, full);
    op += full;
  }
  *op++ = static_cast<std::uint8_t>(rest - full * 255);
  return op;
}

std::uint8_t* EmitMatch(std::uint8_t* op, std::size_t distance, std::size_t length) {
  const std::size_t offset = distance - 1;
  const bool far = offset >= kNearOffsets;
  const bool longMatch = length >= static_cast<std::size_t>(kLongMatch);
  const std::uint32_t kind = longMatch ? 7u : static_cast<std::uint32_t>(length - 2);
  const std::uint32_t control = (kind << 5) | (far ? 31u : static_cast<std::uint32_t>(offset >> 8));
  *op++ = static_cast<std::uint8_t>(control);
  if (longMatch) op = EmitLongLength(op, length);
  if (far) {
    const std::size_t extra = offset - kNearOffsets;
    *op++ = 255;
    *op++ = static_cast<std::uint8_t>(extra >> 8);
    *op++ = static_cast<std::uint8_t>(extra);
  } else {
    *op++ = static_cast<std::uint8_t>(offset);
  }
  return op;
}

struct Match {
  std::size_t length;  // 0: none
  std::size_t distance;
};

// The longer of the run of the previous byte (distance 1) and the hash
// candidate, the run on a tie; matches end at `end`.
Match FindMatch(const KernelTable& kernels, const std::uint8_t* ip, const std::uint8_t* candidate,
                const std::uint8_t* end) {
  const std::uint32_t sequence = Load24(ip);
  Match best{0, 1};
  if (Load24(ip - 1) == sequence) {
    // ip[-1..2] all equal: a run of the previous byte.
    best.length = kMinMatch + kernels.runLength(ip + kMinMatch, end, ip[0]);
  }
  const std::size_t distance = static_cast<std::size_t>(ip - candidate);
  // After a run, the candidate can only be longer if it also matches the
  // byte that ended the run; testing that first skips measuring it again.
  const bool couldBeLonger = best.length == 0 || (ip + best.length < end && candidate[best.length] == ip[best.length]);
  if (couldBeLonger && distance > 1 && distance <= kMaxDistance && Load24(candidate) == sequence) {
    const std::size_t found = kMinMatch + kernels.matchLength(candidate + kMinMatch, ip + kMinMatch, end);
    const bool far = distance - 1 >= kNearOffsets;
    if (found > best.length && (!far || found >= static_cast<std::size_t>(kMinFarMatch))) {
      best = Match{found, distance};
    }
  }
  return best;
}

}  // namespace

int Fastlz2Compress(const void* input, int length, void* output) {
  if (length <= 0) return 0;
  const auto* const in = static_cast<const std::uint8_t*>(input);
  const std::uint8_t* const inEnd = in + length;
  auto* const outStart = static_cast<std::uint8_t*>(output);
  std::uint8_t* op = outStart;
  const std::uint8_t* const room = outStart + Fastlz2CompressBound(length);

  if (length <= kMatchStartMargin + 2) {
    op = EmitLiterals(op, in, static_cast<std::size_t>(length), inEnd, room);
    return static_cast<int>(op - outStart);
  }

  const KernelTable& kernels = Kernels();
  const std::uint8_t* const matchStartLimit = inEnd - kMatchStartMargin;
  const std::uint8_t* const matchEndLimit = inEnd - kMatchEndMargin;
  std::uint32_t table[kHashSize];
  std::memset(table, 0, sizeof table);

  // The block opens with a literal run, so matching starts at the second byte.
  const std::uint8_t* anchor = in;
  const std::uint8_t* ip = in + 1;
  while (ip < matchStartLimit) {
    const std::uint32_t slot = Hash(Load24(ip));
    const std::uint8_t* const candidate = in + table[slot];
    table[slot] = static_cast<std::uint32_t>(ip - in);

    const Match match = FindMatch(kernels, ip, candidate, matchEndLimit);
    if (match.length == 0) {
      ++ip;
      continue;
    }

    op = EmitLiterals(op, anchor, static_cast<std::size_t>(ip - anchor), inEnd, room);
    op = EmitMatch(op, match.distance, match.length);
    ip += match.length;
    anchor = ip;
    // Remember the sequences just before the match's end, where the next
    // match most likely starts.
    if (ip < matchStartLimit) {
      table[Hash(Load24(ip - 2))] = static_cast<std::uint32_t>(ip - 2 - in);
      table[Hash(Load24(ip - 1))] = static_cast<std::uint32_t>(ip - 1 - in);
    }
  }
  op = EmitLiterals(op, anchor, static_cast<std::size_t>(inEnd - anchor), inEnd, room);
  return static_cast<int>(op - outStart);
}

}  // namespace deskcodec
