#include "cli/report_text.h"

#include <cmath>
#include <cstdio>

#include "media/counted.h"

namespace deskcodec::tool {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string ByteCount(double bytes) {
  if (bytes < 10 * 1024.0) return Format("%.0f B", bytes);
  if (bytes < 10 * 1024.0 * 1024.0) return Format("%.1f KiB", bytes / 1024.0);
  return Format("%.1f MiB", bytes / (1024.0 * 1024.0));
}

std::string FrameCount(long frames) { return Counted(frames, "frame"); }

double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace deskcodec::tool
