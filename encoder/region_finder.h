// Finding natural regions (photographic content that keeps changing) on a
// grid of 16 x 16 blocks, with hysteresis: a block turns natural after two
// natural changes in a row, stays so through a second or two of stillness,
// and leaves at once when it changes to content that is not natural (a
// window of text dragged over it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec {

constexpr std::int32_t kRegionBlock = 16;
constexpr int kMaxCandidates = 8;

// A rectangle in memory order: columns x.., rows y.. counted from the first
// row in memory.
struct MemoryRect {
  std::int32_t x, y, width, height;
};

struct RegionFinder {
  std::int32_t width = 0, rows = 0, blocksX = 0, blocksY = 0;
  std::uint8_t* heat = nullptr;
  std::uint8_t* active = nullptr;   // natural, by the hysteresis
  std::uint8_t* changed = nullptr;  // this frame
  // Inside a region, whether its video may show the block: not since the
  // block last changed to plain content (text, UI, flat colour).
  std::uint8_t* owned = nullptr;
  std::uint8_t* bounds = nullptr;  // 4 per block: changed pixels' x0, x1, y0, y1 while active
  std::int32_t* stack = nullptr;
  std::uint8_t* seen = nullptr;
  std::uint8_t* natural = nullptr;    // changed to natural content this frame
  std::uint32_t* previous = nullptr;  // the last input, fourth byte FF
  bool havePrevious = false;
  std::int64_t frames = 0;  // taken so far, this one included
  int candidateCount = 0;
  MemoryRect candidates[kMaxCandidates];
};

bool CreateRegionFinder(RegionFinder& finder, std::int32_t width, std::int32_t rows);
void DestroyRegionFinder(RegionFinder& finder);

// Takes the next frame (`rows` rows of `width` pixels in memory order) and
// leaves the candidate rectangles (pixel-exact bounds of the natural changes
// of each group of natural blocks, largest first) and the block maps.
void FindRegions(RegionFinder& finder, const std::uint32_t* input);

inline std::size_t BlockIndex(const RegionFinder& finder, std::int32_t x, std::int32_t y) {
  return std::size_t(y / kRegionBlock) * std::size_t(finder.blocksX) + std::size_t(x / kRegionBlock);
}

}  // namespace deskcodec
