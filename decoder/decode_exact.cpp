#include "decoder/decode_exact.h"

#define ZSTD_STATIC_LINKING_ONLY  // contexts in memory of our own
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/codec_state.h"
#include "core/half_work.h"
#include "dsp/kernels.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// Where the sections of checked content begin. The pointers lead into the decoder's content
// buffer, so they hold only until the next payload is unpacked there.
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
    move = ExactMove{static_cast<std::int32_t>(x),
                     static_cast<std::int32_t>(y),
                     static_cast<std::int32_t>(w),
                     static_cast<std::int32_t>(h),
                     UnZigZag(dx),
                     UnZigZag(dy)};
    if (!MoveFitsHalf(move, width, rows)) return false;
  }
  if (!ExactWithinWriteBudget(decoder.moves, parsed.moveCount, std::uint64_t(width) * std::uint64_t(rows)))
    return false;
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

void CopyRows(const ExactOutput& output, const std::uint32_t* reference, std::int32_t width, std::int32_t rows) {
  for (std::int32_t y = 0; y < rows; ++y) {
    std::memcpy(output.Row(y), reference + std::size_t(y) * std::size_t(width), std::size_t(width) * 4);
  }
}

// A mixed packet's regions into the reference, and into the output too when
// it shows the reference already (else the caller copies them with it).
void DrawUnitRegions(const UnitRegions& regions, const ExactOutput& output, bool copied, std::uint32_t* reference,
                     std::int32_t width, std::int32_t rows) {
  if (!regions.overlay) return;
  DrawRegions(*regions.overlay, reference, width, regions.frameHeight, regions.firstRow, rows);
  if (!copied) DrawRegions(*regions.overlay, output.first, output.step, regions.frameHeight, regions.firstRow, rows);
}

bool DecodePacked(ExactDecoder& decoder, const std::uint8_t* frame, std::size_t frameBytes, bool keyframe,
                  const ExactOutput& output, std::uint32_t* reference, std::int32_t width, std::int32_t rows,
                  const UnitRegions& regions) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame, frameBytes);
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return false;
  if (declared == 0 || declared > decoder.contentCapacity) return false;
  if (ZSTD_findFrameCompressedSize(frame, frameBytes) != frameBytes) return false;
  const std::size_t size = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(decoder.zstd), decoder.content,
                                               static_cast<std::size_t>(declared), frame, frameBytes);
  if (ZSTD_isError(size) || size != declared) return false;
  ParsedContent parsed;
  if (!ParseContent(decoder, decoder.content, size, width, rows, parsed)) return false;

  // The output starts as the prediction's base: the reference (reset for a
  // keyframe), copied unless the output already shows it.
  const std::size_t pixels = std::size_t(width) * std::size_t(rows);
  if (keyframe) std::memset(reference, 0xFF, pixels * 4);
  const bool copy = keyframe || !output.showsReference;
  DrawUnitRegions(regions, output, copy, reference, width, rows);
  if (copy) CopyRows(output, reference, width, rows);
  // The moves in order, each from the reference as it was; then the moved
  // rectangles' new pixels go to the reference too.
  for (std::uint32_t i = 0; i < parsed.moveCount; ++i) {
    const ExactMove& move = decoder.moves[i];
    for (std::int32_t y = move.y; y < move.y + move.height; ++y) {
      std::memcpy(output.Row(y) + move.x,
                  reference + std::size_t(y + move.dy) * std::size_t(width) + std::size_t(move.x + move.dx),
                  std::size_t(move.width) * 4);
    }
  }
  for (std::uint32_t i = 0; i < parsed.moveCount; ++i) {
    const ExactMove& move = decoder.moves[i];
    for (std::int32_t y = move.y; y < move.y + move.height; ++y) {
      std::memcpy(reference + std::size_t(y) * std::size_t(width) + std::size_t(move.x), output.Row(y) + move.x,
                  std::size_t(move.width) * 4);
    }
  }
  Kernels().applyExactRuns(ExactApplyJob{parsed.runs, parsed.codes, parsed.colours, parsed.plainColours, output.first,
                                         output.step, reference, width, rows});
  return true;
}

bool DecodeStored(const std::uint8_t* bytes, std::size_t size, const ExactOutput& output, std::uint32_t* reference,
                  std::int32_t width, std::int32_t rows) {
  if (size != std::size_t(width) * std::size_t(rows) * 3) return false;
  for (std::int32_t y = 0; y < rows; ++y) {
    std::uint32_t* row = output.Row(y);
    std::uint32_t* ref = reference + std::size_t(y) * std::size_t(width);
    for (std::int32_t x = 0; x < width; ++x, bytes += 3) {
      const std::uint32_t colour =
          kExactAlpha | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[0];
      row[x] = colour;
      ref[x] = colour;
    }
  }
  return true;
}

}  // namespace

namespace {

std::array<Block, 3> ExactDecoderBlocks(ExactDecoder& decoder) {
  return {BlockOf(decoder.zstdMemory, ZSTD_estimateDCtxSize()), BlockOf(decoder.content, decoder.contentCapacity),
          BlockOf(decoder.moves, kMaxExactMoves * sizeof(ExactMove))};
}

}  // namespace

bool CreateExactDecoder(ExactDecoder& decoder, std::int32_t width, std::int32_t rows) {
  decoder = ExactDecoder{};
  decoder.contentCapacity = ExactContentBound(std::size_t(width) * std::size_t(rows));
  const auto blocks = ExactDecoderBlocks(decoder);
  if (!AllocateBlocks(blocks)) return false;
  decoder.zstd = ZSTD_initStaticDCtx(decoder.zstdMemory, blocks[0].bytes);
  if (!decoder.zstd) {
    DestroyExactDecoder(decoder);
    return false;
  }
  return true;
}

void DestroyExactDecoder(ExactDecoder& decoder) {
  FreeBlocks(ExactDecoderBlocks(decoder));
  decoder = ExactDecoder{};
}

bool DecodeExact(ExactDecoder& decoder, const std::uint8_t* payload, std::uint32_t length, const ExactOutput& output,
                 std::uint32_t* reference, std::int32_t width, std::int32_t rows, const UnitRegions& regions) {
  if (length == 0 || (length == 1 && payload[0] == kExactTagPacked)) {
    DrawUnitRegions(regions, output, !output.showsReference, reference, width, rows);
    if (!output.showsReference) CopyRows(output, reference, width, rows);
    return true;
  }
  switch (payload[0]) {
    case kExactTagPacked:
    case kExactTagKeyframe:
      return DecodePacked(decoder, payload + 1, length - 1, payload[0] == kExactTagKeyframe, output, reference, width,
                          rows, regions);
    case kExactTagStored:
      return DecodeStored(payload + 1, length - 1, output, reference, width, rows);
    default:
      return false;
  }
}

bool EnsureExactDecoder(DecoderHalf& half, std::int32_t width, std::int32_t rows) {
  return EnsureHalfWork<ExactDecoder, CreateExactDecoder, DestroyExactDecoder>(half.exact, width, rows);
}

ExactDecoder& HalfExactDecoder(DecoderHalf& half) { return *static_cast<ExactDecoder*>(half.exact.work); }

}  // namespace deskcodec
