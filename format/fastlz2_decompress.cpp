// Bounded decoding of one level-2 block. Every read is checked against the
// block's end and every write against the capacity before it happens; runs
// and long matches are filled and copied a chunk at a time.
#include <cstring>

#include "format/fastlz2.h"
#include "format/fastlz2_internal.h"

namespace deskcodec {
namespace {

using namespace fastlz2;

constexpr std::size_t kChunk = 16;

// Copies `length` bytes from `distance` (>= 16) bytes back in whole chunks,
// writing up to 15 bytes past the match, which the caller has room for.
// Each chunk reads only bytes before the one it writes.
inline void CopyFarMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  std::uint8_t* const end = dst + length;
  do {
    std::memcpy(dst, src, kChunk);
    dst += kChunk;
    src += kChunk;
  } while (dst < end);
}

// Copies `length` bytes from `distance` bytes back, with the result of a
// byte-by-byte forward copy, writing exactly [dst, dst + length).
void CopyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance == 1) {
    std::memset(dst, src[0], length);
    return;
  }
  if (distance >= length) {
    std::memcpy(dst, src, length);
    return;
  }
  // Copy chunks from `step` bytes back, a multiple of the distance at least
  // one chunk long, so that each chunk reads only bytes already written.
  std::size_t step = distance;
  std::size_t done = 0;
  if (distance < kChunk) {
    step = distance * ((kChunk + distance - 1) / distance);
    const std::size_t head = step < length ? step : length;
    for (; done < head; ++done) dst[done] = src[done];
  }
  const std::uint8_t* const back = dst - step;
  for (; length - done >= kChunk; done += kChunk) std::memcpy(dst + done, back + done, kChunk);
  for (; done < length; ++done) dst[done] = back[done];
}

}  // namespace

int Fastlz2Decompress(const void* input, int length, void* output, int capacity) {
  if (input == nullptr || length <= 0 || capacity < 0) return kErrorEmpty;
  if (output == nullptr && capacity > 0) return kErrorEmpty;
  const auto* ip = static_cast<const std::uint8_t*>(input);
  const std::uint8_t* const ipEnd = ip + length;
  auto* const opStart = static_cast<std::uint8_t*>(output);
  std::uint8_t* op = opStart;
  const std::size_t cap = static_cast<std::size_t>(capacity);

  // The first instruction is a literal run whatever the top three bits hold.
  std::uint32_t control = *ip++ & 31u;
  for (;;) {
    const std::size_t produced = static_cast<std::size_t>(op - opStart);
    if (control < 32) {
      const std::size_t run = control + 1;
      if (static_cast<std::size_t>(ipEnd - ip) < run) return kErrorTruncated;
      if (cap - produced < run) return kErrorOverflow;
      if (ipEnd - ip >= kMaxLiteralRun && cap - produced >= kMaxLiteralRun) {
        std::memcpy(op, ip, kMaxLiteralRun);  // whole, when both buffers have the room
      } else {
        std::memcpy(op, ip, run);
      }
      ip += run;
      op += run;
    } else {
      std::size_t matchLength = (control >> 5) + 2;
      std::size_t offset = (control & 31u) << 8;
      if (matchLength == static_cast<std::size_t>(kLongMatch)) {
        const std::size_t room = cap - produced;
        // Whole words of 255 first: long runs carry thousands of them.
        while (ipEnd - ip >= 8 && Load64(ip) == ~std::uint64_t{0}) {
          matchLength += 8 * 255;
          ip += 8;
          if (matchLength > room) return kErrorOverflow;
        }
        for (;;) {
          if (ip >= ipEnd) return kErrorTruncated;
          const std::uint8_t more = *ip++;
          matchLength += more;
          if (matchLength > room) return kErrorOverflow;
          if (more != 255) break;
        }
      }
      if (ip >= ipEnd) return kErrorTruncated;
      offset += *ip++;
      if (offset == kNearOffsets) {
        if (ipEnd - ip < 2) return kErrorTruncated;
        offset += (static_cast<std::size_t>(ip[0]) << 8) | ip[1];
        ip += 2;
      }
      const std::size_t distance = offset + 1;
      if (distance > produced) return kErrorBadDistance;
      if (cap - produced < matchLength) return kErrorOverflow;
      if (distance >= kChunk && cap - produced - matchLength >= kChunk) {
        CopyFarMatch(op, distance, matchLength);
      } else {
        CopyMatch(op, distance, matchLength);
      }
      op += matchLength;
    }
    if (ip >= ipEnd) break;
    control = *ip++;
  }
  return static_cast<int>(op - opStart);
}

}  // namespace deskcodec
