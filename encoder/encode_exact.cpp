#include "encoder/encode_exact.h"

#define ZSTD_STATIC_LINKING_ONLY  // contexts in memory of our own
#include <zstd.h>

#include <array>
#include <cstring>

#include "core/codec_state.h"
#include "core/half_work.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// Fast enough for every frame; higher levels packed these streams no smaller.
constexpr int kZstdLevel = 1;

// Rows sampled to judge whether a motion search may pay, and the share of
// changed pixels in them above which it runs.
constexpr std::int32_t kSampleEvery = 8;
constexpr std::int64_t kMotionShare = 64;
// An unchanged stretch this short inside a literal run is coded as "same as
// the prediction" instead of ending the run.
constexpr std::uint32_t kMergeGap = 3;

std::int64_t SampledChanges(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t width,
                            std::int32_t rows) {
  std::int64_t changed = 0;
  for (std::int32_t y = kSampleEvery / 2; y < rows; y += kSampleEvery) {
    const std::size_t start = std::size_t(y) * std::size_t(width);
    for (std::int32_t x = 0; x < width; ++x) changed += ExactPixel(input[start + x]) != reference[start + x];
  }
  return changed;
}

const std::uint32_t* PredictionRow(const ExactEncoder& encoder, const std::uint32_t* reference, bool moved,
                                   std::int32_t width, std::int32_t y) {
  const std::uint32_t* base = moved && encoder.touchedRows[y] ? encoder.prediction : reference;
  return base + std::size_t(y) * std::size_t(width);
}

std::int64_t CountAgainstPrediction(const ExactEncoder& encoder, const std::uint32_t* input,
                                    const std::uint32_t* reference, bool moved, std::int32_t width,
                                    std::int32_t rows) {
  std::int64_t changed = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint32_t* in = input + std::size_t(y) * std::size_t(width);
    const std::uint32_t* predicted = PredictionRow(encoder, reference, moved, width, y);
    for (std::int32_t x = 0; x < width; ++x) changed += ExactPixel(in[x]) != predicted[x];
  }
  return changed;
}

struct Scan {
  std::uint8_t* runs;
  std::uint8_t* codes;
  std::uint8_t* colours;
  std::int64_t literals;
};

// One pass over the half: the runs, codes and colours of every pixel that
// differs from the prediction, and the reference brought up to the input.
Scan ScanHalf(ExactEncoder& encoder, const std::uint32_t* input, std::uint32_t* reference, bool moved,
              bool plainColours, std::int32_t width, std::int32_t rows, std::uint8_t* runs) {
  std::uint32_t cache[kColourCacheSlots];
  for (std::uint32_t& slot : cache) slot = kEmptyCacheSlot;
  std::uint8_t* codes = encoder.codes;
  std::uint8_t* colours = encoder.colours;
  std::int64_t literals = 0;
  bool open = false;
  std::uint32_t literal = 0, gap = 0, skip = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint32_t* in = input + std::size_t(y) * std::size_t(width);
    const std::uint32_t* above = y > 0 ? in - width : nullptr;
    std::uint32_t* ref = reference + std::size_t(y) * std::size_t(width);
    const bool rowMoved = moved && encoder.touchedRows[y];
    const std::uint32_t* predicted = rowMoved ? encoder.prediction + std::size_t(y) * std::size_t(width) : ref;
    for (std::int32_t x = 0; x < width; ++x) {
      // Most calls inside busy content would stop at their first pixel:
      // test it here and skip the call.
      const std::int32_t same =
          ExactPixel(in[x]) != predicted[x] ? 0 : ExactEqualRun(in + x, predicted + x, width - x);
      (open ? gap : skip) += static_cast<std::uint32_t>(same);
      x += same;
      if (x == width) break;
      const std::uint32_t value = ExactPixel(in[x]);
      if (!open) {
        runs = PutVarint(runs, skip);
        open = true;
      } else if (gap > kMergeGap) {
        runs = PutVarint(runs, literal);
        runs = PutVarint(runs, gap);
        literals += literal;
        literal = 0;
      } else if (gap > 0) {
        std::memset(codes, kCodeSamePrediction, gap);
        codes += gap;
        literal += gap;
      }
      gap = 0;
      ++literal;
      const int slot = CacheSlot(value);
      if (cache[slot] == value) {
        *codes++ = static_cast<std::uint8_t>(slot);
      } else {
        *codes++ = kCodeColour;
        WriteColourResidual(value, plainColours ? 0u : PredictColour(in, above, x), colours);
        colours += 3;
        cache[slot] = value;
      }
      if (!rowMoved) ref[x] = value;
    }
    if (rowMoved) {
      for (std::int32_t x = 0; x < width; ++x) ref[x] = ExactPixel(in[x]);
    }
  }
  if (open) {
    runs = PutVarint(runs, literal);
    runs = PutVarint(runs, gap);
    literals += literal;
  } else {
    runs = PutVarint(runs, skip);  // moves alone explain the change
  }
  return Scan{runs, codes, colours, literals};
}

std::int32_t StoreHalf(const std::uint32_t* input, std::size_t pixels, std::uint8_t* out) {
  out[0] = kExactTagStored;
  std::uint8_t* at = out + 1;
  for (std::size_t i = 0; i < pixels; ++i, at += 3) {
    at[0] = static_cast<std::uint8_t>(input[i]);
    at[1] = static_cast<std::uint8_t>(input[i] >> 8);
    at[2] = static_cast<std::uint8_t>(input[i] >> 16);
  }
  return static_cast<std::int32_t>(1 + pixels * 3);
}

}  // namespace

std::int32_t ExactEqualRun(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t count) {
  // Eight pixels at a time as 64-bit pairs, then one by one to the first difference.
  constexpr std::uint64_t kAlphaPair = std::uint64_t{kExactAlpha} << 32 | kExactAlpha;
  std::int32_t done = 0;
  for (; done + 8 <= count; done += 8) {
    std::uint64_t a[4], b[4];
    std::memcpy(a, input + done, sizeof a);
    std::memcpy(b, reference + done, sizeof b);
    if (((a[0] | kAlphaPair) ^ b[0]) | ((a[1] | kAlphaPair) ^ b[1]) | ((a[2] | kAlphaPair) ^ b[2]) |
        ((a[3] | kAlphaPair) ^ b[3])) {
      break;
    }
  }
  while (done < count && ExactPixel(input[done]) == reference[done]) ++done;
  return done;
}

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

std::int32_t EncodeExact(ExactEncoder& encoder, const std::uint32_t* input, std::uint32_t* reference,
                         std::int32_t width, std::int32_t rows, std::uint8_t* out, bool atLeastOneByte,
                         const ExactOptions& options, ExactStats* stats) {
  const std::size_t pixels = std::size_t(width) * std::size_t(rows);
  if (options.keyframe) std::memset(reference, 0xFF, pixels * 4);

  std::uint32_t moveCount = 0;
  if (options.farEndInStep && !options.keyframe &&
      SampledChanges(input, reference, width, rows) * kSampleEvery * kMotionShare > std::int64_t(pixels)) {
    moveCount = FindMoves(encoder.motion, input, reference, width, rows, encoder.moves);
  }
  const bool moved = moveCount > 0;
  if (moved) PredictMovedRows(reference, encoder.prediction, width, rows, encoder.moves, moveCount, encoder.touchedRows);
  if (options.giveUpAbove >= 0 &&
      CountAgainstPrediction(encoder, input, reference, moved, width, rows) > options.giveUpAbove) {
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
  const Scan scan = ScanHalf(encoder, input, reference, moved, plainColours, width, rows, at);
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
  const std::size_t packed = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(encoder.zstd), out + 1, capacity,
                                               encoder.content, static_cast<std::size_t>(at - encoder.content),
                                               kZstdLevel);
  if (ZSTD_isError(packed) || packed >= pixels * 3) return StoreHalf(input, pixels, out);
  out[0] = options.keyframe ? kExactTagKeyframe : kExactTagPacked;
  return static_cast<std::int32_t>(packed + 1);
}

bool EnsureExactEncoder(EncoderHalf& half, std::int32_t width, std::int32_t rows) {
  return EnsureHalfWork<ExactEncoder, CreateExactEncoder, DestroyExactEncoder>(half.exact, width, rows);
}

ExactEncoder& HalfExactEncoder(EncoderHalf& half) { return *static_cast<ExactEncoder*>(half.exact.work); }

}  // namespace deskcodec
