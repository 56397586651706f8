#include "decoder/decode_exact.h"

#define ZSTD_STATIC_LINKING_ONLY  // contexts in memory of our own
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/codec_state.h"
#include "core/half_work.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

struct ParsedContent {
  bool plainColours = false;
  std::uint32_t moveCount = 0;
  const std::uint8_t* runs = nullptr;
  const std::uint8_t* codes = nullptr;
  const std::uint8_t* colours = nullptr;
};

// Checks the whole content before anything is written: the moves fit the
// half, the runs cover exactly its pixels, and the codes and colours are
// exactly as long as the runs and codes ask.
bool ParseContent(ExactDecoder& decoder, const std::uint8_t* content, std::size_t size, std::int32_t width,
                  std::int32_t rows, ParsedContent& parsed) {
  VarintReader reader(content, size);
  const std::uint32_t flags = reader.Next();
  if (flags > kExactPlainColours) return false;
  parsed.plainColours = (flags & kExactPlainColours) != 0;
  parsed.moveCount = reader.Next();
  if (!reader.ok() || parsed.moveCount > kMaxExactMoves) return false;
  for (std::uint32_t i = 0; i < parsed.moveCount; ++i) {
    ExactMove& move = decoder.moves[i];
    const std::uint32_t x = reader.Next(), y = reader.Next(), w = reader.Next(), h = reader.Next();
    const std::uint32_t dx = reader.Next(), dy = reader.Next();
    if (!reader.ok() || x > INT32_MAX || y > INT32_MAX || w > INT32_MAX || h > INT32_MAX) return false;
    move = ExactMove{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(w),
                     static_cast<std::int32_t>(h), UnZigZag(dx), UnZigZag(dy)};
    if (!MoveFitsHalf(move, width, rows)) return false;
  }
  parsed.runs = reader.position();
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(rows);
  std::uint64_t position = 0, literals = 0;
  for (;;) {
    position += reader.Next();
    if (!reader.ok() || position > pixels) return false;
    if (position == pixels) break;
    const std::uint32_t literal = reader.Next();
    if (!reader.ok() || literal == 0 || literal > pixels - position) return false;
    position += literal;
    literals += literal;
  }
  parsed.codes = reader.position();
  const std::uint8_t* end = content + size;
  if (std::uint64_t(end - parsed.codes) < literals) return false;
  std::uint64_t colours = 0;
  for (std::uint64_t i = 0; i < literals; ++i) colours += parsed.codes[i] == kCodeColour;
  parsed.colours = parsed.codes + literals;
  return std::uint64_t(end - parsed.colours) == colours * 3;
}

// Applies the runs to `picture`, which holds the prediction and becomes the
// new picture.
void ApplyRuns(const ParsedContent& parsed, std::uint32_t* picture, std::int32_t width, std::int32_t rows) {
  std::uint32_t cache[kColourCacheSlots];
  for (std::uint32_t& slot : cache) slot = kEmptyCacheSlot;
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(rows);
  VarintReader reader(parsed.runs, static_cast<std::size_t>(parsed.codes - parsed.runs));
  const std::uint8_t* codes = parsed.codes;
  const std::uint8_t* colours = parsed.colours;
  std::uint64_t position = 0;
  for (;;) {
    position += reader.Next();
    if (position >= pixels) break;
    std::uint32_t literal = reader.Next();
    auto y = static_cast<std::int32_t>(position / std::uint64_t(width));
    auto x = static_cast<std::int32_t>(position % std::uint64_t(width));
    position += literal;
    std::uint32_t* row = picture + std::size_t(y) * std::size_t(width);
    // The run a row at a time, so that no pixel tests for the row's end.
    while (literal > 0) {
      const std::int32_t end = x + static_cast<std::int32_t>(std::min<std::uint64_t>(literal, std::uint64_t(width - x)));
      literal -= static_cast<std::uint32_t>(end - x);
      const std::uint32_t* above = y > 0 ? row - width : nullptr;
      for (; x < end; ++x) {
        const std::uint8_t code = *codes++;
        if (code < kColourCacheSlots) {
          row[x] = cache[code];
        } else if (code == kCodeColour) {
          const std::uint32_t predicted = parsed.plainColours ? 0u : PredictColour(row, above, x);
          const std::uint32_t colour = ReadColourResidual(colours, predicted);
          colours += 3;
          cache[CacheSlot(colour)] = colour;
          row[x] = colour;
        } else {
          row[x] = ExactPixel(row[x]);
        }
      }
      if (x == width) {
        x = 0;
        ++y;
        row += width;
      }
    }
  }
}

bool DecodePacked(ExactDecoder& decoder, const std::uint8_t* frame, std::size_t frameBytes, bool keyframe,
                  std::uint32_t* output, std::uint32_t* reference, std::int32_t width, std::int32_t rows) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame, frameBytes);
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return false;
  if (declared == 0 || declared > decoder.contentCapacity) return false;
  if (ZSTD_findFrameCompressedSize(frame, frameBytes) != frameBytes) return false;
  const std::size_t size = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(decoder.zstd), decoder.content,
                                               static_cast<std::size_t>(declared), frame, frameBytes);
  if (ZSTD_isError(size) || size != declared) return false;
  ParsedContent parsed;
  if (!ParseContent(decoder, decoder.content, size, width, rows, parsed)) return false;

  const std::size_t pixels = std::size_t(width) * std::size_t(rows);
  if (keyframe) std::memset(reference, 0xFF, pixels * 4);
  if (parsed.moveCount == 0) {
    ApplyRuns(parsed, reference, width, rows);
    std::memcpy(output, reference, pixels * 4);
    return true;
  }
  PredictMovedRows(reference, output, width, rows, decoder.moves, parsed.moveCount, decoder.touchedRows);
  for (std::int32_t y = 0; y < rows; ++y) {
    if (!decoder.touchedRows[y]) {
      std::memcpy(output + std::size_t(y) * std::size_t(width), reference + std::size_t(y) * std::size_t(width),
                  std::size_t(width) * 4);
    }
  }
  ApplyRuns(parsed, output, width, rows);
  std::memcpy(reference, output, pixels * 4);
  return true;
}

bool DecodeStored(const std::uint8_t* bytes, std::size_t size, std::uint32_t* output, std::uint32_t* reference,
                  std::size_t pixels) {
  if (size != pixels * 3) return false;
  for (std::size_t i = 0; i < pixels; ++i, bytes += 3) {
    const std::uint32_t colour = kExactAlpha | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[0];
    output[i] = colour;
    reference[i] = colour;
  }
  return true;
}

}  // namespace

namespace {

std::array<Block, 4> ExactDecoderBlocks(ExactDecoder& decoder, std::size_t rows) {
  return {BlockOf(decoder.zstdMemory, ZSTD_estimateDCtxSize()), BlockOf(decoder.content, decoder.contentCapacity),
          BlockOf(decoder.moves, kMaxExactMoves * sizeof(ExactMove)), BlockOf(decoder.touchedRows, rows)};
}

}  // namespace

bool CreateExactDecoder(ExactDecoder& decoder, std::int32_t width, std::int32_t rows) {
  decoder = ExactDecoder{};
  decoder.contentCapacity = ExactContentBound(std::size_t(width) * std::size_t(rows));
  const auto blocks = ExactDecoderBlocks(decoder, std::size_t(rows));
  if (!AllocateBlocks(blocks)) return false;
  decoder.zstd = ZSTD_initStaticDCtx(decoder.zstdMemory, blocks[0].bytes);
  if (!decoder.zstd) {
    DestroyExactDecoder(decoder);
    return false;
  }
  return true;
}

void DestroyExactDecoder(ExactDecoder& decoder) {
  FreeBlocks(ExactDecoderBlocks(decoder, 0));
  decoder = ExactDecoder{};
}

bool DecodeExact(ExactDecoder& decoder, const std::uint8_t* payload, std::uint32_t length, std::uint32_t* output,
                 std::uint32_t* reference, std::int32_t width, std::int32_t rows) {
  const std::size_t pixels = std::size_t(width) * std::size_t(rows);
  if (length == 0 || (length == 1 && payload[0] == kExactTagPacked)) {
    std::memcpy(output, reference, pixels * 4);
    return true;
  }
  switch (payload[0]) {
    case kExactTagPacked:
    case kExactTagKeyframe:
      return DecodePacked(decoder, payload + 1, length - 1, payload[0] == kExactTagKeyframe, output, reference,
                          width, rows);
    case kExactTagStored:
      return DecodeStored(payload + 1, length - 1, output, reference, pixels);
    default:
      return false;
  }
}

bool EnsureExactDecoder(DecoderHalf& half, std::int32_t width, std::int32_t rows) {
  return EnsureHalfWork<ExactDecoder, CreateExactDecoder, DestroyExactDecoder>(half.exact, width, rows);
}

ExactDecoder& HalfExactDecoder(DecoderHalf& half) { return *static_cast<ExactDecoder*>(half.exact.work); }

}  // namespace deskcodec
