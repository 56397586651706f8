// Strict parsing of numbers typed by a user: decimal digits only, no sign,
// no spaces, no exponent, and a bound, so that nothing wraps, overflows or
// is half-read. Every number option of the tool goes through these two.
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

// A decimal number such as 30, 0.5 or 2.25: digits with at most one point
// between them, within [least, most]. Refuses "nan", "inf", "1e3", "-1", ".5".
inline std::optional<double> Decimal(std::string_view text, double least, double most) {
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty()) || fraction.size() > 9) {
    return std::nullopt;
  }
  const auto units = Digits(whole, 1'000'000'000);
  const auto parts = fraction.empty() ? std::optional<std::uint64_t>(0) : Digits(fraction, 999'999'999);
  if (!units || !parts) return std::nullopt;
  double scale = 1;
  for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  const double value = double(*units) + double(*parts) / scale;
  if (value < least || value > most) return std::nullopt;
  return value;
}

}  // namespace deskcodec::tool
