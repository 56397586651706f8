// The region block of mixed mode: tag 5B at the start of an exact payload,
// then the regions whose pixels come from VP9 streams, then the unit's own
// exact payload. FORMAT.md, "Region block (mixed mode)", is the full
// description; in short:
//
//   5B  count (1 byte, 1 to 8)
//       per region: slot (1), flags (1, bit 0 = the stream starts here,
//                   bit 1 = a tile mask follows), x, y, w, h (2 each; picture
//                   coordinates, y from the top row), length (4), the mask
//                   (one bit per 16 x 16 tile) if flagged, then `length`
//                   bytes of one VP9 frame
//       the unit's exact payload (empty, 58..., 59... or 5A...)
//
// Regions lie in the coded rows, do not overlap, and list each slot once.
// The pixels of every region that carried VP9 data (the masked tiles, or all)
// are drawn into each unit's reference after the reset of a 5A payload,
// before its moves and runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec {

constexpr std::uint8_t kExactTagRegions = 0x5B;
constexpr int kMaxRegions = 8;
constexpr std::int32_t kMinRegionSide = 16;
constexpr std::int32_t kMaxRegionSide = 65535;
constexpr std::uint8_t kRegionStarts = 1;  // flags bit 0
constexpr std::uint8_t kRegionMasked = 2;  // flags bit 1: a tile mask says what to draw
constexpr std::size_t kRegionEntryBytes = 14;
constexpr std::int32_t kRegionTile = 16;

// Tiles of a region: 16 x 16 pixels from its top-left corner (the last ones
// cut by its edges), numbered row by row from the top; the mask holds one bit
// per tile, low bit first.
constexpr std::int32_t RegionTiles(std::int32_t side) { return (side + kRegionTile - 1) / kRegionTile; }
constexpr std::size_t RegionMaskBytes(std::int32_t width, std::int32_t height) {
  return (std::size_t(RegionTiles(width)) * std::size_t(RegionTiles(height)) + 7) / 8;
}

struct RegionRect {
  std::int32_t x, y, width, height;  // picture coordinates, y from the top row
  bool operator==(const RegionRect&) const = default;
};

struct RegionEntry {
  std::uint8_t slot;
  bool starts;
  RegionRect rect;
  const std::uint8_t* data;  // one VP9 frame, or null when `length` is 0
  std::uint32_t length;
  const std::uint8_t* mask = nullptr;  // the tiles to draw; null: all of them
};

struct RegionBlock {
  int count = 0;
  RegionEntry entries[kMaxRegions];
  const std::uint8_t* rest = nullptr;  // the unit's exact payload after the block
  std::size_t restBytes = 0;
};

// The frame a block belongs to: its size, and the first picture row a region
// may use (1 for split packets of an odd height, whose top row is uncoded).
struct RegionFrame {
  std::int32_t width;
  std::int32_t height;
  std::int32_t firstRow;
};
RegionFrame RegionFrameOf(std::int32_t width, std::int32_t height, bool wholeFrame);

// Reads the block of a payload that opens with kExactTagRegions and checks
// every rule of its layout (not the VP9 data). False for any fault.
bool ParseRegionBlock(const std::uint8_t* payload, std::size_t bytes, const RegionFrame& frame, RegionBlock& block);

// Walks a block's lengths only (no frame needed): true when it is whole and
// every region starts a stream there; `rest` is then the unit's payload.
bool RegionBlockStarts(const std::uint8_t* payload, std::size_t bytes, const std::uint8_t*& rest,
                       std::size_t& restBytes);

// Writes the block's count byte after the tag, and one entry's fixed fields.
std::uint8_t* PutRegionBlockStart(std::uint8_t* out, int count);
std::uint8_t* PutRegionEntry(std::uint8_t* out, const RegionEntry& entry);

// A region's decoded picture: width x height pixels (fourth byte FF), rows
// top first.
struct RegionPicture {
  RegionRect rect;
  const std::uint32_t* pixels;
  const std::uint8_t* mask;  // null: every tile
};

// The pictures a packet's regions carried, drawn into every unit's reference.
struct RegionOverlay {
  int count = 0;
  RegionPicture pictures[kMaxRegions];
};

// Draws the rows of `overlay` that lie in a unit (memory rows firstRow to
// firstRow + rows - 1 of a frame of `height` rows) into its picture, whose
// rows lie `stride` words apart from `unit` (the unit's first row).
void DrawRegions(const RegionOverlay& overlay, std::uint32_t* unit, std::ptrdiff_t stride, std::int32_t height,
                 std::int32_t firstRow, std::int32_t rows);

// A region's pixels from its decoded planes Y, U, V (8 bits, full range).
inline std::uint32_t RegionPixel(int y, int u, int v) {
  const int d = u - 128, e = v - 128;
  auto clamp = [](int value) { return value < 0 ? 0 : (value > 255 ? 255 : value); };
  const int base = 65536 * y + 32768;
  const int r = clamp((base + 91881 * e) >> 16);
  const int g = clamp((base - 22554 * d - 46802 * e) >> 16);
  const int b = clamp((base + 116130 * d) >> 16);
  return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b);
}

// Converts one row of planes into region pixels.
void RegionRowFromPlanes(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::int32_t width,
                         std::uint32_t* out);

}  // namespace deskcodec
