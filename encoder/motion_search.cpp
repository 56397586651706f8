#include "encoder/motion_search.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/codec_state.h"
#include "dsp/kernels.h"
#include "dsp/motion_hash_rules.h"
#include "encoder/encode_exact.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

constexpr std::int32_t kSampleEvery = 4;  // new-picture rows searched for anchors
constexpr std::size_t kMaxVotes = 1u << 16;
constexpr int kMaxVectors = 8;
constexpr std::uint32_t kMinVotes = 4;
// A picture that keeps changing without moving is searched every third frame
// once this many searches in a row found nothing.
constexpr std::int32_t kFruitlessBeforeSkipping = 8;
constexpr std::int32_t kFramesSkipped = 2;

std::size_t TableSlots(std::int32_t width, std::int32_t rows) {
  // About one anchor in 32 pixels at most; four slots per anchor, capped.
  const std::size_t anchors = std::size_t(width) * std::size_t(rows) / 32 + 1;
  std::size_t slots = 1024;
  while (slots < anchors * 4 && slots < (1u << 20)) slots *= 2;
  return slots;
}

std::int32_t StripCount(std::int32_t width) { return (width + kMotionStrip - 1) / kMotionStrip; }

// Calls visit(x) for every anchor of row `y` that starts in one of its
// changed strips. Content that moved leaves a change where it was and where
// it went, so anchors elsewhere find nothing worth a move.
template <typename Visit>
void ForEachChangedAnchor(const MotionSearch& search, const std::uint32_t* row, std::int32_t y, std::int32_t width,
                          Visit visit) {
  const std::int32_t strips = StripCount(width);
  const std::uint8_t* changed = search.changedStrips + std::size_t(y) * std::size_t(strips);
  const std::int32_t lastStart = width - kAnchorSpan;
  std::int32_t anchors[kMotionStrip];
  for (std::int32_t s = 0; s < strips; ++s) {
    if (!changed[s]) continue;
    const std::int32_t start = std::max(kAnchorWindow, s * kMotionStrip);
    const std::int32_t end = std::min(lastStart + 1, (s + 1) * kMotionStrip);
    if (start >= end) continue;
    const std::int32_t found = Kernels().findAnchors(row, start, end, anchors);
    for (std::int32_t i = 0; i < found; ++i) visit(anchors[i]);
  }
}

// The reference's anchors in changed strips, keyed by the span that follows each.
void IndexReference(MotionSearch& search, const std::uint32_t* reference, std::int32_t width, std::int32_t rows) {
  std::memset(search.anchorKeys, 0, (std::size_t(search.tableMask) + 1) * sizeof(std::uint32_t));
  std::size_t stored = 0;
  const std::size_t limit = (std::size_t(search.tableMask) + 1) / 2;
  for (std::int32_t y = 0; y < rows && stored < limit; ++y) {
    const std::uint32_t* row = reference + std::size_t(y) * std::size_t(width);
    ForEachChangedAnchor(search, row, y, width, [&](std::int32_t x) {
      const std::uint32_t key = Kernels().spanKey(row + x);
      std::uint32_t slot = (key * 0x9E3779B1u) & search.tableMask;
      while (search.anchorKeys[slot] != 0 && search.anchorKeys[slot] != key) slot = (slot + 1) & search.tableMask;
      if (search.anchorKeys[slot] == key) {
        search.anchorPositions[slot] = -1;
      } else if (stored < limit) {
        search.anchorKeys[slot] = key;
        search.anchorPositions[slot] = y * width + x;
        ++stored;
      }
    });
  }
}

std::int32_t LookUp(const MotionSearch& search, std::uint32_t key) {
  std::uint32_t slot = (key * 0x9E3779B1u) & search.tableMask;
  while (search.anchorKeys[slot] != 0) {
    if (search.anchorKeys[slot] == key) return search.anchorPositions[slot];
    slot = (slot + 1) & search.tableMask;
  }
  return -1;
}

struct Vector {
  std::int32_t dx, dy;
};

// Vectors that at least kMinVotes sampled anchors agree on, most votes first.
int VoteVectors(MotionSearch& search, const HalfPixels& input, std::int32_t width, std::int32_t rows, Vector* vectors) {
  std::size_t count = 0;
  for (std::int32_t y = kSampleEvery / 2; y < rows && count < kMaxVotes; y += kSampleEvery) {
    const std::uint32_t* row = input.Row(y);
    ForEachChangedAnchor(search, row, y, width, [&](std::int32_t x) {
      if (count == kMaxVotes) return;
      const std::int32_t found = LookUp(search, Kernels().spanKey(row + x));
      if (found < 0) return;
      const std::int32_t dx = found % width - x, dy = found / width - y;
      if (dx == 0 && dy == 0) return;
      search.votes[count++] = std::uint64_t(std::uint32_t(dy + rows)) << 32 | std::uint32_t(dx + width);
    });
  }
  std::sort(search.votes, search.votes + count);
  struct Tally {
    std::uint32_t votes;
    std::uint64_t vector;
  };
  Tally best[kMaxVectors] = {};
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i;
    while (j < count && search.votes[j] == search.votes[i]) ++j;
    const auto votes = static_cast<std::uint32_t>(j - i);
    if (votes >= kMinVotes && votes > best[kMaxVectors - 1].votes) {
      int at = kMaxVectors - 1;
      while (at > 0 && best[at - 1].votes < votes) {
        best[at] = best[at - 1];
        --at;
      }
      best[at] = Tally{votes, search.votes[i]};
    }
    i = j;
  }
  int found = 0;
  for (const Tally& tally : best) {
    if (tally.votes == 0) break;
    vectors[found++] = Vector{static_cast<std::int32_t>(tally.vector & 0xFFFFFFFFu) - width,
                              static_cast<std::int32_t>(tally.vector >> 32) - rows};
  }
  return found;
}

bool SpanMatches(const std::uint32_t* input, const std::uint32_t* source, std::int32_t count) {
  return Kernels().exactEqualRun(input, source, count) == count;
}

void MarkChangedStrips(MotionSearch& search, const HalfPixels& input, const std::uint32_t* reference,
                       std::int32_t width, std::int32_t rows) {
  const std::int32_t strips = StripCount(width);
  ExactEqualRunKernel* const equalRun = Kernels().exactEqualRun;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint32_t* in = input.Row(y);
    const std::uint32_t* ref = reference + std::size_t(y) * std::size_t(width);
    std::uint8_t* changed = search.changedStrips + std::size_t(y) * strips;
    // Unchanged stretches are skipped whole; each strip a difference lies in is marked.
    std::memset(changed, 0, std::size_t(strips));
    for (std::int32_t x = 0; x < width; ++x) {
      x += equalRun(in + x, ref + x, width - x);
      if (x == width) break;
      changed[x / kMotionStrip] = 1;
      x = (x / kMotionStrip + 1) * kMotionStrip - 1;
    }
  }
}

bool StripMatchesAt(const HalfPixels& input, const std::uint32_t* reference, std::int32_t width, std::int32_t rows,
                    std::int32_t y, std::int32_t x0, std::int32_t x1, Vector v) {
  if (x0 + v.dx < 0 || x1 + v.dx > width || y + v.dy < 0 || y + v.dy >= rows) return false;
  return SpanMatches(input.Row(y) + x0, reference + std::size_t(y + v.dy) * width + (x0 + v.dx), x1 - x0);
}

// How far left of `move.x` (at most one strip) every row of the move still
// matches at its vector, walking each row in memory order and no further than
// the rows before it reached.
std::int32_t WidenLeft(const HalfPixels& input, const std::uint32_t* reference, std::int32_t width,
                       const ExactMove& move) {
  std::int32_t reach = std::max({0, -move.dx, move.x - (kMotionStrip - 1)});
  for (std::int32_t y = move.y; y < move.y + move.height && reach < move.x; ++y) {
    const std::uint32_t* in = input.Row(y);
    const std::uint32_t* source = reference + std::size_t(y + move.dy) * width + move.dx;
    std::int32_t x = move.x;
    while (x > reach && ExactPixel(in[x - 1]) == source[x - 1]) --x;
    reach = x;
  }
  return reach;
}

// The same to the right of the move's end `x1`.
std::int32_t WidenRight(const HalfPixels& input, const std::uint32_t* reference, std::int32_t width,
                        const ExactMove& move, std::int32_t x1) {
  std::int32_t reach = std::min({width, width - move.dx, x1 + (kMotionStrip - 1)});
  for (std::int32_t y = move.y; y < move.y + move.height && reach > x1; ++y) {
    const std::uint32_t* in = input.Row(y);
    const std::uint32_t* source = reference + std::size_t(y + move.dy) * width + move.dx;
    std::int32_t x = x1;
    while (x < reach && ExactPixel(in[x]) == source[x]) ++x;
    reach = x;
  }
  return reach;
}

std::uint32_t SearchMoves(MotionSearch& search, const HalfPixels& input, const std::uint32_t* reference,
                          std::int32_t width, std::int32_t rows, ExactMove* moves);

}  // namespace

namespace {

std::array<Block, 6> MotionSearchBlocks(MotionSearch& search, std::size_t slots, std::size_t strips) {
  return {BlockOf(search.anchorKeys, slots * sizeof(std::uint32_t)),
          BlockOf(search.anchorPositions, slots * sizeof(std::int32_t)),
          BlockOf(search.votes, kMaxVotes * sizeof(std::uint64_t)),
          BlockOf(search.changedStrips, strips),
          BlockOf(search.claimedStrips, strips),
          BlockOf(search.runs, strips * sizeof(MotionSearch::Run))};
}

}  // namespace

bool CreateMotionSearch(MotionSearch& search, std::int32_t width, std::int32_t rows) {
  search = MotionSearch{};
  const std::size_t slots = TableSlots(width, rows);
  const std::size_t strips = std::size_t(StripCount(width)) * std::size_t(rows);
  search.tableMask = static_cast<std::uint32_t>(slots - 1);
  search.runCapacity = strips;
  if (!AllocateBlocks(MotionSearchBlocks(search, slots, strips))) {
    search = MotionSearch{};
    return false;
  }
  return true;
}

void DestroyMotionSearch(MotionSearch& search) {
  FreeBlocks(MotionSearchBlocks(search, 0, 0));
  search = MotionSearch{};
}

std::uint32_t FindMoves(MotionSearch& search, const HalfPixels& input, const std::uint32_t* reference,
                        std::int32_t width, std::int32_t rows, ExactMove* moves) {
  search.stripsMarked = false;
  if (width < kAnchorWindow + kAnchorSpan) return 0;
  if (search.framesToSkip > 0) {
    --search.framesToSkip;
    return 0;
  }
  const std::uint32_t found = SearchMoves(search, input, reference, width, rows, moves);
  if (found > 0) {
    search.fruitlessSearches = 0;
  } else {
    ++search.fruitlessSearches;
    if (search.fruitlessSearches >= kFruitlessBeforeSkipping) search.framesToSkip = kFramesSkipped;
  }
  return found;
}

namespace {

// Marks, for each vector in turn, the strips it explains: changed ones, and
// unchanged ones that carry on a run of it, so that a rectangle does not
// break at a row that stayed. A strip goes to the first vector that fits.
void ClaimStrips(MotionSearch& search, const HalfPixels& input, const std::uint32_t* reference, std::int32_t width,
                 std::int32_t rows, const Vector* vectors, int vectorCount) {
  const std::int32_t strips = StripCount(width);
  std::memset(search.claimedStrips, 0, std::size_t(strips) * std::size_t(rows));
  for (int v = 0; v < vectorCount; ++v) {
    for (std::int32_t s = 0; s < strips; ++s) {
      const std::int32_t x0 = s * kMotionStrip, x1 = std::min(width, x0 + kMotionStrip);
      bool inRun = false;
      for (std::int32_t y = 0; y < rows; ++y) {
        const std::size_t at = std::size_t(y) * strips + s;
        const bool candidate = search.claimedStrips[at] == 0 && (inRun || search.changedStrips[at]);
        inRun = candidate && StripMatchesAt(input, reference, width, rows, y, x0, x1, vectors[v]);
        if (inRun) search.claimedStrips[at] = static_cast<std::uint8_t>(v + 1);
      }
    }
  }
}

// The claimed runs of rows of each strip, sorted by vector, rows and strip,
// so that runs of one vector over the same rows in neighbouring strips meet.
std::size_t CollectRuns(MotionSearch& search, std::int32_t width, std::int32_t rows) {
  const std::int32_t strips = StripCount(width);
  std::size_t runCount = 0;
  for (std::int32_t s = 0; s < strips; ++s) {
    for (std::int32_t y = 0; y < rows;) {
      const std::uint8_t claim = search.claimedStrips[std::size_t(y) * strips + s];
      std::int32_t end = y + 1;
      while (end < rows && search.claimedStrips[std::size_t(end) * strips + s] == claim) ++end;
      if (claim != 0) search.runs[runCount++] = MotionSearch::Run{claim - 1, y, end, s};
      y = end;
    }
  }
  std::sort(search.runs, search.runs + runCount, [](const MotionSearch::Run& a, const MotionSearch::Run& b) {
    if (a.vector != b.vector) return a.vector < b.vector;
    if (a.y0 != b.y0) return a.y0 < b.y0;
    if (a.y1 != b.y1) return a.y1 < b.y1;
    return a.strip < b.strip;
  });
  return runCount;
}

// One move per group of neighbouring runs of a vector over the same rows,
// widened to the content's edges, at most kMaxExactMoves.
std::uint32_t RunsToMoves(const MotionSearch& search, std::size_t runCount, const HalfPixels& input,
                          const std::uint32_t* reference, std::int32_t width, const Vector* vectors, ExactMove* moves) {
  std::uint32_t moveCount = 0;
  for (std::size_t i = 0; i < runCount && moveCount < kMaxExactMoves;) {
    std::size_t j = i + 1;
    while (j < runCount && search.runs[j].vector == search.runs[i].vector && search.runs[j].y0 == search.runs[i].y0 &&
           search.runs[j].y1 == search.runs[i].y1 && search.runs[j].strip == search.runs[j - 1].strip + 1) {
      ++j;
    }
    const Vector v = vectors[search.runs[i].vector];
    ExactMove move{
        search.runs[i].strip * kMotionStrip, search.runs[i].y0, 0, search.runs[i].y1 - search.runs[i].y0, v.dx, v.dy};
    // The strips matched whole; the content's edges lie within a strip of them.
    const std::int32_t x1 =
        WidenRight(input, reference, width, move, std::min(width, (search.runs[j - 1].strip + 1) * kMotionStrip));
    move.x = WidenLeft(input, reference, width, move);
    move.width = x1 - move.x;
    moves[moveCount++] = move;
    i = j;
  }
  return moveCount;
}

std::uint32_t SearchMoves(MotionSearch& search, const HalfPixels& input, const std::uint32_t* reference,
                          std::int32_t width, std::int32_t rows, ExactMove* moves) {
  MarkChangedStrips(search, input, reference, width, rows);
  search.stripsMarked = true;
  IndexReference(search, reference, width, rows);
  Vector vectors[kMaxVectors];
  const int vectorCount = VoteVectors(search, input, width, rows, vectors);
  if (vectorCount == 0) return 0;
  ClaimStrips(search, input, reference, width, rows, vectors, vectorCount);
  const std::size_t runCount = CollectRuns(search, width, rows);
  return RunsToMoves(search, runCount, input, reference, width, vectors, moves);
}

}  // namespace

}  // namespace deskcodec
