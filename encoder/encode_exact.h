// Coding a half as an exact payload (lossless mode): what changed against
// the half's reference, after the moves the motion search finds, packed into
// one zstd frame; see format/exact_payload.h for the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/half_pixels.h"
#include "encoder/motion_search.h"
#include "format/exact_payload.h"

namespace deskcodec {

// A half's working memory for exact payloads, made once per geometry.
struct ExactEncoder {
  void* zstd = nullptr;  // a ZSTD_CCtx laid out in zstdMemory, so that it never allocates
  void* zstdMemory = nullptr;
  std::uint8_t* content = nullptr;
  std::size_t contentCapacity = 0;
  std::uint8_t* codes = nullptr;
  std::uint8_t* colours = nullptr;
  std::uint32_t* prediction = nullptr;
  std::uint8_t* touchedRows = nullptr;
  ExactMove* moves = nullptr;
  MotionSearch motion;
};

bool CreateExactEncoder(ExactEncoder& encoder, std::int32_t width, std::int32_t rows);
void DestroyExactEncoder(ExactEncoder& encoder);

struct ExactOptions {
  bool keyframe = false;   // code against a reference of FFFFFFFF words (reset first)
  bool resetDone = false;  // the caller reset the reference (and drew regions into it)
  // Off while the far end's picture may differ from the reference (after a
  // JPEG half): no moves, and colours without a prediction from neighbours.
  bool farEndInStep = true;
  // With a value of 0 or more: when more pixels than this differ from the
  // prediction, code nothing, leave the reference alone and return -1.
  std::int64_t giveUpAbove = -1;
  // Rows the caller vouches for (see EncodeJob::changedRows, settledRows):
  // a row neither changed nor unsettled is not compared. Every row is
  // settled once an exact half was coded.
  const std::uint8_t* changedRows = nullptr;
  std::uint8_t* settledRows = nullptr;
};

// What the last call found, for inspection and benchmarks.
struct ExactStats {
  std::uint32_t moves = 0;
  std::int64_t literals = 0;
  std::int64_t colours = 0;
};

// Codes `input` (width x rows pixels) against `reference` (packed) into
// `out`, which must hold width x rows x 4 bytes, and leaves ExactPixel(input)
// in the reference. Returns the payload length: 0 for an unchanged half
// unless `atLeastOneByte` (whole-frame payloads), or -1 as ExactOptions says.
std::int32_t EncodeExact(ExactEncoder& encoder, const HalfPixels& input, std::uint32_t* reference, std::int32_t width,
                         std::int32_t rows, std::uint8_t* out, bool atLeastOneByte, const ExactOptions& options,
                         ExactStats* stats = nullptr);
// The same for packed rows.
inline std::int32_t EncodeExact(ExactEncoder& encoder, const std::uint32_t* input, std::uint32_t* reference,
                                std::int32_t width, std::int32_t rows, std::uint8_t* out, bool atLeastOneByte,
                                const ExactOptions& options, ExactStats* stats = nullptr) {
  return EncodeExact(encoder, HalfPixels{input, width}, reference, width, rows, out, atLeastOneByte, options, stats);
}

}  // namespace deskcodec

namespace deskcodec {
struct EncoderHalf;
// Gives the half an ExactEncoder for width x rows unless it holds one (the
// codec state releases it with the encoder's other buffers). False when
// memory cannot be had.
bool EnsureExactEncoder(EncoderHalf& half, std::int32_t width, std::int32_t rows);
ExactEncoder& HalfExactEncoder(EncoderHalf& half);
}  // namespace deskcodec
