// Numbers as the tool prints them to people.
#pragma once

#include <string>

namespace deskcodec::tool {

// `value` through a printf format with one double.
std::string Format(const char* format, double value);
// "812 B", "14.2 KiB", "3.1 MiB".
std::string ByteCount(double bytes);
// "1 frame", "90 frames".
std::string FrameCount(long frames);
// `value` rounded to `decimals` places, for JSON output.
double Rounded(double value, int decimals);

}  // namespace deskcodec::tool
