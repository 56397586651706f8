// The exact payload (PAYLOAD_EXACT, lossless mode): the rules both ends
// share. FORMAT.md, "Exact payload (lossless mode)", is the full description
// with a worked example; in short:
//
//   (empty)           the half is unchanged (split packets only)
//   58                the half is unchanged
//   58 <zstd frame>   a change against the half's reference
//   5A <zstd frame>   the same against a reference of FFFFFFFF words (a
//                     keyframe: it decodes without the packets before it)
//   59 B G R ...      every pixel of the half, three bytes each (the fallback
//                     when the packed form would not fit in the half)
//
// The zstd frame declares its content size; the content is
//   flags   varint: bit 0 set when colours are plain B, G, R (no prediction),
//           as the sender codes them while the far end's picture may differ
//           from its own (after a JPEG half); other bits 0
//   moves   varint count, then per move varints x, y, width, height of the
//           target rectangle and zigzag varints dx, dy: the rectangle is
//           copied from the reference at (x + dx, y + dy)
//   runs    varints skip, literal, skip, literal, ..., skip over the half's
//           pixels in memory order, summing to the pixel count; skipped
//           pixels keep the prediction (the reference with the moves applied)
//   codes   one byte per literal pixel: 0..253 a colour-cache slot,
//           254 the prediction's colour, 255 a colour given in `colours`
//   colours three bytes per code 255: the residual of G, then of B and R
//           less G's, against a median-edge prediction from the left, upper
//           and upper-left pixels of the new picture (or against 0 under
//           flag bit 0)
//
// Every decoded word's fourth byte is 0xFF, in the output and the reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec {

constexpr std::uint8_t kExactTagPacked = 0x58;
constexpr std::uint8_t kExactTagStored = 0x59;
constexpr std::uint8_t kExactTagKeyframe = 0x5A;

// The fourth byte of every pixel an exact half leaves behind.
constexpr std::uint32_t kExactAlpha = 0xFF000000u;
constexpr std::uint32_t ExactPixel(std::uint32_t pixel) { return pixel | kExactAlpha; }

constexpr int kColourCacheSlots = 254;
constexpr std::uint8_t kCodeSamePrediction = 254;
constexpr std::uint8_t kCodeColour = 255;
// What an empty cache slot holds; a slot read before it was filled gives black.
constexpr std::uint32_t kEmptyCacheSlot = kExactAlpha;

constexpr std::uint32_t kMaxExactMoves = 4096;
constexpr std::uint32_t kExactPlainColours = 1;  // content flag bit 0
// Longest varint the format writes (32-bit values).
constexpr std::size_t kMaxVarintBytes = 5;

// The slot of a colour (an ExactPixel value) in the colour cache.
constexpr int CacheSlot(std::uint32_t colour) {
  return static_cast<int>((std::uint64_t{colour * 0x9E3779B1u} * kColourCacheSlots) >> 32);
}

struct ExactMove {
  std::int32_t x, y, width, height;  // target rectangle in the half
  std::int32_t dx, dy;               // the source is the rectangle moved by (dx, dy)
};

// Largest content the encoder writes for a half of `pixels` pixels: the
// moves; runs of at least one pixel but for the first and last skip, each
// varint no longer than its value; one code byte and three colour bytes per
// pixel. The decoder refuses anything longer.
constexpr std::size_t ExactContentBound(std::size_t pixels) {
  return 1 + kMaxVarintBytes + kMaxExactMoves * 6 * kMaxVarintBytes + 2 + pixels * 5;
}

// A move whose target and source lie inside a half of width x rows.
bool MoveFitsHalf(const ExactMove& move, std::int32_t width, std::int32_t rows);

// Decode-cost budget. A payload writes every pixel of its half once (the
// prediction, then the runs and their codes over it) and every move's
// rectangle once more; that sum may be at most kExactWriteBudget times the
// half's pixels. The encoder's moves are runs of 32-pixel strips that no two
// moves share, each widened by at most 31 pixels on either side, so it writes
// under 4 times the half (2.8 at most on the corpus); the budget is twice
// that, and holds a payload's decoding to a few copies of its half.
constexpr std::uint64_t kExactWriteBudget = 8;
// The pixels the payload's moves and runs write into a half of `pixels`
// pixels: the moves' areas plus the half itself.
std::uint64_t ExactPixelsWritten(const ExactMove* moves, std::uint32_t moveCount, std::uint64_t pixels);
bool ExactWithinWriteBudget(const ExactMove* moves, std::uint32_t moveCount, std::uint64_t pixels);

// The move count near the start of the zstd frame of a packed exact payload
// (the bytes after its tag), read without decoding the rest; 0 when the
// frame does not start as one of this format.
std::uint32_t ExactMoveCount(const std::uint8_t* frame, std::size_t size);

// Writes the prediction of every row a move touches into `prediction` (the
// reference row, then the moves in order) and flags those rows in `touched`
// (one byte per row). Rows no move touches are not written.
void PredictMovedRows(const std::uint32_t* reference, std::uint32_t* prediction, std::int32_t width,
                      std::int32_t rows, const ExactMove* moves, std::uint32_t moveCount, std::uint8_t* touched);

// Median-edge prediction of a pixel of the new picture from its left (a),
// upper (b) and upper-left (c) neighbours, per colour byte. `row` is the
// pixel's row, `above` the row before it or null for the half's first row.
inline std::uint32_t PredictColour(const std::uint32_t* row, const std::uint32_t* above, std::int32_t x) {
  if (!above) return x > 0 ? row[x - 1] : 0u;
  if (x == 0) return above[0];
  const std::uint32_t a = row[x - 1], b = above[x], c = above[x - 1];
  // The median of a, b and a + b - c is a + b - c held between a and b,
  // which needs no branch.
  std::uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFFu);
    const int cb = static_cast<int>((b >> shift) & 0xFFu);
    const int cc = static_cast<int>((c >> shift) & 0xFFu);
    const int lo = ca < cb ? ca : cb;
    const int hi = ca < cb ? cb : ca;
    const int gradient = ca + cb - cc;
    const int p = gradient < lo ? lo : (gradient > hi ? hi : gradient);
    result |= static_cast<std::uint32_t>(p) << shift;
  }
  return result;
}

// The three colour bytes of `colour` against its prediction, and back.
inline void WriteColourResidual(std::uint32_t colour, std::uint32_t predicted, std::uint8_t* out) {
  const auto g = static_cast<std::uint8_t>((colour >> 8) - (predicted >> 8));
  out[0] = g;
  out[1] = static_cast<std::uint8_t>(colour - predicted - g);
  out[2] = static_cast<std::uint8_t>((colour >> 16) - (predicted >> 16) - g);
}
inline std::uint32_t ReadColourResidual(const std::uint8_t* in, std::uint32_t predicted) {
  const std::uint8_t g = in[0];
  const auto b = static_cast<std::uint8_t>(predicted + in[1] + g);
  const auto gg = static_cast<std::uint8_t>((predicted >> 8) + g);
  const auto r = static_cast<std::uint8_t>((predicted >> 16) + in[2] + g);
  return kExactAlpha | std::uint32_t{r} << 16 | std::uint32_t{gg} << 8 | b;
}

// Varints: 7 bits a byte, low bits first, the top bit set on all but the last.
inline std::uint8_t* PutVarint(std::uint8_t* out, std::uint32_t value) {
  while (value >= 0x80u) {
    *out++ = static_cast<std::uint8_t>(value | 0x80u);
    value >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}
constexpr std::uint32_t ZigZag(std::int32_t value) {
  return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}
constexpr std::int32_t UnZigZag(std::uint32_t value) {
  return static_cast<std::int32_t>(value >> 1) ^ -static_cast<std::int32_t>(value & 1u);
}

// Reads varints from a bounded buffer; a value past the end or longer than
// 32 bits makes ok() false for good.
class VarintReader {
 public:
  VarintReader(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}
  std::uint32_t Next() {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (at_ == end_) break;
      const std::uint8_t byte = *at_++;
      if (shift == 28 && byte > 0x0Fu) break;
      value |= static_cast<std::uint32_t>(byte & 0x7Fu) << shift;
      if ((byte & 0x80u) == 0) return value;
    }
    ok_ = false;
    at_ = end_;
    return 0;
  }
  bool ok() const { return ok_; }
  const std::uint8_t* position() const { return at_; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  bool ok_ = true;
};

}  // namespace deskcodec
