// Greedy level-2 block compression with a hash table of the last position of
// each 3-byte sequence. Delta streams are mostly long runs of one byte, so
// every position also tries the run "previous byte repeated" (distance 1),
// and runs and matches are measured 16 or 8 bytes a step rather than byte by
// byte.
#include <cstring>

#include "format/fastlz2.h"
#include "format/fastlz2_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline std::uint32_t Hash(std::uint32_t sequence) {
  return (sequence * 2654435761u) >> (32 - kHashBits);
}

// Bytes from p (stopping at end) that equal `value`.
std::size_t RunLength(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t value) {
  const std::uint8_t* q = p;
#if defined(__SSE2__)
  const __m128i fill = _mm_set1_epi8(static_cast<char>(value));
  while (end - q >= 64) {
    const auto* v = reinterpret_cast<const __m128i*>(q);
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(v + 0), fill);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(v + 1), fill);
    const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(v + 2), fill);
    const __m128i d = _mm_cmpeq_epi8(_mm_loadu_si128(v + 3), fill);
    if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d))) != 0xFFFF) break;
    q += 64;
  }
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, fill)));
    if (equal != 0xFFFFu) return static_cast<std::size_t>(q - p) + std::countr_zero(~equal);
    q += 16;
  }
#endif
  const std::uint64_t pattern = value * 0x0101010101010101ull;
  while (end - q >= 8) {
    const std::uint64_t difference = Load64(q) ^ pattern;
    if (difference != 0) return static_cast<std::size_t>(q - p) + LeadingEqualBytes(difference);
    q += 8;
  }
  while (q < end && *q == value) ++q;
  return static_cast<std::size_t>(q - p);
}

// Equal bytes at a and b (a before b), stopping when b reaches end.
std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* end) {
  const std::uint8_t* start = b;
#if defined(__SSE2__)
  while (end - b >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (equal != 0xFFFFu) return static_cast<std::size_t>(b - start) + std::countr_zero(~equal);
    a += 16;
    b += 16;
  }
#endif
  while (end - b >= 8) {
    const std::uint64_t difference = Load64(a) ^ Load64(b);
    if (difference != 0) return static_cast<std::size_t>(b - start) + LeadingEqualBytes(difference);
    a += 8;
    b += 8;
  }
  while (b < end && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<std::size_t>(b - start);
}

std::uint8_t* EmitLiterals(std::uint8_t* op, const std::uint8_t* from, std::size_t count) {
  while (count > 0) {
    const std::size_t run = count < kMaxLiteralRun ? count : kMaxLiteralRun;
    *op++ = static_cast<std::uint8_t>(run - 1);
    std::memcpy(op, from, run);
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
  std::memset(op, 255, full);
  op += full;
  *op++ = static_cast<std::uint8_t>(rest - full * 255);
  return op;
}

std::uint8_t* EmitMatch(std::uint8_t* op, std::size_t distance, std::size_t length) {
  const std::size_t offset = distance - 1;
  const bool longMatch = length >= static_cast<std::size_t>(kLongMatch);
  const std::uint32_t kind = longMatch ? 7u : static_cast<std::uint32_t>(length - 2);
  if (offset < kNearOffsets) {
    *op++ = static_cast<std::uint8_t>((kind << 5) | (offset >> 8));
    if (longMatch) op = EmitLongLength(op, length);
    *op++ = static_cast<std::uint8_t>(offset);
  } else {
    const std::size_t far = offset - kNearOffsets;
    *op++ = static_cast<std::uint8_t>((kind << 5) | 31u);
    if (longMatch) op = EmitLongLength(op, length);
    *op++ = 255;
    *op++ = static_cast<std::uint8_t>(far >> 8);
    *op++ = static_cast<std::uint8_t>(far);
  }
  return op;
}

}  // namespace

int Fastlz2Compress(const void* input, int length, void* output) {
  if (length <= 0) return 0;
  const auto* const in = static_cast<const std::uint8_t*>(input);
  const std::uint8_t* const inEnd = in + length;
  auto* const outStart = static_cast<std::uint8_t*>(output);
  std::uint8_t* op = outStart;

  if (length <= kMatchStartMargin + 2) {
    op = EmitLiterals(op, in, static_cast<std::size_t>(length));
    return static_cast<int>(op - outStart);
  }

  const std::uint8_t* const matchStartLimit = inEnd - kMatchStartMargin;
  const std::uint8_t* const matchEndLimit = inEnd - kMatchEndMargin;
  std::uint32_t table[kHashSize];
  std::memset(table, 0, sizeof table);

  // The block opens with a literal run, so matching starts at the second byte.
  const std::uint8_t* anchor = in;
  const std::uint8_t* ip = in + 1;
  while (ip < matchStartLimit) {
    const std::uint32_t sequence = Load24(ip);
    const std::uint32_t slot = Hash(sequence);
    const std::uint8_t* const candidate = in + table[slot];
    table[slot] = static_cast<std::uint32_t>(ip - in);

    std::size_t bestLength = 0;
    std::size_t bestDistance = 0;
    if (Load24(ip - 1) == sequence) {
      // ip[-1..2] all equal: a run of the previous byte.
      bestLength = kMinMatch + RunLength(ip + kMinMatch, matchEndLimit, ip[0]);
      bestDistance = 1;
    }
    const std::size_t distance = static_cast<std::size_t>(ip - candidate);
    if (distance > 1 && distance <= kMaxDistance && Load24(candidate) == sequence) {
      const std::size_t found =
          kMinMatch + MatchLength(candidate + kMinMatch, ip + kMinMatch, matchEndLimit);
      const bool far = distance - 1 >= kNearOffsets;
      if (found > bestLength && (!far || found >= static_cast<std::size_t>(kMinFarMatch))) {
        bestLength = found;
        bestDistance = distance;
      }
    }
    if (bestLength == 0) {
      ++ip;
      continue;
    }

    op = EmitLiterals(op, anchor, static_cast<std::size_t>(ip - anchor));
    op = EmitMatch(op, bestDistance, bestLength);
    ip += bestLength;
    anchor = ip;
    // Remember the sequences just before the match's end, where the next
    // match most likely starts.
    if (ip < matchStartLimit) {
      table[Hash(Load24(ip - 2))] = static_cast<std::uint32_t>(ip - 2 - in);
      table[Hash(Load24(ip - 1))] = static_cast<std::uint32_t>(ip - 1 - in);
    }
  }
  op = EmitLiterals(op, anchor, static_cast<std::size_t>(inEnd - anchor));
  return static_cast<int>(op - outStart);
}

}  // namespace deskcodec
