// An exact payload decoder written from FORMAT.md (sections 8 and 10) alone,
// sharing no code with the library: the fuzzers' oracle for what every
// payload must decode to, or whether it must be refused.
#pragma once

#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace exact_model {

using Words = std::vector<std::uint32_t>;

class Varints {
 public:
  Varints(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}
  // At most 5 bytes and 2^32 - 1: a fifth byte is at most 0F.
  std::optional<std::uint32_t> Next() {
    std::uint64_t value = 0;
    for (int i = 0; i < 5; ++i) {
      if (at_ == end_) return std::nullopt;
      const std::uint8_t byte = *at_++;
      if (i == 4 && byte > 0x0F) return std::nullopt;
      value |= std::uint64_t(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
  }
  const std::uint8_t* at() const { return at_; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

inline std::uint8_t Byte(std::uint32_t word, int i) { return static_cast<std::uint8_t>(word >> (8 * i)); }

// Median-edge prediction per colour byte from left a, above b, upper-left c.
inline std::uint32_t Median(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t p = 0;
  for (int i = 0; i < 3; ++i) {
    const int x = Byte(a, i), y = Byte(b, i), z = Byte(c, i);
    const int lo = x < y ? x : y, hi = x < y ? y : x;
    const int v = z >= hi ? lo : (z <= lo ? hi : x + y - z);
    p |= std::uint32_t(v) << (8 * i);
  }
  return p;
}

inline int Slot(std::uint32_t colour) {
  return static_cast<int>((std::uint64_t(std::uint32_t(colour * 0x9E3779B1u)) * 254u) >> 32);
}

// Decodes `payload` over a half of width x rows whose reference is
// `reference`; on success the new picture (also the new reference), on
// refusal nothing.
inline std::optional<Words> Decode(const std::uint8_t* payload, std::size_t length, const Words& reference,
                                   int width, int rows) {
  const std::size_t n = std::size_t(width) * std::size_t(rows);
  if (length == 0 || (length == 1 && payload[0] == 0x58)) return reference;
  if (payload[0] == 0x59) {
    if (length - 1 != 3 * n) return std::nullopt;
    Words picture(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = payload + 1 + 3 * i;
      picture[i] = 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    return picture;
  }
  if (payload[0] != 0x58 && payload[0] != 0x5A) return std::nullopt;
  const bool reset = payload[0] == 0x5A;
  const std::uint8_t* frame = payload + 1;
  const std::size_t frameBytes = length - 1;
  const unsigned long long declared = ZSTD_getFrameContentSize(frame, frameBytes);
  const std::uint64_t bound = 1 + 5 + 4096 * 30 + 2 + 5 * std::uint64_t(n);
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  if (declared == 0 || declared > bound) return std::nullopt;
  if (ZSTD_findFrameCompressedSize(frame, frameBytes) != frameBytes) return std::nullopt;
  std::vector<std::uint8_t> content(static_cast<std::size_t>(declared));
  // One context for the process: made once, never freed.
  static ZSTD_DCtx* const context = ZSTD_createDCtx();
  const std::size_t size = ZSTD_decompressDCtx(context, content.data(), content.size(), frame, frameBytes);
  if (ZSTD_isError(size) || size != declared) return std::nullopt;

  const std::uint8_t* end = content.data() + size;
  Varints read(content.data(), end);
  const auto flags = read.Next();
  if (!flags || *flags > 1) return std::nullopt;
  const auto count = read.Next();
  if (!count || *count > 4096) return std::nullopt;
  struct Move {
    std::int64_t x, y, w, h, dx, dy;
  };
  std::vector<Move> moves;
  std::uint64_t written = n;
  for (std::uint32_t i = 0; i < *count; ++i) {
    std::optional<std::uint32_t> v[6];
    for (auto& value : v) value = read.Next();
    for (const auto& value : v) {
      if (!value) return std::nullopt;
    }
    const auto unzigzag = [](std::uint32_t z) {
      return static_cast<std::int32_t>((z >> 1) ^ (0u - (z & 1u)));
    };
    const Move m{*v[0], *v[1], *v[2], *v[3], unzigzag(*v[4]), unzigzag(*v[5])};
    if (m.w < 1 || m.h < 1 || m.x + m.w > width || m.y + m.h > rows) return std::nullopt;
    if (m.x + m.dx < 0 || m.y + m.dy < 0 || m.x + m.dx + m.w > width || m.y + m.dy + m.h > rows) return std::nullopt;
    written += std::uint64_t(m.w) * std::uint64_t(m.h);
    moves.push_back(m);
  }
  if (written > 8 * std::uint64_t(n)) return std::nullopt;
  // Runs: skip, literal, ..., skip, adding up to n.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> literalRuns;  // start, length
  std::uint64_t position = 0, literals = 0;
  for (;;) {
    const auto skip = read.Next();
    if (!skip) return std::nullopt;
    position += *skip;
    if (position > n) return std::nullopt;
    if (position == n) break;
    const auto literal = read.Next();
    if (!literal || *literal == 0 || position + *literal > n) return std::nullopt;
    literalRuns.push_back({position, *literal});
    position += *literal;
    literals += *literal;
  }
  const std::uint8_t* codes = read.at();
  if (std::uint64_t(end - codes) < literals) return std::nullopt;
  std::uint64_t colourCodes = 0;
  for (std::uint64_t i = 0; i < literals; ++i) colourCodes += codes[i] == 0xFF;
  const std::uint8_t* colours = codes + literals;
  if (std::uint64_t(end - colours) != 3 * colourCodes) return std::nullopt;

  const Words base = reset ? Words(n, 0xFFFFFFFFu) : reference;
  Words picture = base;
  for (const Move& m : moves) {
    for (std::int64_t y = m.y; y < m.y + m.h; ++y) {
      for (std::int64_t x = m.x; x < m.x + m.w; ++x) {
        picture[std::size_t(y * width + x)] = base[std::size_t((y + m.dy) * width + (x + m.dx))];
      }
    }
  }
  const Words prediction = picture;
  std::uint32_t cache[254];
  for (std::uint32_t& slot : cache) slot = 0xFF000000u;
  for (const auto& [start, runLength] : literalRuns) {
    for (std::uint64_t i = start; i < start + runLength; ++i) {
      const std::uint8_t code = *codes++;
      const int x = int(i % std::uint64_t(width)), y = int(i / std::uint64_t(width));
      if (code < 254) {
        picture[i] = cache[code];
      } else if (code == 0xFE) {
        picture[i] = prediction[i] | 0xFF000000u;
      } else {
        std::uint32_t p = 0;
        if (*flags == 0) {
          if (y == 0) {
            p = x > 0 ? picture[i - 1] : 0;
          } else if (x == 0) {
            p = picture[i - std::size_t(width)];
          } else {
            p = Median(picture[i - 1], picture[i - std::size_t(width)], picture[i - std::size_t(width) - 1]);
          }
        }
        const std::uint8_t r0 = colours[0], r1 = colours[1], r2 = colours[2];
        colours += 3;
        const std::uint8_t g = std::uint8_t(Byte(p, 1) + r0);
        const std::uint8_t b = std::uint8_t(Byte(p, 0) + r1 + r0);
        const std::uint8_t r = std::uint8_t(Byte(p, 2) + r2 + r0);
        const std::uint32_t colour = 0xFF000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
        cache[Slot(colour)] = colour;
        picture[i] = colour;
      }
    }
  }
  return picture;
}

// A split-mode half: any form of Decode, or 5C stripes (8.6). Stripes are
// decoded one by one; a refused stripe keeps its rows and refuses the half.
struct Half {
  Words picture;
  bool accepted;
};

inline Half DecodeHalf(const std::uint8_t* payload, std::size_t length, const Words& reference, int width,
                       int rows) {
  if (length == 0 || payload[0] != 0x5C) {
    const auto decoded = Decode(payload, length, reference, width, rows);
    return decoded ? Half{*decoded, true} : Half{reference, false};
  }
  if (length < 2) return {reference, false};
  const int count = payload[1];
  if (count < 2 || count > 64 || count > rows || length < 2 + 4 * std::size_t(count)) return {reference, false};
  std::uint64_t total = 0;
  std::vector<std::uint64_t> sizes;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = payload + 2 + 4 * i;
    sizes.push_back(std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[2]) << 16 |
                    std::uint64_t(p[3]) << 24);
    total += sizes.back();
  }
  if (total != length - 2 - 4 * std::size_t(count)) return {reference, false};
  Half half{reference, true};
  const std::uint8_t* at = payload + 2 + 4 * count;
  for (int i = 0; i < count; ++i) {
    const std::size_t first = std::size_t(rows) * std::size_t(i) / std::size_t(count);
    const std::size_t next = std::size_t(rows) * std::size_t(i + 1) / std::size_t(count);
    const std::size_t from = first * std::size_t(width), to = next * std::size_t(width);
    const Words stripe(reference.begin() + std::ptrdiff_t(from), reference.begin() + std::ptrdiff_t(to));
    const std::size_t bytes = std::size_t(sizes[std::size_t(i)]);
    const auto decoded = bytes > 0 && at[0] == 0x5C ? std::nullopt : Decode(at, bytes, stripe, width, int(next - first));
    at += bytes;
    if (decoded) {
      std::copy(decoded->begin(), decoded->end(), half.picture.begin() + std::ptrdiff_t(from));
    } else {
      half.accepted = false;
    }
  }
  return half;
}

// What a region block (8.4) opening a unit's payload with 5B leads to, in a
// stream where no slot is alive. kRefused: a rule the block breaks before
// any video is decoded refuses the packet whole. kVideo: every region starts
// with data, so whether the packet decodes rests on its VP9 frames, which
// this model does not decode.
enum class Regions { kRefused, kVideo };

inline Regions RegionBlock(const std::uint8_t* payload, std::size_t length, int width, int height, bool split) {
  const std::uint8_t* at = payload + 1;
  const std::uint8_t* const end = payload + length;
  if (at == end || *at < 1 || *at > 8) return Regions::kRefused;
  const int count = *at++;
  struct Box {
    int x, y, w, h;
  };
  std::vector<Box> boxes;
  unsigned slots = 0;
  const auto u16 = [](const std::uint8_t* p) { return int(p[0]) | int(p[1]) << 8; };
  for (int r = 0; r < count; ++r) {
    if (end - at < 14) return Regions::kRefused;
    const int slot = at[0], flags = at[1];
    const Box box{u16(at + 2), u16(at + 4), u16(at + 6), u16(at + 8)};
    const std::uint64_t bytes = std::uint64_t(at[10]) | std::uint64_t(at[11]) << 8 | std::uint64_t(at[12]) << 16 |
                                std::uint64_t(at[13]) << 24;
    at += 14;
    if (slot > 7 || (slots >> slot & 1u) || (flags & ~3) != 0) return Regions::kRefused;
    slots |= 1u << slot;
    if (box.w < 16 || box.h < 16 || box.x + box.w > width || box.y + box.h > height) return Regions::kRefused;
    if (split && height % 2 == 1 && box.y < 1) return Regions::kRefused;
    for (const Box& o : boxes) {
      if (box.x < o.x + o.w && o.x < box.x + box.w && box.y < o.y + o.h && o.y < box.y + box.h) {
        return Regions::kRefused;
      }
    }
    boxes.push_back(box);
    const std::uint64_t mask = (flags & 2) ? (std::uint64_t((box.w + 15) / 16) * std::uint64_t((box.h + 15) / 16) + 7) / 8 : 0;
    // No slot is alive: every region must start, with data.
    if (!(flags & 1) || bytes == 0) return Regions::kRefused;
    if (std::uint64_t(end - at) < mask + bytes) return Regions::kRefused;
    at += mask + bytes;
  }
  return Regions::kVideo;
}

}  // namespace exact_model
