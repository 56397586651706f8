#include "encoder/encode_regions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/codec_flags.h"
#include "encoder/region_finder.h"
#include "format/exact_payload.h"
#include "format/region_block.h"
#include "platform/system.h"
#include "platform/video_codec.h"

namespace deskcodec {
namespace {

constexpr int kVideoThreads = 2;
// A still region is refined to its exact pixels over this many frames, a
// band of rows each frame, top first.
constexpr std::int32_t kRefineFrames = 16;
// A tile is refined only after this many frames without drawing, so that the
// parts of a film that rest for a moment are not sent exactly in between.
constexpr std::uint8_t kRestFrames = 4;
// A region no group of natural blocks overlaps any longer ends once refined.

struct EncoderRegion {
  bool live = false;
  bool starts = false;
  MemoryRect area{};  // memory order
  platform::VideoEncoder* video = nullptr;
  platform::VideoDecoder* check = nullptr;  // decodes our own frames: the far end's pixels
  std::uint32_t* pixels = nullptr;          // the decoded picture, rows top first
  // Per 16 x 16 tile (format/region_block.h): not 0 while the far end shows
  // the video's pixels there (1 once it may be refined), 0 once refined (or
  // never drawn).
  std::uint8_t* lossy = nullptr;
  std::uint8_t* mask = nullptr;  // this frame's tiles to draw
  std::int32_t tilesX = 0, tilesY = 0;
  std::int32_t refineCursor = 0;
  bool drawAll = false;
  bool forcedStart = false;  // this frame starts the running stream again (a keyframe)
  int quantizer = 0;
  bool seen = false;
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
};

struct RegionEncoder {
  RegionFinder finder;
  EncoderRegion slots[kMaxRegions];
  std::uint32_t* target = nullptr;
  std::uint8_t* block = nullptr;
  std::size_t blockCapacity = 0;
  std::int32_t width = 0, rows = 0;
};

void EndRegion(EncoderRegion& region) {
  platform::DestroyVideoEncoder(region.video);
  platform::DestroyVideoDecoder(region.check);
  platform::FreeBuffer(region.pixels);
  platform::FreeBuffer(region.lossy);
  region = EncoderRegion{};
}

void Release(void* work) {
  auto* encoder = static_cast<RegionEncoder*>(work);
  for (EncoderRegion& region : encoder->slots) EndRegion(region);
  DestroyRegionFinder(encoder->finder);
  platform::FreeBuffer(encoder->target);
  platform::FreeBuffer(encoder->block);
  encoder->~RegionEncoder();
  platform::FreeBuffer(encoder);
}

RegionEncoder* Regions(CodecState& state, std::int32_t width, std::int32_t rows, std::size_t blockCapacity) {
  if (state.encoderRegions.work) {
    auto* held = static_cast<RegionEncoder*>(state.encoderRegions.work);
    if (held->width == width && held->rows == rows) return held;
    state.encoderRegions.release(state.encoderRegions.work);
    state.encoderRegions = HalfWork{nullptr, nullptr};
  }
  void* memory = platform::AllocateBuffer(sizeof(RegionEncoder));
  if (!memory) return nullptr;
  auto* encoder = new (memory) RegionEncoder;
  encoder->width = width;
  encoder->rows = rows;
  encoder->target = static_cast<std::uint32_t*>(platform::AllocateBuffer(std::size_t(width) * std::size_t(rows) * 4));
  encoder->block = static_cast<std::uint8_t*>(platform::AllocateBuffer(blockCapacity));
  encoder->blockCapacity = blockCapacity;
  if (!encoder->target || !encoder->block || !CreateRegionFinder(encoder->finder, width, rows)) {
    Release(encoder);
    return nullptr;
  }
  state.encoderRegions = HalfWork{encoder, Release};
  return encoder;
}

bool Overlaps(const MemoryRect& a, const MemoryRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
bool Contains(const MemoryRect& outer, const MemoryRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}
MemoryRect Union(const MemoryRect& a, const MemoryRect& b) {
  const std::int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const std::int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return MemoryRect{x0, y0, x1 - x0, y1 - y0};
}

// At least the smallest side a region may have, inside the coded rows.
MemoryRect Fitted(MemoryRect rect, std::int32_t width, std::int32_t rows) {
  auto grow = [](std::int32_t& start, std::int32_t& size, std::int32_t limit) {
    if (size >= kMinRegionSide) return;
    size = kMinRegionSide;
    start = std::min(start, limit - size);
  };
  grow(rect.x, rect.width, width);
  grow(rect.y, rect.height, rows);
  rect.width = std::min(rect.width, kMaxRegionSide);
  rect.height = std::min(rect.height, kMaxRegionSide);
  return rect;
}

bool AnyLossy(const EncoderRegion& region) {
  const std::size_t tiles = std::size_t(region.tilesX) * std::size_t(region.tilesY);
  for (std::size_t t = 0; t < tiles; ++t) {
    if (region.lossy[t]) return true;
  }
  return false;
}

// False when memory cannot be had (the slot is then free).
bool Restart(EncoderRegion& region, const MemoryRect& area) {
  EndRegion(region);
  region.tilesX = RegionTiles(area.width);
  region.tilesY = RegionTiles(area.height);
  const std::size_t tiles = std::size_t(region.tilesX) * std::size_t(region.tilesY);
  const std::size_t maskBytes = RegionMaskBytes(area.width, area.height);
  region.lossy = static_cast<std::uint8_t*>(platform::AllocateBuffer(tiles + maskBytes));
  if (!region.lossy) return false;
  std::memset(region.lossy, 0, tiles + maskBytes);
  region.mask = region.lossy + tiles;
  region.live = true;
  region.starts = true;
  region.area = area;
  region.seen = true;
  return true;
}

// Matches this frame's groups of natural blocks with the regions: a group
// inside a region keeps it; one that reaches outside grows it (a new stream);
// one that meets none opens a region in a free slot. Regions that now
// overlap are joined.
void MatchRegions(RegionEncoder& encoder) {
  for (EncoderRegion& region : encoder.slots) region.seen = false;
  const RegionFinder& finder = encoder.finder;
  for (int c = 0; c < finder.candidateCount; ++c) {
    const MemoryRect candidate = Fitted(finder.candidates[c], encoder.width, encoder.rows);
    EncoderRegion* match = nullptr;
    for (EncoderRegion& region : encoder.slots) {
      if (region.live && Overlaps(region.area, candidate)) {
        match = &region;
        break;
      }
    }
    if (match) {
      if (!Contains(match->area, candidate)) {
        if (!Restart(*match, Fitted(Union(match->area, candidate), encoder.width, encoder.rows))) continue;
      }
      match->seen = true;
      continue;
    }
    for (EncoderRegion& region : encoder.slots) {
      if (!region.live) {
        Restart(region, candidate);
        break;
      }  // no free slot: the group stays exact
    }
  }
  for (bool joined = true; joined;) {
    joined = false;
    for (int a = 0; a < kMaxRegions && !joined; ++a) {
      for (int b = a + 1; b < kMaxRegions && !joined; ++b) {
        EncoderRegion& first = encoder.slots[a];
        EncoderRegion& second = encoder.slots[b];
        if (!first.live || !second.live || !Overlaps(first.area, second.area)) continue;
        const MemoryRect both = Fitted(Union(first.area, second.area), encoder.width, encoder.rows);
        EndRegion(second);
        Restart(first, both);
        joined = true;  // a slot that cannot be had ends (live is false)
      }
    }
  }
  for (EncoderRegion& region : encoder.slots) {
    if (region.live && !region.seen && !AnyLossy(region)) EndRegion(region);
  }
}

// The tiles to draw this frame: every one for a new stream or a keyframe,
// else those that meet a block the region owns that changed. Returns how
// many (0: the region sends nothing).
std::int32_t MarkTiles(EncoderRegion& region, const RegionFinder& finder, bool all) {
  const MemoryRect& area = region.area;
  std::memset(region.mask, 0, RegionMaskBytes(area.width, area.height));
  std::int32_t marked = 0;
  for (std::int32_t ty = 0; ty < region.tilesY; ++ty) {
    // Picture rows of the tile, top first, as memory rows.
    const std::int32_t top = area.y + area.height - 1 - ty * kRegionTile;
    const std::int32_t bottom = std::max(area.y, top - kRegionTile + 1);
    for (std::int32_t tx = 0; tx < region.tilesX; ++tx) {
      const std::int32_t left = area.x + tx * kRegionTile;
      const std::int32_t right = std::min(area.x + area.width, left + kRegionTile) - 1;
      bool draw = all;
      for (std::int32_t by = bottom / kRegionBlock; by <= top / kRegionBlock && !draw; ++by) {
        for (std::int32_t bx = left / kRegionBlock; bx <= right / kRegionBlock && !draw; ++bx) {
          const std::size_t b = std::size_t(by) * std::size_t(finder.blocksX) + std::size_t(bx);
          draw = finder.owned[b] && finder.changed[b];
        }
      }
      if (!draw) continue;
      const std::size_t bit = std::size_t(ty) * std::size_t(region.tilesX) + std::size_t(tx);
      region.mask[bit >> 3] = static_cast<std::uint8_t>(region.mask[bit >> 3] | 1u << (bit & 7));
      ++marked;
    }
  }
  region.drawAll = marked == region.tilesX * region.tilesY;
  return marked;
}

bool Marked(const EncoderRegion& region, std::size_t tile) { return region.mask[tile >> 3] >> (tile & 7) & 1u; }

// After this frame's drawing: drawn tiles show the video; of the others, a
// share is refined to exact pixels, so that a region that stops changing is
// exact after kRefineFrames frames.
// A keyframe forced on a running stream draws every tile, but the tiles
// already refined stay exact (the units code them again).
void UpdateTiles(EncoderRegion& region, bool drew, bool keepExact) {
  const std::int32_t tiles = region.tilesX * region.tilesY;
  for (std::int32_t t = 0; t < tiles; ++t) {
    if (drew && Marked(region, std::size_t(t))) {
      if (!keepExact || region.lossy[t]) region.lossy[t] = 1 + kRestFrames;
    } else if (region.lossy[t] > 1) {
      --region.lossy[t];
    }
  }
  std::int32_t budget = (tiles + kRefineFrames - 1) / kRefineFrames;
  for (std::int32_t step = 0; step < tiles && budget > 0; ++step) {
    const std::int32_t t = region.refineCursor;
    region.refineCursor = (region.refineCursor + 1) % tiles;
    if (region.lossy[t] != 1) continue;
    region.lossy[t] = 0;
    --budget;
  }
}

inline std::uint8_t Clamp8(int value) { return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

// The region's input as full-range planes, rows top first.
void FillPlanes(const platform::VideoPlanes& planes, const std::uint32_t* input, std::int32_t width,
                const MemoryRect& area) {
  for (std::int32_t row = 0; row < area.height; ++row) {
    const std::uint32_t* in = input + std::size_t(area.y + area.height - 1 - row) * std::size_t(width) + area.x;
    std::uint8_t* py = planes.plane[0] + std::ptrdiff_t{row} * planes.stride[0];
    std::uint8_t* pu = planes.plane[1] + std::ptrdiff_t{row} * planes.stride[1];
    std::uint8_t* pv = planes.plane[2] + std::ptrdiff_t{row} * planes.stride[2];
    for (std::int32_t x = 0; x < area.width; ++x) {
      const int b = static_cast<int>(in[x] & 0xFF), g = static_cast<int>((in[x] >> 8) & 0xFF),
                r = static_cast<int>((in[x] >> 16) & 0xFF);
      py[x] = Clamp8((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
      pu[x] = Clamp8(((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128);
      pv[x] = Clamp8(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
    }
  }
}

// Codes the region's input as its stream's next frame and decodes it as the
// far end will. False when the library fails.
bool CodeRegion(EncoderRegion& region, const std::uint32_t* input, std::int32_t width, int quantizer) {
  const MemoryRect& area = region.area;
  if (!region.video) {
    region.video = platform::CreateVideoEncoder(area.width, area.height, quantizer, kVideoThreads);
    region.check = platform::CreateVideoDecoder(kVideoThreads);
    region.pixels =
        static_cast<std::uint32_t*>(platform::AllocateBuffer(std::size_t(area.width) * std::size_t(area.height) * 4));
    region.quantizer = quantizer;
    if (!region.video || !region.check || !region.pixels) return false;
  } else if (region.quantizer != quantizer) {
    platform::SetVideoQuantizer(region.video, quantizer);
    region.quantizer = quantizer;
  }
  FillPlanes(platform::VideoEncoderInput(region.video), input, width, area);
  if (!platform::EncodeVideoFrame(region.video, region.starts, &region.data, &region.length)) return false;
  platform::VideoPlanes planes;
  if (!platform::DecodeVideoFrame(region.check, region.data, region.length, &planes) || planes.width != area.width ||
      planes.height != area.height) {
    return false;
  }
  for (std::int32_t row = 0; row < planes.height; ++row) {
    RegionRowFromPlanes(planes.plane[0] + std::ptrdiff_t{row} * planes.stride[0],
                        planes.plane[1] + std::ptrdiff_t{row} * planes.stride[1],
                        planes.plane[2] + std::ptrdiff_t{row} * planes.stride[2], planes.width,
                        region.pixels + std::size_t(row) * std::size_t(planes.width));
  }
  return true;
}

RegionRect PictureRect(const MemoryRect& area, std::int32_t height) {
  return RegionRect{area.x, height - area.y - area.height, area.width, area.height};
}

void EndAll(RegionEncoder& encoder) {
  for (EncoderRegion& region : encoder.slots) EndRegion(region);
}

}  // namespace

int RegionQuantizer(std::uint32_t level) {
  static constexpr int kByLevel[] = {50, 42, 36, 30, 22};
  return kByLevel[std::clamp<std::uint32_t>(level, 1, 5) - 1];
}

bool EncodeRegions(CodecState& state, EncodeJob& frame, int units, std::int32_t rows, std::uint32_t level,
                   RegionBlockOut& out) {
  out = RegionBlockOut{};
  const std::int32_t width = frame.width;
  const std::int32_t codedRows = rows * units;
  const std::size_t unitPixels = std::size_t(width) * std::size_t(rows);
  // The block never takes the packet past its bound: each unit's exact
  // payload is at most 1 + 3 bytes a pixel of the 4 the bound allows.
  const std::size_t spare = unitPixels * std::size_t(units);
  const std::size_t budget = spare > 64 ? spare - 64 : 0;
  RegionEncoder* encoder = Regions(state, width, codedRows, budget + 64);
  if (!encoder) return false;
  // The input in packed rows, which the units will code once the regions'
  // pixels replace it where they show.
  std::uint32_t* target = encoder->target;
  for (std::int32_t y = 0; y < codedRows; ++y) {
    std::memcpy(target + std::size_t(y) * std::size_t(width), frame.pixels + std::ptrdiff_t{y} * frame.RowStride(),
                std::size_t(width) * 4);
  }
  const std::uint32_t* input = target;
  const bool keyframe = (frame.flags & CODEC_FORCE_KEYFRAME) != 0;

  if (width >= kMinRegionSide && codedRows >= kMinRegionSide) {
    FindRegions(encoder->finder, input);
    MatchRegions(*encoder);
  }

  // The regions' frames, before anything is drawn: past the budget (or if
  // the library fails) every stream ends and the frame goes exactly.
  const int quantizer = RegionQuantizer(level);
  std::size_t total = 2;
  int count = 0;
  bool failed = false;
  for (EncoderRegion& region : encoder->slots) {
    if (!region.live) continue;
    ++count;
    region.forcedStart = keyframe && !region.starts;
    if (keyframe) region.starts = true;  // a viewer may join here
    region.data = nullptr;
    region.length = 0;
    if (MarkTiles(region, encoder->finder, region.starts) > 0) {
      if (!CodeRegion(region, input, width, quantizer)) failed = true;
    }
    total += kRegionEntryBytes + region.length;
    if (region.length && !region.drawAll) total += RegionMaskBytes(region.area.width, region.area.height);
  }
  if (failed || total > budget) {
    EndAll(*encoder);
    count = 0;
  }

  if (keyframe) {
    for (int u = 0; u < units; ++u) std::memset(state.encoderHalves[u].reference, 0xFF, unitPixels * 4);
  }
  RegionOverlay overlay;
  std::uint8_t* at = encoder->block;
  if (count > 0) at = PutRegionBlockStart(at, count);
  for (int slot = 0; slot < kMaxRegions; ++slot) {
    EncoderRegion& region = encoder->slots[slot];
    if (!region.live) continue;
    const bool masked = region.length && !region.drawAll;
    RegionEntry entry{static_cast<std::uint8_t>(slot),           region.starts,
                      PictureRect(region.area, frame.height),    region.data,
                      static_cast<std::uint32_t>(region.length), masked ? region.mask : nullptr};
    at = PutRegionEntry(at, entry);
    if (masked) {
      const std::size_t maskBytes = RegionMaskBytes(region.area.width, region.area.height);
      std::memcpy(at, region.mask, maskBytes);
      at += maskBytes;
    }
    if (region.length) {
      std::memcpy(at, region.data, region.length);
      at += region.length;
      overlay.pictures[overlay.count++] = RegionPicture{entry.rect, region.pixels, entry.mask};
    }
  }
  for (int u = 0; u < units; ++u) {
    DrawRegions(overlay, state.encoderHalves[u].reference, width, frame.height, u * rows, rows);
  }
  out.bytes = encoder->block;
  out.length = static_cast<std::size_t>(at - encoder->block);

  // The frame the units code: the input, but the decoded pictures in the
  // tiles that show the video, where the region owns the block.
  const RegionFinder& finder = encoder->finder;
  for (EncoderRegion& region : encoder->slots) {
    if (!region.live) continue;
    const MemoryRect& area = region.area;
    UpdateTiles(region, region.length > 0, region.forcedStart);
    for (std::int32_t row = 0; row < area.height; ++row) {
      const std::int32_t y = area.y + area.height - 1 - row;  // rows top first
      const std::int32_t unit = y / rows;
      const std::uint32_t* reference =
          state.encoderHalves[unit].reference + std::size_t(y - unit * rows) * std::size_t(width);
      std::uint32_t* to = target + std::size_t(y) * std::size_t(width);
      const std::uint8_t* lossy = region.lossy + std::size_t(row / kRegionTile) * std::size_t(region.tilesX);
      for (std::int32_t x = area.x; x < area.x + area.width;) {
        const std::int32_t tileEnd = area.x + ((x - area.x) / kRegionTile + 1) * kRegionTile;
        const std::int32_t end = std::min({area.x + area.width, (x / kRegionBlock + 1) * kRegionBlock, tileEnd});
        if (lossy[(x - area.x) / kRegionTile] && finder.owned[BlockIndex(finder, x, y)]) {
          std::memcpy(to + x, reference + x, std::size_t(end - x) * 4);
        }
        x = end;
      }
    }
    region.starts = false;
  }
  frame.pixels = reinterpret_cast<std::uint8_t*>(target);
  frame.rowStride = 0;
  return true;
}

}  // namespace deskcodec
