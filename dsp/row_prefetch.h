// Asking for a row of pixels ahead of a pass that walks rows down through
// memory (a top-down frame read or written in the codec's order), which the
// processor does not fetch ahead by itself.
#pragma once

#include <cstdint>

namespace deskcodec {

// `forWrite`: the row is about to be written rather than read.
inline void PrefetchRow(const void* row, std::int32_t bytes, bool forWrite = false) {
#if defined(__GNUC__) || defined(__clang__)
  const auto* at = static_cast<const char*>(row);
  for (std::int32_t offset = 0; offset < bytes; offset += 64) {
    if (forWrite) {
      __builtin_prefetch(at + offset, 1);
    } else {
      __builtin_prefetch(at + offset, 0);
    }
  }
#else
  (void)row;
  (void)bytes;
  (void)forWrite;
#endif
}

}  // namespace deskcodec
