// Unaligned word loads and the count of equal leading bytes, for the byte
// scanners and the FastLZ coder. Internal linkage, as the kernel files are
// built with different instruction sets.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace deskcodec::detail {
namespace {

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Number of equal leading bytes (in memory order) given a nonzero XOR of two
// words loaded from memory.
inline int LeadingEqualBytes(std::uint64_t difference) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(difference) >> 3;
  } else {
    return std::countl_zero(difference) >> 3;
  }
}

}  // namespace
}  // namespace deskcodec::detail
