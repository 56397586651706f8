// Exact payloads built from their parts, so that nearly every run reaches
// the content rules: zstd frames that are real or hand-made with lying
// content sizes, cut or followed by a byte; flags; moves in range, just out
// of it and past the decode-cost budget; runs that add up to the half or
// miss it by one, with zero literal runs, zero skips between runs and a
// missing final skip; cache, FE and colour codes, a code or colour byte too
// few or too many; varints written longer than they need; every tag.
//
// Each run decodes one or two such packets (split or whole-frame) on two
// decoders made through the C interface, one writing bottom-up packed rows
// (the codec's own layout), one top-down rows with padding, both first given
// the same stored picture. Oracles: the two must agree on every status and
// pixel, and exact_model.h, written from FORMAT.md alone, must predict both.
//
// Decoders and the zstd context are made once per geometry and reused: the
// stored picture at the start of a run sets every pixel and reference word.
#include <fuzzer/FuzzedDataProvider.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "fuzz/exact_model.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using exact_model::Words;

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr int kWidths[] = {1, 2, 3, 5, 8, 16, 33, 64};
constexpr int kRows[] = {1, 2, 3, 4, 7, 12, 20};

void PutVarint(Bytes& out, std::uint32_t value, bool padded) {
  while (value >= 0x80) {
    out.push_back(std::uint8_t(value | 0x80));
    value >>= 7;
  }
  if (padded && out.size() < 4) {  // one more byte than needed: 80 .. 00 style
    out.push_back(std::uint8_t(value | 0x80));
    out.push_back(0);
    return;
  }
  out.push_back(std::uint8_t(value));
}

std::uint32_t ZigZag(std::int32_t v) { return (std::uint32_t(v) << 1) ^ std::uint32_t(v >> 31); }

ZSTD_CCtx* Compressor() {
  static ZSTD_CCtx* context = ZSTD_createCCtx();
  return context;
}

// A zstd frame of `content` in one of several shapes, lying or not.
Bytes Frame(FuzzedDataProvider& in, const Bytes& content) {
  Bytes frame;
  const int shape = in.ConsumeIntegralInRange(0, 9);
  if (shape <= 4) {
    // Real compression, with or without the content size.
    ZSTD_CCtx* context = Compressor();
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, shape == 4 ? 0 : 1);
    frame.resize(ZSTD_compressBound(content.size()));
    const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    Require(!ZSTD_isError(size));
    frame.resize(size);
  } else {
    // By hand: one segment, a 4-byte content size that may lie, raw blocks.
    std::int64_t declared = std::int64_t(content.size());
    if (shape == 6) declared += in.ConsumeBool() ? 1 : -1;
    if (shape == 7) declared = in.ConsumeIntegral<std::uint32_t>();
    if (declared < 0) declared = 0;
    frame = {0x28, 0xB5, 0x2F, 0xFD, 0xA0};  // magic, single segment, 4-byte size
    for (int i = 0; i < 4; ++i) frame.push_back(std::uint8_t(std::uint64_t(declared) >> (8 * i)));
    std::size_t at = 0;
    do {
      const std::size_t block = std::min<std::size_t>(content.size() - at, 1000);
      const bool last = at + block == content.size();
      const std::uint32_t header = std::uint32_t(block) << 3 | (last ? 1u : 0u);
      for (int i = 0; i < 3; ++i) frame.push_back(std::uint8_t(header >> (8 * i)));
      frame.insert(frame.end(), content.begin() + std::ptrdiff_t(at), content.begin() + std::ptrdiff_t(at + block));
      at += block;
    } while (at < content.size());
  }
  const int damage = in.ConsumeIntegralInRange(0, 15);
  if (damage == 0 && !frame.empty()) frame.pop_back();
  if (damage == 1) frame.push_back(in.ConsumeIntegral<std::uint8_t>());
  return frame;
}

// The content of a packed payload for a half of width x rows.
Bytes Content(FuzzedDataProvider& in, int width, int rows) {
  const std::uint32_t n = std::uint32_t(width) * std::uint32_t(rows);
  const bool padded = in.ConsumeIntegralInRange(0, 7) == 0;
  Bytes out;
  const int flagChoice = in.ConsumeIntegralInRange(0, 15);
  PutVarint(out, flagChoice < 8 ? 0u : flagChoice < 15 ? 1u : in.ConsumeIntegral<std::uint32_t>(), padded);

  // Moves: a few, mostly in range; a budget bomb of whole-half copies; or a count past the limit.
  const int moveChoice = in.ConsumeIntegralInRange(0, 15);
  if (moveChoice == 15) {
    PutVarint(out, 4097, false);
  } else if (moveChoice == 14) {
    const std::uint32_t count = in.ConsumeIntegralInRange(6u, 8u);
    PutVarint(out, count, false);
    for (std::uint32_t i = 0; i < count; ++i) {
      for (std::uint32_t v : {0u, 0u, std::uint32_t(width), std::uint32_t(rows), 0u, 0u}) PutVarint(out, v, false);
    }
  } else {
    const std::uint32_t count = moveChoice < 6 ? 0 : in.ConsumeIntegralInRange(1u, 6u);
    PutVarint(out, count, padded);
    for (std::uint32_t i = 0; i < count; ++i) {
      const int w = in.ConsumeIntegralInRange(0, width + 1), h = in.ConsumeIntegralInRange(0, rows + 1);
      const int x = in.ConsumeIntegralInRange(0, width), y = in.ConsumeIntegralInRange(0, rows);
      const int dx = in.ConsumeIntegralInRange(-width - 1, width + 1);
      const int dy = in.ConsumeIntegralInRange(-rows - 1, rows + 1);
      for (std::uint32_t v : {std::uint32_t(x), std::uint32_t(y), std::uint32_t(w), std::uint32_t(h), ZigZag(dx),
                              ZigZag(dy)}) {
        PutVarint(out, v, padded);
      }
    }
  }

  // Runs adding up to n, or one off; now and then a zero literal run, a zero
  // skip between two literal runs, or no final skip.
  const int total = int(n) + (in.ConsumeIntegralInRange(0, 11) == 0 ? (in.ConsumeBool() ? 1 : -1) : 0);
  const bool zeroLiteral = in.ConsumeIntegralInRange(0, 15) == 0;
  const bool finalSkip = in.ConsumeIntegralInRange(0, 15) != 0;
  int position = 0, literals = 0;
  while (true) {
    const int skip = in.ConsumeIntegralInRange(0, std::max(0, total - position));
    PutVarint(out, std::uint32_t(skip), padded);
    position += skip;
    if (position >= total || in.remaining_bytes() == 0) break;
    int literal = in.ConsumeIntegralInRange(1, total - position);
    if (zeroLiteral && in.ConsumeBool()) literal = 0;
    PutVarint(out, std::uint32_t(literal), padded);
    position += literal;
    literals += literal;
    if (position >= total) {
      if (finalSkip) PutVarint(out, 0, false);
      break;
    }
  }

  // Codes and colours, now and then one short or one over.
  const int codeCount = literals + (in.ConsumeIntegralInRange(0, 15) == 0 ? (in.ConsumeBool() ? 1 : -1) : 0);
  int colourCodes = 0;
  for (int i = 0; i < codeCount; ++i) {
    const int kind = in.ConsumeIntegralInRange(0, 3);
    const std::uint8_t code = kind == 0 ? std::uint8_t(0xFF) : kind == 1 ? std::uint8_t(0xFE) : in.ConsumeIntegral<std::uint8_t>();
    out.push_back(code);
    colourCodes += code == 0xFF;
  }
  const int colourBytes = 3 * colourCodes + (in.ConsumeIntegralInRange(0, 15) == 0 ? (in.ConsumeBool() ? 1 : -1) : 0);
  for (int i = 0; i < colourBytes; ++i) out.push_back(in.ConsumeIntegral<std::uint8_t>());
  if (in.ConsumeIntegralInRange(0, 31) == 0) out.push_back(0);
  return out;
}

// A payload for a half of width x rows, of any form.
Bytes Payload(FuzzedDataProvider& in, int width, int rows, bool wholeFrame) {
  const std::size_t n = std::size_t(width) * std::size_t(rows);
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
      return {};
    case 1:
      return {0x58};
    case 2: {
      Bytes stored = {0x59};
      const std::size_t bytes = 3 * n + (in.ConsumeIntegralInRange(0, 3) == 0 ? (in.ConsumeBool() ? 1 : std::size_t(-1)) : 0);
      for (std::size_t i = 0; i < bytes; ++i) stored.push_back(in.ConsumeIntegral<std::uint8_t>());
      return stored;
    }
    case 3:
      // Any bytes behind an exact tag (in split packets any bytes at all).
      if (!wholeFrame) return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 64));
      [[fallthrough]];
    default: {
      const int tagChoice = in.ConsumeIntegralInRange(0, 15);
      const std::uint8_t tag = tagChoice < 10 ? 0x58 : tagChoice < 15 ? 0x5A : 0x5B;
      Bytes payload = {tag};
      const Bytes frame = Frame(in, Content(in, width, rows));
      payload.insert(payload.end(), frame.begin(), frame.end());
      return payload;
    }
  }
}

struct Geometry {
  int width, rows;
  bool wholeFrame;
  bool operator<(const Geometry& o) const {
    return std::tie(width, rows, wholeFrame) < std::tie(o.width, o.rows, o.wholeFrame);
  }
};

// A decoder and the frame it writes, in one layout.
struct View {
  deskcodec_decoder* decoder = nullptr;
  Bytes frame;
  std::ptrdiff_t stride = 0;
  std::size_t topRowOffset = 0;
  int width = 0, height = 0;

  View(int w, int h, bool wholeFrame, bool bottomUp) : width(w), height(h) {
    const deskcodec_decoder_config config{w, h, wholeFrame ? DESKCODEC_WHOLE_FRAME : 0u, 0};
    Require(deskcodec_decoder_create(&config, &decoder) == DESKCODEC_OK);
    const std::size_t rowBytes = std::size_t(w) * 4 + (bottomUp ? 0 : 12);
    frame.assign(rowBytes * std::size_t(h), 0);
    stride = bottomUp ? -std::ptrdiff_t(rowBytes) : std::ptrdiff_t(rowBytes);
    topRowOffset = bottomUp ? rowBytes * std::size_t(h - 1) : 0;
  }
  deskcodec_status Decode(const Bytes& packet) {
    return deskcodec_decode(decoder, packet.data(), packet.size(), frame.data() + topRowOffset, stride);
  }
  // The picture in memory order (bottom row first), as words.
  Words Picture() const {
    Words words(std::size_t(width) * std::size_t(height));
    for (int row = 0; row < height; ++row) {
      const std::uint8_t* bytes = frame.data() + topRowOffset + (height - 1 - row) * stride;
      std::memcpy(&words[std::size_t(row) * std::size_t(width)], bytes, std::size_t(width) * 4);
    }
    return words;
  }
};

struct Pair {
  std::unique_ptr<View> packed, padded;
};

Pair& Decoders(const Geometry& g) {
  // Kept for the process (never destroyed, so still reachable at exit).
  static auto* made = new std::map<Geometry, Pair>;
  Pair& pair = (*made)[g];
  if (!pair.packed) {
    const int height = g.wholeFrame ? g.rows : 2 * g.rows;
    pair.packed = std::make_unique<View>(g.width, height, g.wholeFrame, true);
    pair.padded = std::make_unique<View>(g.width, height, g.wholeFrame, false);
  }
  return pair;
}

Bytes SplitPacket(const Bytes& first, const Bytes& second) {
  Bytes packet(16, 0);
  const std::uint32_t fields[4] = {std::uint32_t(first.size()), 2, std::uint32_t(second.size()), 2};
  for (int f = 0; f < 4; ++f) {
    for (int i = 0; i < 4; ++i) packet[std::size_t(4 * f + i)] = std::uint8_t(fields[f] >> (8 * i));
  }
  packet.insert(packet.end(), first.begin(), first.end());
  packet.insert(packet.end(), second.begin(), second.end());
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Geometry g{kWidths[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kWidths) - 1)],
                   kRows[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kRows) - 1)],
                   // Split packets one run in four: each costs a thread start per decode.
                   in.ConsumeIntegralInRange(0, 3) != 0};
  const int halves = g.wholeFrame ? 1 : 2;
  const std::size_t n = std::size_t(g.width) * std::size_t(g.rows);
  Pair& pair = Decoders(g);

  // The stored picture both decoders and the model start from: few colours,
  // so that moves and cache codes find matches.
  const std::uint8_t seed = in.ConsumeIntegral<std::uint8_t>();
  std::vector<Words> model(std::size_t(halves), Words(n, 0));
  Bytes stored = {0x59};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t level = std::uint8_t(((i * 7 + seed) % 5) * 0x33);
    stored.insert(stored.end(), {level, std::uint8_t(level ^ seed), std::uint8_t(0x80)});
  }
  for (Words& half : model) {
    const auto picture = exact_model::Decode(stored.data(), stored.size(), half, g.width, g.rows);
    Require(picture.has_value());
    half = *picture;
  }
  const Bytes start = g.wholeFrame ? stored : SplitPacket(stored, stored);
  Require(pair.packed->Decode(start) == DESKCODEC_OK && pair.padded->Decode(start) == DESKCODEC_OK);

  const int packets = in.ConsumeIntegralInRange(1, 2);
  for (int p = 0; p < packets; ++p) {
    std::vector<Bytes> payloads;
    for (int h = 0; h < halves; ++h) payloads.push_back(Payload(in, g.width, g.rows, g.wholeFrame));
    const Bytes packet = g.wholeFrame ? payloads[0] : SplitPacket(payloads[0], payloads[1]);
    // A region block opens the payload of half 0 (or the whole frame's):
    // as no slot is alive, it either refuses the packet whole or rests on
    // VP9 data the model cannot judge, and then only the decoders are compared.
    const Bytes& opening = payloads[0];
    const auto regions = !opening.empty() && opening[0] == 0x5B
                             ? std::optional(exact_model::RegionBlock(opening.data(), opening.size(), g.width,
                                                                      g.wholeFrame ? g.rows : 2 * g.rows,
                                                                      !g.wholeFrame))
                             : std::nullopt;
    bool allDecode = !regions;
    std::vector<Words> predicted = model;
    for (int h = 0; h < halves && !regions; ++h) {
      const Bytes& payload = payloads[std::size_t(h)];
      if (g.wholeFrame) {
        // An empty whole-frame payload is no payload at all.
        const auto decoded =
            payload.empty() ? std::nullopt : exact_model::Decode(payload.data(), payload.size(), model[0], g.width, g.rows);
        if (decoded) predicted[0] = *decoded;
        allDecode = allDecode && decoded.has_value();
      } else {
        const exact_model::Half half =
            exact_model::DecodeHalf(payload.data(), payload.size(), model[std::size_t(h)], g.width, g.rows);
        predicted[std::size_t(h)] = half.picture;
        allDecode = allDecode && half.accepted;
      }
    }
    const deskcodec_status packedStatus = pair.packed->Decode(packet);
    const deskcodec_status paddedStatus = pair.padded->Decode(packet);
    Require(packedStatus == paddedStatus);
    const Words shown = pair.packed->Picture();
    Require(shown == pair.padded->Picture());
    if (regions == exact_model::Regions::kVideo) return 0;
    Require(packedStatus == (allDecode ? DESKCODEC_OK : DESKCODEC_BAD_PACKET));
    model = predicted;
    for (int h = 0; h < halves; ++h) {
      Require(std::memcmp(&shown[std::size_t(h) * n], model[std::size_t(h)].data(), n * 4) == 0);
    }
  }
  return 0;
}
