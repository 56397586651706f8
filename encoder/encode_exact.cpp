#include "encoder/encode_exact.h"

#define ZSTD_STATIC_LINKING_ONLY  // contexts in memory of our own
#include <zstd.h>

#include <array>
#include <cstring>

#include "core/codec_state.h"
#include "core/half_work.h"
#include "dsp/kernels.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// Fast enough for every frame; higher levels packed these streams no smaller.
constexpr int kZstdLevel = 1;

// Rows sampled to judge whether a motion search may pay, and the share of
// changed pixels in them above which it runs.
constexpr std::int32_t kSampleEvery = 8;
constexpr std::int64_t kMotionShare = 64;

// A row the caller vouches is unchanged, whose reference holds it: it equals
// its reference everywhere.
bool Untouched(const ExactOptions& options, std::int32_t y) {
  return options.settledRows && options.changedRows && !options.changedRows[y] && options.settledRows[y];
}

// True when more than `limit` pixels of the sampled rows changed; unchanged
// stretches are passed over with the equal-run kernel, and the count stops
// at the limit.
bool SampledChangesAbove(const HalfPixels& input, const std::uint32_t* reference, std::int32_t width, std::int32_t rows,
                         std::int64_t limit, const ExactOptions& options) {
  std::int64_t changed = 0;
  for (std::int32_t y = kSampleEvery / 2; y < rows; y += kSampleEvery) {
    if (Untouched(options, y)) continue;
    const std::uint32_t* in = input.Row(y);
    const std::uint32_t* ref = reference + std::size_t(y) * std::size_t(width);
    for (std::int32_t x = 0; x < width; ++x) {
      if (ExactPixel(in[x]) == ref[x]) x += Kernels().exactEqualRun(in + x, ref + x, width - x);
      if (x < width && ++changed > limit) return true;
    }
  }
  return false;
}

// touchedRows is filled only when moves were found, so moved has to be tested first; otherwise
// flags from an earlier frame could be taken for this one's.
const std::uint32_t* PredictionRow(const ExactEncoder& encoder, const std::uint32_t* reference, bool moved,
                                   std::int32_t width, std::int32_t y) {
  const std::uint32_t* base = moved && encoder.touchedRows[y] ? encoder.prediction : reference;
  return base + std::size_t(y) * std::size_t(width);
}

std::int64_t CountAgainstPrediction(const ExactEncoder& encoder, const HalfPixels& input,
                                    const std::uint32_t* reference, bool moved, std::int32_t width, std::int32_t rows,
                                    const ExactOptions& options) {
  std::int64_t changed = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    if (!(moved && encoder.touchedRows[y]) && Untouched(options, y)) continue;
    const std::uint32_t* in = input.Row(y);
    const std::uint32_t* predicted = PredictionRow(encoder, reference, moved, width, y);
    for (std::int32_t x = 0; x < width; ++x) changed += ExactPixel(in[x]) != predicted[x];
  }
  return changed;
}

std::int32_t StoreHalf(const HalfPixels& input, std::int32_t width, std::int32_t rows, std::uint8_t* out) {
  out[0] = kExactTagStored;
  std::uint8_t* at = out + 1;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint32_t* in = input.Row(y);
    for (std::int32_t x = 0; x < width; ++x, at += 3) {
      at[0] = static_cast<std::uint8_t>(in[x]);
      at[1] = static_cast<std::uint8_t>(in[x] >> 8);
      at[2] = static_cast<std::uint8_t>(in[x] >> 16);
    }
  }
  return static_cast<std::int32_t>(at - out);
}

}  // namespace

namespace {

std::array<Block, 7> ExactEncoderBlocks(ExactEncoder& encoder, std::size_t pixels, std::size_t rows) {
  return {BlockOf(encoder.zstdMemory, ZSTD_estimateCCtxSize(kZstdLevel)),  // room at this level for any content
          BlockOf(encoder.content, encoder.contentCapacity),
          BlockOf(encoder.codes, pixels),
          BlockOf(encoder.colours, pixels * 3),
          BlockOf(encoder.prediction, pixels * 4),
          BlockOf(encoder.touchedRows, rows),
          BlockOf(encoder.moves, kMaxExactMoves * sizeof(ExactMove))};
}

}  // namespace

bool CreateExactEncoder(ExactEncoder& encoder, std::int32_t width, std::int32_t rows) {
  encoder = ExactEncoder{};
  const std::size_t pixels = std::size_t(width) * std::size_t(rows);
  encoder.contentCapacity = ExactContentBound(pixels);
  const auto blocks = ExactEncoderBlocks(encoder, pixels, std::size_t(rows));
  if (!AllocateBlocks(blocks)) return false;
  encoder.zstd = ZSTD_initStaticCCtx(encoder.zstdMemory, blocks[0].bytes);
  if (!encoder.zstd || !CreateMotionSearch(encoder.motion, width, rows)) {
    DestroyExactEncoder(encoder);
    return false;
  }
  return true;
}

void DestroyExactEncoder(ExactEncoder& encoder) {
  FreeBlocks(ExactEncoderBlocks(encoder, 0, 0));
  DestroyMotionSearch(encoder.motion);
  encoder = ExactEncoder{};
}

std::int32_t EncodeExact(ExactEncoder& encoder, const HalfPixels& input, std::uint32_t* reference, std::int32_t width,
                         std::int32_t rows, std::uint8_t* out, bool atLeastOneByte, const ExactOptions& options,
                         ExactStats* stats) {
  const std::size_t pixels = std::size_t(width) * std::size_t(rows);
  ExactOptions trusted = options;
  if (options.keyframe) {
    if (!options.resetDone) std::memset(reference, 0xFF, pixels * 4);
    trusted.changedRows = nullptr;  // nothing is settled against a reset reference
  }

  std::uint32_t moveCount = 0;
  encoder.motion.stripsMarked = false;
  if (options.farEndInStep && !options.keyframe &&
      SampledChangesAbove(input, reference, width, rows, std::int64_t(pixels) / (kSampleEvery * kMotionShare),
                          trusted)) {
    moveCount = FindMoves(encoder.motion, input, reference, width, rows, encoder.moves);
  }
  const bool moved = moveCount > 0;
  if (moved)
    PredictMovedRows(reference, encoder.prediction, width, rows, encoder.moves, moveCount, encoder.touchedRows);
  if (options.giveUpAbove >= 0 &&
      CountAgainstPrediction(encoder, input, reference, moved, width, rows, trusted) > options.giveUpAbove) {
    return -1;
  }

  const bool plainColours = !options.farEndInStep;
  std::uint8_t* at = PutVarint(encoder.content, plainColours ? kExactPlainColours : 0u);
  at = PutVarint(at, moveCount);
  for (std::uint32_t i = 0; i < moveCount; ++i) {
    const ExactMove& move = encoder.moves[i];
    at = PutVarint(at, static_cast<std::uint32_t>(move.x));
    at = PutVarint(at, static_cast<std::uint32_t>(move.y));
    at = PutVarint(at, static_cast<std::uint32_t>(move.width));
    at = PutVarint(at, static_cast<std::uint32_t>(move.height));
    at = PutVarint(at, ZigZag(move.dx));
    at = PutVarint(at, ZigZag(move.dy));
  }
  // Rows the caller vouches for need no look: their strips are marked
  // unchanged for the scan, which then passes over them.
  if (trusted.changedRows && trusted.settledRows) {
    const std::size_t strips = std::size_t((width + kExactStrip - 1) / kExactStrip);
    for (std::int32_t y = 0; y < rows; ++y) {
      std::uint8_t* row = encoder.motion.changedStrips + std::size_t(y) * strips;
      if (Untouched(trusted, y)) {
        std::memset(row, 0, strips);
      } else if (!encoder.motion.stripsMarked) {
        std::memset(row, 1, strips);
      }
    }
    encoder.motion.stripsMarked = true;
  }
  const ExactScanJob job{input.first,
                         input.step,
                         reference,
                         encoder.prediction,
                         moved ? encoder.touchedRows : nullptr,
                         encoder.motion.stripsMarked ? encoder.motion.changedStrips : nullptr,
                         width,
                         rows,
                         plainColours,
                         at,
                         encoder.codes,
                         encoder.colours};
  const ExactScanEnd scan = Kernels().scanExact(job);
  // The scan brought every row of the reference up to the input.
  if (options.settledRows) std::memset(options.settledRows, 1, std::size_t(rows));
  if (stats) *stats = ExactStats{moveCount, scan.literals, (scan.colours - encoder.colours) / 3};
  if (!moved && scan.literals == 0 && !options.keyframe) {
    if (!atLeastOneByte) return 0;
    out[0] = kExactTagPacked;
    return 1;
  }
  at = scan.runs;
  const auto codeBytes = static_cast<std::size_t>(scan.codes - encoder.codes);
  const auto colourBytes = static_cast<std::size_t>(scan.colours - encoder.colours);
  std::memcpy(at, encoder.codes, codeBytes);
  at += codeBytes;
  std::memcpy(at, encoder.colours, colourBytes);
  at += colourBytes;

  const std::size_t capacity = pixels * 4 - 1;
  const std::size_t packed =
      ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(encoder.zstd), out + 1, capacity, encoder.content,
                        static_cast<std::size_t>(at - encoder.content), kZstdLevel);
  if (ZSTD_isError(packed) || packed >= pixels * 3) return StoreHalf(input, width, rows, out);
  out[0] = options.keyframe ? kExactTagKeyframe : kExactTagPacked;
  return static_cast<std::int32_t>(packed + 1);
}

bool EnsureExactEncoder(EncoderHalf& half, std::int32_t width, std::int32_t rows) {
  return EnsureHalfWork<ExactEncoder, CreateExactEncoder, DestroyExactEncoder>(half.exact, width, rows);
}

ExactEncoder& HalfExactEncoder(EncoderHalf& half) { return *static_cast<ExactEncoder*>(half.exact.work); }

}  // namespace deskcodec
