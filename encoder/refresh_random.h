// The pseudo-random sequence behind the row refresh: the runtime library's
// classic linear congruential generator (values 0 to 32767), with its state
// kept by the caller so that two halves can draw at once.
#pragma once

#include <cstdint>

namespace deskcodec {

inline std::int32_t NextRefreshRandom(std::uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
}

}  // namespace deskcodec
