#include "format/region_block.h"

#include <algorithm>
#include <cstring>

#include "format/little_endian.h"

namespace deskcodec {
namespace {

bool Overlap(const RegionRect& a, const RegionRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::uint32_t ReadU16(const std::uint8_t* at) { return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8; }

std::uint8_t* PutU16(std::uint8_t* out, std::int32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  return out + 2;
}

}  // namespace

RegionFrame RegionFrameOf(std::int32_t width, std::int32_t height, bool wholeFrame) {
  return RegionFrame{width, height, wholeFrame ? 0 : (height & 1)};
}

bool ParseRegionBlock(const std::uint8_t* payload, std::size_t bytes, const RegionFrame& frame, RegionBlock& block) {
  block = RegionBlock{};
  if (bytes < 2 || payload[0] != kExactTagRegions) return false;
  const int count = payload[1];
  if (count < 1 || count > kMaxRegions) return false;
  std::size_t at = 2;
  unsigned slots = 0;
  for (int i = 0; i < count; ++i) {
    if (bytes - at < kRegionEntryBytes) return false;
    const std::uint8_t* field = payload + at;
    RegionEntry& entry = block.entries[i];
    entry.slot = field[0];
    if (entry.slot >= kMaxRegions || (slots >> entry.slot & 1u) || field[1] > (kRegionStarts | kRegionMasked)) {
      return false;
    }
    slots |= 1u << entry.slot;
    entry.starts = (field[1] & kRegionStarts) != 0;
    const bool masked = (field[1] & kRegionMasked) != 0;
    entry.rect =
        RegionRect{static_cast<std::int32_t>(ReadU16(field + 2)), static_cast<std::int32_t>(ReadU16(field + 4)),
                   static_cast<std::int32_t>(ReadU16(field + 6)), static_cast<std::int32_t>(ReadU16(field + 8))};
    const RegionRect& r = entry.rect;
    if (r.width < kMinRegionSide || r.height < kMinRegionSide) return false;
    if (std::int64_t{r.x} + r.width > frame.width || r.y < frame.firstRow ||
        std::int64_t{r.y} + r.height > frame.height) {
      return false;
    }
    entry.length = LoadLe32(field + 10);
    at += kRegionEntryBytes;
    if ((entry.starts || masked) && entry.length == 0) return false;
    if (masked) {
      const std::size_t maskBytes = RegionMaskBytes(r.width, r.height);
      if (maskBytes > bytes - at) return false;
      entry.mask = payload + at;
      at += maskBytes;
    }
    if (entry.length > bytes - at) return false;
    entry.data = entry.length ? payload + at : nullptr;
    at += entry.length;
    for (int j = 0; j < i; ++j) {
      if (Overlap(block.entries[j].rect, r)) return false;
    }
  }
  block.count = count;
  block.rest = payload + at;
  block.restBytes = bytes - at;
  return true;
}

bool RegionBlockStarts(const std::uint8_t* payload, std::size_t bytes, const std::uint8_t*& rest,
                       std::size_t& restBytes) {
  if (bytes < 2 || payload[0] != kExactTagRegions || payload[1] < 1 || payload[1] > kMaxRegions) return false;
  std::size_t at = 2;
  for (int i = 0; i < payload[1]; ++i) {
    if (bytes - at < kRegionEntryBytes || !(payload[at + 1] & kRegionStarts)) return false;
    const std::uint32_t length = LoadLe32(payload + at + 10);
    const std::size_t maskBytes =
        (payload[at + 1] & kRegionMasked)
            ? RegionMaskBytes(payload[at + 6] | payload[at + 7] << 8, payload[at + 8] | payload[at + 9] << 8)
            : 0;
    at += kRegionEntryBytes;
    if (maskBytes > bytes - at) return false;
    at += maskBytes;
    if (length > bytes - at) return false;
    at += length;
  }
  rest = payload + at;
  restBytes = bytes - at;
  return true;
}

std::uint8_t* PutRegionBlockStart(std::uint8_t* out, int count) {
  out[0] = kExactTagRegions;
  out[1] = static_cast<std::uint8_t>(count);
  return out + 2;
}

std::uint8_t* PutRegionEntry(std::uint8_t* out, const RegionEntry& entry) {
  out[0] = entry.slot;
  out[1] = static_cast<std::uint8_t>((entry.starts ? kRegionStarts : 0) | (entry.mask ? kRegionMasked : 0));
  out = PutU16(out + 2, entry.rect.x);
  out = PutU16(out, entry.rect.y);
  out = PutU16(out, entry.rect.width);
  out = PutU16(out, entry.rect.height);
  StoreLe32(out, entry.length);
  return out + 4;
}

void DrawRegions(const RegionOverlay& overlay, std::uint32_t* unit, std::ptrdiff_t stride, std::int32_t height,
                 std::int32_t firstRow, std::int32_t rows) {
  for (int i = 0; i < overlay.count; ++i) {
    const RegionPicture& picture = overlay.pictures[i];
    const RegionRect& r = picture.rect;
    const std::int32_t tilesX = RegionTiles(r.width);
    for (std::int32_t row = 0; row < r.height; ++row) {
      const std::int32_t memoryRow = height - 1 - (r.y + row) - firstRow;
      if (memoryRow < 0 || memoryRow >= rows) continue;
      std::uint32_t* to = unit + std::ptrdiff_t{memoryRow} * stride + r.x;
      const std::uint32_t* from = picture.pixels + std::size_t(row) * std::size_t(r.width);
      if (!picture.mask) {
        std::memcpy(to, from, std::size_t(r.width) * 4);
        continue;
      }
      const std::size_t first = std::size_t(row / kRegionTile) * std::size_t(tilesX);
      for (std::int32_t tile = 0; tile < tilesX; ++tile) {
        const std::size_t bit = first + std::size_t(tile);
        if (!(picture.mask[bit >> 3] >> (bit & 7) & 1u)) continue;
        const std::int32_t x = tile * kRegionTile;
        std::memcpy(to + x, from + x, std::size_t(std::min(kRegionTile, r.width - x)) * 4);
      }
    }
  }
}

void RegionRowFromPlanes(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::int32_t width,
                         std::uint32_t* out) {
  for (std::int32_t x = 0; x < width; ++x) out[x] = RegionPixel(y[x], u[x], v[x]);
}

}  // namespace deskcodec
