// Strict parsing of whole numbers typed by a user: decimal digits only, no
// sign, no spaces, and a bound, so that nothing wraps or is half-read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace deskcodec::tool {

// A whole number of decimal digits only, at most `largest`.
inline std::optional<std::uint64_t> Digits(std::string_view text, std::uint64_t largest) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

}  // namespace deskcodec::tool
