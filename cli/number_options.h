// Checks for options that take a decimal number (seconds, a rate): the whole
// text must be one finite number within the option's range, so that "nan",
// "inf", "1e300" and "1e-300" are usage errors rather than values that
// overflow a cast or round to nothing.
#pragma once

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

#include "media/frame_io.h"

namespace deskcodec::tool {

inline std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A number from `least` to `most` (inclusive), e.g. seconds.
inline CLI::Validator NumberBetween(double least, double most, const std::string& unit) {
  const std::string range = NumberText(least) + " to " + NumberText(most);
  return CLI::Validator(
      [least, most, unit, range](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
        if (!end || *end != '\0' || !std::isfinite(value) || value < least || value > most) {
          return "must be a number of " + unit + " from " + range + ", not " + text.substr(0, 40);
        }
        return {};
      },
      "NUMBER " + range);
}

// A frame rate as the tool reads it (10, 29.97, 30000/1001).
inline CLI::Validator FrameRateOption() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          ParseRate(text);
        } catch (const std::exception& error) {
          return std::string(error.what()).substr(0, 150);
        }
        return {};
      },
      "RATE");
}

}  // namespace deskcodec::tool
