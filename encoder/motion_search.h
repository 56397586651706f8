// Finding content that moved between a half's reference and its new picture
// (a scrolled page or terminal, a dragged window), as rectangles to copy.
//
// Content-defined anchors (places in a row where the colour changes and a
// rolling hash of the 16 pixels ending there picks one place in 32) are found
// in the changed strips of the reference and of a sample of the new
// picture's rows; a span of pixels from an anchor identifies it whatever its
// position, so anchors that match vote for a motion vector. The best vectors are then checked on a grid
// of 32-pixel strips of every changed row, and the strips that match are
// joined into rectangles and widened pixel by pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/kernels.h"
#include "encoder/half_pixels.h"
#include "format/exact_payload.h"

namespace deskcodec {

// Working memory for one half, made once per geometry.
struct MotionSearch {
  std::uint32_t* anchorKeys = nullptr;
  std::int32_t* anchorPositions = nullptr;  // y * width + x, or -1 when the key is not unique
  std::uint32_t tableMask = 0;
  std::uint64_t* votes = nullptr;
  std::uint8_t* changedStrips = nullptr;  // rows x strips
  bool stripsMarked = false;              // the last call marked changedStrips
  std::uint8_t* claimedStrips = nullptr;  // rows x strips: 0, or 1 + the vector that explains it
  struct Run {
    std::int32_t vector, y0, y1, strip;
  };
  Run* runs = nullptr;
  std::size_t runCapacity = 0;
  // Searches that found nothing in a row, and frames still to skip: a
  // picture that changes without moving (a video) is not searched every frame.
  std::int32_t fruitlessSearches = 0;
  std::int32_t framesToSkip = 0;
};

constexpr std::int32_t kMotionStrip = kExactStrip;

bool CreateMotionSearch(MotionSearch& search, std::int32_t width, std::int32_t rows);
void DestroyMotionSearch(MotionSearch& search);

// Fills `moves` (room for kMaxExactMoves) with rectangles of `input` (width x
// rows pixels, compared as ExactPixel values) found at another place of
// `reference`; returns how many. Every move fits the half. After eight
// searches in a row that found nothing it searches every third frame only.
std::uint32_t FindMoves(MotionSearch& search, const HalfPixels& input, const std::uint32_t* reference,
                        std::int32_t width, std::int32_t rows, ExactMove* moves);

}  // namespace deskcodec
