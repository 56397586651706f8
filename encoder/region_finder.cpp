#include "encoder/region_finder.h"

#include <algorithm>
#include <cstring>

#include "dsp/kernels.h"
#include "format/exact_payload.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

constexpr int kHeatGain = 4;
constexpr int kHeatLoss = 8;
constexpr int kHot = 8;
constexpr int kHeatMax = 24;
constexpr int kMinBlocks = 4;
// A natural change this many blocks large at once (a photo opened, a video
// started, the first frame) is natural from its first frame.
constexpr int kLargeChange = 48;

// Natural content: most pixels differ from both their left and upper
// neighbours, and the block holds many colours. Text and UI are runs of a
// few colours.
constexpr int kBusyShare = 50;   // percent of the pixels with a neighbour each way
constexpr int kMinColours = 40;  // distinct colours, as estimated by a 256-bit hash set
// Content that is surely not natural (text, UI): few colours or mostly runs,
// with a sharp edge somewhere. Between the two (a dark or smooth part of a
// film, a flat fill), a block keeps what it was.
constexpr int kPlainColours = 24;
constexpr int kPlainBusyShare = 20;
constexpr int kSharpEdge = 64;  // a step this large in a channel between neighbours

enum class BlockContent : std::uint8_t { kPlain, kBetween, kNatural };

bool Same(std::uint32_t a, std::uint32_t b) { return ((a ^ b) & 0xFFFFFFu) == 0; }

int MaxStep(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int step = static_cast<int>((a >> shift) & 0xFFu) - static_cast<int>((b >> shift) & 0xFFu);
    most = std::max(most, step < 0 ? -step : step);
  }
  return most;
}

BlockContent ClassifyBlock(const std::uint32_t* input, std::int32_t width, std::int32_t x0, std::int32_t y0,
                           std::int32_t w, std::int32_t h) {
  std::uint64_t hashes[4] = {};
  int busy = 0, counted = 0, edge = 0;
  for (std::int32_t y = y0; y < y0 + h; ++y) {
    const std::uint32_t* row = input + std::size_t(y) * std::size_t(width);
    for (std::int32_t x = x0; x < x0 + w; ++x) {
      const std::uint32_t p = row[x] & 0xFFFFFFu;
      const std::uint32_t slot = (p * 0x9E3779B1u) >> 24;
      hashes[slot >> 6] |= std::uint64_t{1} << (slot & 63u);
      if (x > x0) edge = std::max(edge, MaxStep(p, row[x - 1]));
      if (x > x0 && y > y0) {
        ++counted;
        busy += p != (row[x - 1] & 0xFFFFFFu) && p != (row[x - std::ptrdiff_t{width}] & 0xFFFFFFu);
      }
    }
  }
  int colours = 0;
  for (std::uint64_t word : hashes) colours += __builtin_popcountll(word);
  if (counted == 0) return BlockContent::kBetween;
  if ((colours < kPlainColours || busy * 100 < counted * kPlainBusyShare) && edge >= kSharpEdge) {
    return BlockContent::kPlain;
  }
  if (colours >= kMinColours && busy * 100 >= counted * kBusyShare) return BlockContent::kNatural;
  return BlockContent::kBetween;
}

// The first frame has nothing to compare with: a block's changes are taken
// to be its busy pixels (those unlike their left and upper neighbours), so
// that a region there keeps to the picture and not to the still frame
// around it; the whole block when it has none.
void BusyBounds(const std::uint32_t* input, std::int32_t width, std::int32_t x0, std::int32_t y0, std::int32_t w,
                std::int32_t h, std::uint8_t* box) {
  int bx0 = kRegionBlock, bx1 = -1, by0 = kRegionBlock, by1 = -1;
  for (std::int32_t y = y0; y < y0 + h; ++y) {
    const std::uint32_t* row = input + std::size_t(y) * std::size_t(width);
    for (std::int32_t x = x0; x < x0 + w; ++x) {
      if ((x > 0 && Same(row[x], row[x - 1])) || (y > 0 && Same(row[x], row[x - std::ptrdiff_t{width}]))) continue;
      bx0 = std::min(bx0, x - x0);
      bx1 = std::max(bx1, x - x0);
      by0 = std::min(by0, y - y0);
      by1 = std::max(by1, y - y0);
    }
  }
  if (bx1 < 0) bx0 = 0, bx1 = w - 1, by0 = 0, by1 = h - 1;
  box[0] = static_cast<std::uint8_t>(bx0), box[1] = static_cast<std::uint8_t>(bx1);
  box[2] = static_cast<std::uint8_t>(by0), box[3] = static_cast<std::uint8_t>(by1);
}

// Whether the block at (x0, y0) holds what the previous frame held dy rows
// away: every row whose source lies in the frame (the rest scrolled in from
// past its edge), at least half of them.
bool BlockScrolled(const RegionFinder& finder, const std::uint32_t* input, std::int32_t x0, std::int32_t y0,
                   std::int32_t dy) {
  const std::int32_t w = std::min(kRegionBlock, finder.width - x0), h = std::min(kRegionBlock, finder.rows - y0);
  std::int32_t checked = 0;
  for (std::int32_t y = y0; y < y0 + h; ++y) {
    if (y + dy < 0 || y + dy >= finder.rows) continue;
    const std::uint32_t* in = input + std::size_t(y) * std::size_t(finder.width) + x0;
    const std::uint32_t* before = finder.previous + std::size_t(y + dy) * std::size_t(finder.width) + x0;
    if (Kernels().exactEqualRun(in, before, w) != w) return false;
    ++checked;
  }
  return checked * 2 >= h;
}

// The rows content scrolled by this frame, from a few changed natural blocks
// probed against the previous frame (up to kMaxScroll rows either way); 0
// when they do not agree on one.
std::int32_t ScrollOf(const RegionFinder& finder, const std::uint32_t* input) {
  constexpr int kProbes = 6;
  constexpr std::int32_t kMaxScroll = 384;
  const std::size_t blocks = std::size_t(finder.blocksX) * std::size_t(finder.blocksY);
  std::int32_t found[kProbes];
  int probes = 0;
  // Probes spread over the changed natural blocks.
  std::size_t natural = 0;
  for (std::size_t b = 0; b < blocks; ++b) natural += finder.natural[b] == std::uint8_t(BlockContent::kNatural);
  if (natural < 4) return 0;
  const std::size_t step = std::max<std::size_t>(1, natural / kProbes);
  std::size_t seen = 0;
  for (std::size_t b = 0; b < blocks && probes < kProbes; ++b) {
    if (finder.natural[b] != std::uint8_t(BlockContent::kNatural) || seen++ % step != 0) continue;
    const std::int32_t x0 = std::int32_t(b % std::size_t(finder.blocksX)) * kRegionBlock;
    const std::int32_t y0 = std::int32_t(b / std::size_t(finder.blocksX)) * kRegionBlock;
    std::int32_t shift = 0;
    for (std::int32_t d = 1; d <= kMaxScroll && shift == 0; ++d) {
      if (BlockScrolled(finder, input, x0, y0, d))
        shift = d;
      else if (BlockScrolled(finder, input, x0, y0, -d))
        shift = -d;
    }
    found[probes++] = shift;
  }
  // The shift most probes found, if at least two did.
  std::int32_t best = 0;
  int bestVotes = 1;
  for (int i = 0; i < probes; ++i) {
    if (found[i] == 0) continue;
    int votes = 0;
    for (int j = 0; j < probes; ++j) votes += found[j] == found[i];
    if (votes > bestVotes) best = found[i], bestVotes = votes;
  }
  return best;
}

}  // namespace

bool CreateRegionFinder(RegionFinder& finder, std::int32_t width, std::int32_t rows) {
  finder = RegionFinder{};
  finder.width = width;
  finder.rows = rows;
  finder.blocksX = (width + kRegionBlock - 1) / kRegionBlock;
  finder.blocksY = (rows + kRegionBlock - 1) / kRegionBlock;
  const std::size_t blocks = std::size_t(finder.blocksX) * std::size_t(finder.blocksY);
  finder.heat = static_cast<std::uint8_t*>(platform::AllocateBuffer(blocks * 6));
  finder.bounds = static_cast<std::uint8_t*>(platform::AllocateBuffer(blocks * 4));
  finder.stack = static_cast<std::int32_t*>(platform::AllocateBuffer(blocks * sizeof(std::int32_t)));
  finder.previous = static_cast<std::uint32_t*>(platform::AllocateBuffer(std::size_t(width) * std::size_t(rows) * 4));
  if (!finder.heat || !finder.bounds || !finder.stack || !finder.previous) {
    DestroyRegionFinder(finder);
    return false;
  }
  std::memset(finder.heat, 0, blocks * 6);
  std::memset(finder.heat + blocks * 3, 1, blocks);  // owned until shown plain
  finder.active = finder.heat + blocks;
  finder.changed = finder.active + blocks;
  finder.owned = finder.changed + blocks;
  finder.seen = finder.owned + blocks;
  finder.natural = finder.seen + blocks;
  return true;
}

void DestroyRegionFinder(RegionFinder& finder) {
  platform::FreeBuffer(finder.heat);
  platform::FreeBuffer(finder.bounds);
  platform::FreeBuffer(finder.stack);
  platform::FreeBuffer(finder.previous);
  finder = RegionFinder{};
}

void FindRegions(RegionFinder& finder, const std::uint32_t* input) {
  const std::int32_t width = finder.width, rows = finder.rows;
  const std::size_t blocks = std::size_t(finder.blocksX) * std::size_t(finder.blocksY);
  // The first frame changes everything.
  std::memset(finder.changed, finder.havePrevious ? 0 : 1, blocks);
  if (!finder.havePrevious) {
    for (std::int32_t by = 0; by < finder.blocksY; ++by) {
      for (std::int32_t bx = 0; bx < finder.blocksX; ++bx) {
        const std::int32_t x0 = bx * kRegionBlock, y0 = by * kRegionBlock;
        BusyBounds(input, width, x0, y0, std::min(kRegionBlock, width - x0), std::min(kRegionBlock, rows - y0),
                   finder.bounds + (std::size_t(by) * std::size_t(finder.blocksX) + std::size_t(bx)) * 4);
      }
    }
  }
  // Which blocks changed, and where in them.
  std::uint8_t* bounds = finder.bounds;
  for (std::int32_t y = 0; y < rows && finder.havePrevious; ++y) {
    const std::uint32_t* in = input + std::size_t(y) * std::size_t(width);
    const std::uint32_t* before = finder.previous + std::size_t(y) * std::size_t(width);
    for (std::int32_t x = 0; x < width;) {
      x += Kernels().exactEqualRun(in + x, before + x, width - x);
      if (x == width) break;
      const std::int32_t blockEnd = std::min(width, (x / kRegionBlock + 1) * kRegionBlock);
      std::int32_t last = blockEnd - 1;
      while (last > x && ExactPixel(in[last]) == before[last]) --last;
      const std::size_t b = BlockIndex(finder, x, y);
      std::uint8_t* box = bounds + b * 4;
      const auto bx0 = static_cast<std::uint8_t>(x % kRegionBlock),
                 bx1 = static_cast<std::uint8_t>(last % kRegionBlock);
      const auto by = static_cast<std::uint8_t>(y % kRegionBlock);
      if (!finder.changed[b]) {
        finder.changed[b] = 1;
        // The first frame's bounds are a guess: the second's changes replace them.
        if (!finder.active[b] || finder.frames == 1) box[0] = bx0, box[1] = bx1, box[2] = by, box[3] = by;
      }
      box[0] = std::min(box[0], bx0);
      box[1] = std::max(box[1], bx1);
      box[2] = std::min(box[2], by);
      box[3] = std::max(box[3], by);
      x = blockEnd;
    }
  }

  for (std::int32_t by = 0; by < finder.blocksY; ++by) {
    for (std::int32_t bx = 0; bx < finder.blocksX; ++bx) {
      const std::size_t b = std::size_t(by) * std::size_t(finder.blocksX) + std::size_t(bx);
      const std::int32_t x0 = bx * kRegionBlock, y0 = by * kRegionBlock;
      finder.natural[b] = static_cast<std::uint8_t>(
          finder.changed[b] ? ClassifyBlock(input, width, x0, y0, std::min(kRegionBlock, width - x0),
                                            std::min(kRegionBlock, rows - y0))
                            : BlockContent::kPlain);
    }
  }
  // Natural content that scrolled is the exact coder's (its moves code it
  // for a few bytes), not a region's: it counts as plain.
  if (finder.havePrevious) {
    const std::int32_t dy = ScrollOf(finder, input);
    if (dy != 0) {
      for (std::int32_t by = 0; by < finder.blocksY; ++by) {
        for (std::int32_t bx = 0; bx < finder.blocksX; ++bx) {
          const std::size_t b = std::size_t(by) * std::size_t(finder.blocksX) + std::size_t(bx);
          if (finder.natural[b] == std::uint8_t(BlockContent::kNatural) &&
              BlockScrolled(finder, input, bx * kRegionBlock, by * kRegionBlock, dy)) {
            finder.natural[b] = std::uint8_t(BlockContent::kPlain);
          }
        }
      }
    }
  }
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint32_t* in = input + std::size_t(y) * std::size_t(width);
    std::uint32_t* keep = finder.previous + std::size_t(y) * std::size_t(width);
    for (std::int32_t x = 0; x < width; ++x) keep[x] = ExactPixel(in[x]);
  }
  finder.havePrevious = true;
  ++finder.frames;

  // Large natural changes are hot at once.
  std::memset(finder.seen, 0, blocks);
  for (std::size_t start = 0; start < blocks; ++start) {
    if (finder.natural[start] != std::uint8_t(BlockContent::kNatural) || finder.seen[start]) continue;
    int top = 0, count = 0;
    finder.stack[top++] = static_cast<std::int32_t>(start);
    finder.seen[start] = 1;
    while (top > 0) {
      const std::int32_t b = finder.stack[--top];
      finder.stack[blocks - 1 - std::size_t(count++)] = b;  // the group, kept at the far end
      const std::int32_t bx = b % finder.blocksX, by = b / finder.blocksX;
      for (std::int32_t ny = std::max(by - 1, 0); ny <= std::min(by + 1, finder.blocksY - 1); ++ny) {
        for (std::int32_t nx = std::max(bx - 1, 0); nx <= std::min(bx + 1, finder.blocksX - 1); ++nx) {
          const std::size_t n = std::size_t(ny) * std::size_t(finder.blocksX) + std::size_t(nx);
          if (finder.natural[n] == std::uint8_t(BlockContent::kNatural) && !finder.seen[n]) {
            finder.seen[n] = 1;
            finder.stack[top++] = static_cast<std::int32_t>(n);
          }
        }
      }
    }
    if (count < kLargeChange) continue;
    for (int i = 0; i < count; ++i) {
      std::uint8_t& heat = finder.heat[std::size_t(finder.stack[blocks - 1 - std::size_t(i)])];
      heat = static_cast<std::uint8_t>(std::max<int>(heat, kHot - kHeatGain));
    }
  }

  // The hysteresis.
  for (std::int32_t by = 0; by < finder.blocksY; ++by) {
    for (std::int32_t bx = 0; bx < finder.blocksX; ++bx) {
      const std::size_t b = std::size_t(by) * std::size_t(finder.blocksX) + std::size_t(bx);
      int heat = finder.heat[b];
      if (finder.changed[b]) {
        const auto content = static_cast<BlockContent>(finder.natural[b]);
        if (content == BlockContent::kNatural) {
          heat = std::min(heat + kHeatGain, kHeatMax);
          finder.owned[b] = 1;
        } else if (content == BlockContent::kPlain) {
          heat = std::max(heat - kHeatLoss, 0);
          finder.owned[b] = 0;
        }
      } else if (heat > 0) {
        --heat;
      }
      finder.heat[b] = static_cast<std::uint8_t>(heat);
      if (heat >= kHot) finder.active[b] = 1;
      if (heat == 0) finder.active[b] = 0;
    }
  }

  // Groups of active blocks (touching sideways or corner to corner), each
  // bounded by its changed pixels.
  finder.candidateCount = 0;
  std::memset(finder.seen, 0, blocks);
  struct Found {
    MemoryRect rect;
    std::int64_t area;
  };
  Found found[kMaxCandidates];
  int foundCount = 0;
  for (std::size_t start = 0; start < blocks; ++start) {
    if (!finder.active[start] || finder.seen[start]) continue;
    int top = 0, count = 0;
    finder.stack[top++] = static_cast<std::int32_t>(start);
    finder.seen[start] = 1;
    std::int32_t x0 = width, x1 = -1, y0 = rows, y1 = -1;
    while (top > 0) {
      const std::int32_t b = finder.stack[--top];
      ++count;
      const std::int32_t bx = b % finder.blocksX, by = b / finder.blocksX;
      const std::uint8_t* box = bounds + std::size_t(b) * 4;
      x0 = std::min(x0, bx * kRegionBlock + box[0]);
      x1 = std::max(x1, bx * kRegionBlock + box[1]);
      y0 = std::min(y0, by * kRegionBlock + box[2]);
      y1 = std::max(y1, by * kRegionBlock + box[3]);
      for (std::int32_t ny = std::max(by - 1, 0); ny <= std::min(by + 1, finder.blocksY - 1); ++ny) {
        for (std::int32_t nx = std::max(bx - 1, 0); nx <= std::min(bx + 1, finder.blocksX - 1); ++nx) {
          const std::size_t n = std::size_t(ny) * std::size_t(finder.blocksX) + std::size_t(nx);
          if (finder.active[n] && !finder.seen[n]) {
            finder.seen[n] = 1;
            finder.stack[top++] = static_cast<std::int32_t>(n);
          }
        }
      }
    }
    if (count < kMinBlocks) continue;
    // The first frame marks whole blocks, which may pass the frame's edge.
    x1 = std::min(x1, width - 1);
    y1 = std::min(y1, rows - 1);
    const MemoryRect rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    const std::int64_t area = std::int64_t{rect.width} * rect.height;
    if (foundCount < kMaxCandidates) {
      found[foundCount++] = Found{rect, area};
    } else {
      Found* smallest =
          std::min_element(found, found + foundCount, [](const Found& a, const Found& b) { return a.area < b.area; });
      if (smallest->area < area) *smallest = Found{rect, area};
    }
  }
  // Largest first, by insertion (at most kMaxCandidates).
  for (int i = 0; i < foundCount; ++i) {
    int at = finder.candidateCount++;
    while (at > 0 && std::int64_t{finder.candidates[at - 1].width} * finder.candidates[at - 1].height < found[i].area) {
      finder.candidates[at] = finder.candidates[at - 1];
      --at;
    }
    finder.candidates[at] = found[i].rect;
  }
}

}  // namespace deskcodec
