#include "format/exact_stripes.h"

#include <algorithm>

#include "format/exact_payload.h"
#include "format/little_endian.h"

namespace deskcodec {

bool ReadStripeLayout(const std::uint8_t* payload, std::uint64_t length, std::int32_t rows, StripeLayout& layout) {
  layout.count = 0;
  if (length < 2 || payload[0] != kExactTagStripes) return false;
  const std::uint32_t count = payload[1];
  if (count < kMinExactStripes || count > kMaxExactStripes || rows < 0 || count > std::uint32_t(rows)) return false;
  const std::uint32_t header = StripeHeaderBytes(count);
  if (length < header) return false;
  std::uint64_t at = header;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t stripeLength = LoadLe32(payload + 2 + i * kStripeLengthBytes);
    if (stripeLength > length - at) return false;
    layout.payload[i] = payload + at;
    layout.length[i] = stripeLength;
    at += stripeLength;
  }
  if (at != length) return false;
  layout.count = count;
  return true;
}

bool StripesStandAlone(const std::uint8_t* payload, std::uint64_t length) {
  StripeLayout layout;
  // Any row count of at least the stripe count reads the table alike.
  if (!ReadStripeLayout(payload, length, INT32_MAX, layout)) return false;
  for (std::uint32_t i = 0; i < layout.count; ++i) {
    if (layout.length[i] == 0) return false;
    const std::uint8_t tag = layout.payload[i][0];
    if (tag != kExactTagKeyframe && tag != kExactTagStored) return false;
  }
  return true;
}

std::uint32_t UsableStripes(std::uint32_t wanted, std::int32_t width, std::int32_t rows) {
  if (width < 1 || rows < 1) return 0;
  const std::uint32_t count = std::min({wanted, kMaxExactStripes, static_cast<std::uint32_t>(rows)});
  if (count < kMinExactStripes) return 0;
  // Every stripe stored: the table, a tag and 3 bytes a pixel, within 4 a pixel.
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(rows);
  const std::uint64_t worst = StripeHeaderBytes(count) + count + 3 * pixels;
  return worst <= 4 * pixels ? count : 0;
}

}  // namespace deskcodec
