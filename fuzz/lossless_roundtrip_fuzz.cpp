// Lossless coding round trips on screen-like pictures: a picture of glyphs
// in few colours, then frames that scroll it (a region or the whole half, by
// any vector), drag a block of it elsewhere and add noise, as the input
// bytes say. Every frame is coded against the sender's reference and
// decoded against the receiver's, and must come back exactly, with the two
// references equal; now and then a frame is a keyframe or is coded without
// moves and predicted colours (as after a JPEG half). Each payload is also
// decoded by exact_model.h, written from FORMAT.md alone, which must agree.
//
// Encoders and decoders are made once per size and reused; the search's
// memory of fruitless frames is cleared at the start of each run, so that a
// run codes the same whatever ran before it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "decoder/decode_exact.h"
#include "encoder/encode_exact.h"
#include "fuzz/exact_model.h"

namespace {

using Words = std::vector<std::uint32_t>;

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr int kWidths[] = {7, 33, 64, 100, 160};
constexpr int kRows[] = {3, 8, 17, 40};

struct Coders {
  deskcodec::ExactEncoder encoder;
  deskcodec::ExactDecoder decoder;
};

Coders& CodersFor(int width, int rows) {
  // Kept for the process (never destroyed, so still reachable at exit).
  static auto* made = new std::map<std::pair<int, int>, Coders>;
  auto [at, added] = made->try_emplace(std::pair{width, rows});
  if (added) {
    Require(deskcodec::CreateExactEncoder(at->second.encoder, width, rows));
    Require(deskcodec::CreateExactDecoder(at->second.decoder, width, rows));
  }
  return at->second;
}

// Glyph-like cells of 4 x 6 pixels in a few colours on a background.
Words Picture(FuzzedDataProvider& in, int width, int rows) {
  const std::uint32_t palette[] = {0x00202020u, 0x00E0E0E0u, 0x003070C0u, 0x00C03030u, 0x0030A040u};
  const std::uint32_t background = palette[in.ConsumeIntegralInRange(0, 4)];
  Words picture(std::size_t(width) * std::size_t(rows), background);
  for (int cy = 0; cy < rows; cy += 6) {
    for (int cx = 0; cx < width; cx += 4) {
      const std::uint8_t glyph = in.ConsumeIntegral<std::uint8_t>();
      const std::uint32_t ink = palette[glyph % 5];
      for (int y = cy; y < std::min(rows, cy + 5); ++y) {
        for (int x = cx; x < std::min(width, cx + 3); ++x) {
          if ((glyph >> ((x - cx) + 3 * ((y - cy) % 2))) & 1) picture[std::size_t(y) * width + x] = ink;
        }
      }
    }
  }
  return picture;
}

// Copies the rectangle at (sx, sy) of `from` to (x, y) of `to`, clipped.
void CopyBlock(const Words& from, Words& to, int width, int rows, int sx, int sy, int x, int y, int w, int h) {
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const int fx = sx + i, fy = sy + j, tx = x + i, ty = y + j;
      if (fx < 0 || fy < 0 || fx >= width || fy >= rows || tx < 0 || ty < 0 || tx >= width || ty >= rows) continue;
      to[std::size_t(ty) * width + tx] = from[std::size_t(fy) * width + fx];
    }
  }
}

Words NextFrame(FuzzedDataProvider& in, const Words& previous, int width, int rows) {
  Words next = previous;
  if (in.ConsumeBool()) {
    // A scroll of a band of rows (or all of them) by a vector, new content where it uncovers.
    const int top = in.ConsumeIntegralInRange(0, rows - 1), bottom = in.ConsumeIntegralInRange(top + 1, rows);
    const int dx = in.ConsumeIntegralInRange(-4, 4), dy = in.ConsumeIntegralInRange(-rows / 2, rows / 2);
    const Words fresh = Picture(in, width, rows);
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < width; ++x) {
        const int sx = x + dx, sy = y + dy;
        const bool inside = sx >= 0 && sx < width && sy >= top && sy < bottom;
        next[std::size_t(y) * width + x] = inside ? previous[std::size_t(sy) * width + sx] : fresh[std::size_t(y) * width + x];
      }
    }
  }
  if (in.ConsumeBool()) {
    // A dragged block.
    const int w = in.ConsumeIntegralInRange(1, width), h = in.ConsumeIntegralInRange(1, rows);
    CopyBlock(previous, next, width, rows, in.ConsumeIntegralInRange(0, width - 1), in.ConsumeIntegralInRange(0, rows - 1),
              in.ConsumeIntegralInRange(-w / 2, width - 1), in.ConsumeIntegralInRange(-h / 2, rows - 1), w, h);
  }
  // Noise: a few pixels, or a noisy band (a video).
  const int noisy = in.ConsumeIntegralInRange(0, 3) == 0 ? int(next.size()) / 3 : in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < noisy; ++i) {
    const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, next.size() - 1);
    next[at] = in.ConsumeIntegral<std::uint32_t>();
  }
  return next;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int width = kWidths[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kWidths) - 1)];
  const int rows = kRows[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kRows) - 1)];
  const bool wholeFrame = in.ConsumeBool();
  Coders& coders = CodersFor(width, rows);
  coders.encoder.motion.fruitlessSearches = 0;
  coders.encoder.motion.framesToSkip = 0;
  const std::size_t n = std::size_t(width) * std::size_t(rows);

  Words sent(n, 0xFFFFFFFFu), kept(n, 0xFFFFFFFFu), shown(n), modelKept(n, 0xFFFFFFFFu);
  std::vector<std::uint8_t> payload(n * 4);
  Words picture = Picture(in, width, rows);
  const int frames = in.ConsumeIntegralInRange(2, 5);
  for (int f = 0; f < frames; ++f) {
    if (f > 0) picture = NextFrame(in, picture, width, rows);
    deskcodec::ExactOptions options;
    options.keyframe = in.ConsumeIntegralInRange(0, 7) == 0;
    options.farEndInStep = in.ConsumeIntegralInRange(0, 7) != 0;
    const std::int32_t bytes = deskcodec::EncodeExact(coders.encoder, picture.data(), sent.data(), width, rows,
                                                      payload.data(), wholeFrame, options);
    Require(bytes >= 0 && std::size_t(bytes) <= n * 4);
    Require(deskcodec::DecodeExact(coders.decoder, payload.data(), std::uint32_t(bytes), shown.data(), kept.data(),
                                   width, rows));
    for (std::size_t i = 0; i < n; ++i) Require(shown[i] == deskcodec::ExactPixel(picture[i]));
    Require(kept == sent);
    const auto modelled = exact_model::Decode(payload.data(), std::size_t(bytes), modelKept, width, rows);
    Require(modelled && *modelled == shown);
    modelKept = *modelled;
  }
  return 0;
}
