#include "format/exact_payload.h"

#include <zstd.h>

#include <cstring>

namespace deskcodec {

bool MoveFitsHalf(const ExactMove& move, std::int32_t width, std::int32_t rows) {
  if (move.width < 1 || move.height < 1 || move.x < 0 || move.y < 0) return false;
  // Subtracting from the half's size avoids overflow in x + width: at width 100 and x 90, a move
  // 20 wide fails against the 10 left.
  if (move.width > width - move.x || move.height > rows - move.y) return false;
  // 64-bit sums: dx and dy may be anything a varint holds.
  const std::int64_t sourceX = std::int64_t{move.x} + move.dx;
  const std::int64_t sourceY = std::int64_t{move.y} + move.dy;
  return sourceX >= 0 && sourceY >= 0 && sourceX + move.width <= width && sourceY + move.height <= rows;
}

std::uint64_t ExactPixelsWritten(const ExactMove* moves, std::uint32_t moveCount, std::uint64_t pixels) {
  std::uint64_t written = pixels;
  for (std::uint32_t i = 0; i < moveCount; ++i) {
    written += std::uint64_t(std::uint32_t(moves[i].width)) * std::uint64_t(std::uint32_t(moves[i].height));
  }
  return written;
}

bool ExactWithinWriteBudget(const ExactMove* moves, std::uint32_t moveCount, std::uint64_t pixels) {
  return ExactPixelsWritten(moves, moveCount, pixels) <= kExactWriteBudget * pixels;
}

std::uint32_t ExactMoveCount(const std::uint8_t* frame, std::size_t size) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (!context) return 0;
  // A hostile header must not make the window buffer any larger than a half needs.
  ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 26);
  // Room for a one-byte flags varint and the longest count varint.
  std::uint8_t start[1 + kMaxVarintBytes];
  ZSTD_inBuffer in{frame, size, 0};
  ZSTD_outBuffer out{start, sizeof start, 0};
  while (out.pos < out.size) {
    const std::size_t before = in.pos + out.pos;
    const std::size_t result = ZSTD_decompressStream(context, &out, &in);
    // Stops on an error, the frame's end or a step without progress, as with cut-off input; the
    // reader then judges whatever bytes came out.
    if (ZSTD_isError(result) || result == 0 || in.pos + out.pos == before) break;
  }
  ZSTD_freeDCtx(context);
  VarintReader reader(start, out.pos);
  const std::uint32_t flags = reader.Next();
  const std::uint32_t count = reader.Next();
  if (flags > kExactPlainColours) return 0;
  // A result of 0 can also mean a valid frame without moves.
  return reader.ok() && count <= kMaxExactMoves ? count : 0;
}

void PredictMovedRows(const std::uint32_t* reference, std::uint32_t* prediction, std::int32_t width, std::int32_t rows,
                      const ExactMove* moves, std::uint32_t moveCount, std::uint8_t* touched) {
  const auto stride = static_cast<std::size_t>(width);
  std::memset(touched, 0, static_cast<std::size_t>(rows));
  for (std::uint32_t i = 0; i < moveCount; ++i) {
    std::memset(touched + moves[i].y, 1, static_cast<std::size_t>(moves[i].height));
  }
  for (std::int32_t y = 0; y < rows; ++y) {
    if (touched[y]) std::memcpy(prediction + y * stride, reference + y * stride, stride * 4);
  }
  for (std::uint32_t i = 0; i < moveCount; ++i) {
    const ExactMove& move = moves[i];
    const auto bytes = static_cast<std::size_t>(move.width) * 4;
    for (std::int32_t y = move.y; y < move.y + move.height; ++y) {
      std::memcpy(
          prediction + y * stride + static_cast<std::size_t>(move.x),
          reference + static_cast<std::size_t>(y + move.dy) * stride + static_cast<std::size_t>(move.x + move.dx),
          bytes);
    }
  }
}

}  // namespace deskcodec
