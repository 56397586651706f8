// Bounded decoding of one level-2 block. Every read is checked against the
// block's end and every write against the capacity before it happens; the
// table's match copy fills runs and copies matches a chunk at a time.
#include <cstring>

#include "dsp/kernels.h"
#include "format/fastlz2.h"
#include "format/fastlz2_internal.h"

namespace deskcodec {

int Fastlz2Decompress(const void* input, int length, void* output, int capacity) {
  using namespace fastlz2;
  if (input == nullptr || length <= 0 || capacity < 0) return kErrorEmpty;
  if (output == nullptr && capacity > 0) return kErrorEmpty;
  const auto* ip = static_cast<const std::uint8_t*>(input);
  const std::uint8_t* const ipEnd = ip + length;
  auto* const opStart = static_cast<std::uint8_t*>(output);
  std::uint8_t* op = opStart;
  const std::size_t cap = static_cast<std::size_t>(capacity);
  CopyMatchKernel* const copyMatch = Kernels().copyMatch;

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
      copyMatch(op, distance, matchLength, cap - produced);
      op += matchLength;
    }
    if (ip >= ipEnd) break;
    control = *ip++;
  }
  return static_cast<int>(op - opStart);
}

}  // namespace deskcodec
