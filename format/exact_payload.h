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

#include "dsp/exact_rules.h"

namespace deskcodec {

constexpr std::uint8_t kExactTagPacked = 0x58;
constexpr std::uint8_t kExactTagStored = 0x59;
constexpr std::uint8_t kExactTagKeyframe = 0x5A;

using detail::CacheSlot;
using detail::ExactPixel;
using detail::PredictColour;
using detail::PutVarint;
using detail::ReadColourResidual;
using detail::WriteColourResidual;

constexpr std::uint32_t kMaxExactMoves = 4096;
constexpr std::uint32_t kExactPlainColours = 1;  // content flag bit 0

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
void PredictMovedRows(const std::uint32_t* reference, std::uint32_t* prediction, std::int32_t width, std::int32_t rows,
                      const ExactMove* moves, std::uint32_t moveCount, std::uint8_t* touched);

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
