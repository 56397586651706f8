// Mixed mode end to end through the C++ interface: natural regions go as VP9
// streams while everything else stays exact in every frame, a still region
// ends exact, a viewer can join at a keyframe, regions that move or change
// size start new streams, and without natural content the packets are
// lossless mode's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec_flags.h"
#include "deskcodec/deskcodec.hpp"
#include "format/frame_packet.h"
#include "format/region_block.h"
#include "support/lock_step.h"
#include "media/scene_reader.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rect {
  int x, y, width, height;
  bool Holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

std::uint32_t Hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 12);
}

// A desktop of text (two colours in glyph-like strokes, sharp edges) with a
// video: a moving gradient with noise, another picture at every `t`.
struct Synthetic {
  int width, height;
  Rect video;
  Rect patch{0, 0, 0, 0};  // a window of text, with a frame, drawn over everything when set

  Bytes Frame(int t) const {
    Bytes frame(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint32_t pixel = 0;
        const bool border = patch.Holds(x, y) && (x < patch.x + 2 || y < patch.y + 2 || x >= patch.x + patch.width - 2 ||
                                                  y >= patch.y + patch.height - 2);
        if (border) {
          pixel = 0x00FFFFFFu;  // the window's frame
        } else if (patch.Holds(x, y) || !video.Holds(x, y)) {
          const int gx = patch.Holds(x, y) ? x - patch.x : x;
          const bool ink = (Hash(gx / 6, y / 9, 7) & 3) == 0 && (gx % 6 < 4) && (y % 9 < 7) && ((gx ^ y) & 1);
          pixel = patch.Holds(x, y) ? (ink ? 0x00FFFFFFu : 0x00202020u) : (ink ? 0x00101010u : 0x00F0F0E8u);
        } else {
          const int u = x - video.x, v = y - video.y;
          // Triangle waves: smooth, without the steps of a wrap.
          auto wave = [](int value) { return 32 + std::abs((value & 0x17F) - 0xC0); };
          const int r = wave(u * 3 + t * 5), g = wave(v * 4 + t * 3), b = wave((u + v) * 2 + t * 7);
          const int noise = static_cast<int>(Hash(u, v, static_cast<std::uint32_t>(t)) & 15) - 8;
          auto c = [&](int value) { return static_cast<std::uint32_t>(std::clamp(value + noise, 0, 255)); };
          pixel = c(b) | c(g) << 8 | c(r) << 16;
        }
        std::memcpy(&frame[(std::size_t(y) * width + x) * 4], &pixel, 4);
      }
    }
    return frame;
  }
};

// Pixels of `decoded` that differ from `input` in B, G or R, outside
// `regions`; and the squared error inside them.
struct Comparison {
  long outsideDiffering = 0;
  double insideError = 0;
  long insidePixels = 0;
  double InsidePsnr() const {
    if (insidePixels == 0 || insideError == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * 3 * double(insidePixels) / insideError);
  }
};
// `from` skips the uncoded top row of an odd height in split mode.
Comparison Compare(const Bytes& input, const Bytes& decoded, int width, int height,
                   const std::vector<RegionInfo>& regions, int from = 0) {
  Comparison result;
  for (int y = from; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool inside = false;
      for (const RegionInfo& r : regions) inside = inside || Rect{r.x, r.y, r.width, r.height}.Holds(x, y);
      const std::size_t at = (std::size_t(y) * width + x) * 4;
      bool differs = false;
      for (int c = 0; c < 3; ++c) {
        const int d = int(input[at + c]) - int(decoded[at + c]);
        differs = differs || d != 0;
        if (inside) result.insideError += d * d;
      }
      if (inside) {
        ++result.insidePixels;
      } else {
        result.outsideDiffering += differs;
      }
    }
  }
  return result;
}

bool SameColours(const Bytes& a, const Bytes& b, std::size_t from = 0) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = from; i < a.size(); i += 4) {
    if (std::memcmp(&a[i], &b[i], 3) != 0) return false;
  }
  return true;
}

// One stream: an encoder, a decoder, and what each packet showed.
struct Stream {
  FrameGeometry geometry;
  bool wholeFrame;
  Encoder encoder;
  Decoder decoder;
  std::vector<Bytes> packets;

  static Stream Make(int width, int height, bool wholeFrame, bool mixed = true, bool lossless = false) {
    const FrameGeometry geometry{width, height};
    EncoderOptions options;
    options.mixed = mixed;
    options.lossless = lossless;
    options.wholeFrame = wholeFrame;
    return Stream{geometry, wholeFrame, Encoder::Create(geometry, options).value(),
                  Decoder::Create(geometry, DecoderOptions{wholeFrame}).value(), {}};
  }
  // Codes and decodes one frame; returns the decoded frame and its regions.
  Bytes Step(const Bytes& frame, std::vector<RegionInfo>& regions, bool keyframe = false) {
    packets.push_back(encoder.Encode(frame, FrameFlags{keyframe}).value());
    regions = InspectRegions(packets.back(), geometry, wholeFrame).value();
    return decoder.Decode(packets.back()).value();
  }
};

struct Layout {
  const char* name;
  int width, height;
  bool wholeFrame;
  // The top row of an odd height in split mode is never coded.
  int Uncoded() const { return height % 2 && !wholeFrame ? 1 : 0; }
};
const Layout kLayouts[] = {
    {"split", 192, 128, false},
    {"split, odd height", 192, 129, false},
    {"whole frame", 192, 128, true},
};

TEST(Mixed, AVideoGoesAsARegionAndEverythingElseStaysExact) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Synthetic scene{layout.width, layout.height, Rect{40, 24, 96, 64}};
    Stream mixed = Stream::Make(layout.width, layout.height, layout.wholeFrame);
    Stream lossless = Stream::Make(layout.width, layout.height, layout.wholeFrame, false, true);
    // A second decoder of the same packets, writing only what changed into
    // the frame it keeps, must show the same pixels.
    DecoderOptions kept{layout.wholeFrame};
    kept.frameKept = true;
    Decoder twin = Decoder::Create(mixed.geometry, kept).value();
    std::size_t mixedBytes = 0, losslessBytes = 0;
    int framesWithRegion = 0;
    for (int t = 0; t < 24; ++t) {
      const Bytes input = scene.Frame(t);
      std::vector<RegionInfo> regions, none;
      const Bytes shown = mixed.Step(input, regions);
      lossless.Step(input, none);
      mixedBytes += mixed.packets.back().size();
      losslessBytes += lossless.packets.back().size();
      ASSERT_EQ(twin.Decode(mixed.packets.back()).value(), shown) << "frame " << t;
      const Comparison comparison = Compare(input, shown, layout.width, layout.height, regions, layout.Uncoded());
      EXPECT_EQ(comparison.outsideDiffering, 0) << "frame " << t;
      if (!regions.empty()) {
        ++framesWithRegion;
        ASSERT_EQ(regions.size(), 1u) << "frame " << t;
        // The region keeps to the video (its changes' bounds) and codes it well.
        EXPECT_GE(regions[0].x, 40);
        EXPECT_LE(regions[0].x + regions[0].width, 136);
        EXPECT_GE(regions[0].y, 24);
        EXPECT_LE(regions[0].y + regions[0].height, 88);
        EXPECT_GT(comparison.InsidePsnr(), 32) << "frame " << t;
      }
    }
    EXPECT_GE(framesWithRegion, 20);
    EXPECT_LT(mixedBytes * 3, losslessBytes) << "mixed " << mixedBytes << " B, lossless " << losslessBytes << " B";
  }
}

TEST(Mixed, AStillVideoIsExactWithinTwentyFrames) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Synthetic scene{layout.width, layout.height, Rect{32, 16, 112, 80}};
    Stream stream = Stream::Make(layout.width, layout.height, layout.wholeFrame);
    std::vector<RegionInfo> regions;
    for (int t = 0; t < 12; ++t) stream.Step(scene.Frame(t), regions);
    ASSERT_FALSE(regions.empty());
    const Bytes still = scene.Frame(11);
    int firstExact = -1;
    for (int f = 1; f <= 30; ++f) {
      const bool exact = SameColours(stream.Step(still, regions), still, std::size_t(layout.Uncoded()) * layout.width * 4);
      if (exact && firstExact < 0) firstExact = f;
      if (firstExact > 0) {
        EXPECT_TRUE(exact) << "still frame " << f << " after exact at " << firstExact;
      }
    }
    EXPECT_GT(firstExact, 0);
    EXPECT_LE(firstExact, 20);
    // Once exact and unchanged, packets are tiny and the region ends.
    EXPECT_TRUE(regions.empty());
    EXPECT_LE(stream.packets.back().size(), 16u);
  }
}

TEST(Mixed, AViewerJoinsAtAKeyframe) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Synthetic scene{layout.width, layout.height, Rect{40, 24, 96, 64}};
    Stream stream = Stream::Make(layout.width, layout.height, layout.wholeFrame);
    Decoder late = Decoder::Create(stream.geometry, DecoderOptions{layout.wholeFrame}).value();
    std::vector<RegionInfo> regions;
    for (int t = 0; t < 16; ++t) {
      // The still frames make part of the video exact, which a keyframe keeps.
      const Bytes input = scene.Frame(t < 8 || t > 10 ? t : 8);
      const bool keyframe = t == 10;
      const Bytes shown = stream.Step(input, regions, keyframe);
      const PacketInfo info = InspectPacket(stream.packets.back(), layout.wholeFrame).value();
      EXPECT_EQ(info.IsKeyframe(), keyframe) << "frame " << t;
      if (keyframe) {
        ASSERT_FALSE(regions.empty());
        for (const RegionInfo& region : regions) EXPECT_TRUE(region.starts);
      }
      if (t >= 10) {
        const Bytes joined = late.Decode(stream.packets.back()).value();
        // Both show the same, but for the uncoded top row of an odd height.
        EXPECT_TRUE(SameColours(joined, shown, std::size_t(layout.Uncoded()) * layout.width * 4)) << "frame " << t;
      }
    }
  }
}

TEST(Mixed, ARegionThatMovesOrGrowsStartsANewStream) {
  Synthetic scene{192, 128, Rect{16, 16, 64, 48}};
  Stream stream = Stream::Make(scene.width, scene.height, false);
  std::vector<RegionInfo> regions;
  std::vector<RegionInfo> before;
  for (int t = 0; t < 36; ++t) {
    if (t == 12) scene.video = Rect{104, 56, 64, 48};  // moved
    if (t == 24) scene.video = Rect{96, 40, 80, 72};   // grown
    const Bytes input = scene.Frame(t);
    const Bytes shown = stream.Step(input, regions);
    EXPECT_EQ(Compare(input, shown, scene.width, scene.height, regions).outsideDiffering, 0) << "frame " << t;
    for (const RegionInfo& region : regions) {
      bool same = false;
      for (const RegionInfo& old : before) {
        same = same || (old.slot == region.slot && old.x == region.x && old.y == region.y &&
                        old.width == region.width && old.height == region.height);
      }
      // A stream goes on only with its rectangle; any other one starts.
      if (!same) {
        EXPECT_TRUE(region.starts) << "frame " << t;
      }
    }
    if (t == 20 || t == 34) {
      bool covers = false;
      for (const RegionInfo& r : regions) {
        covers = covers || (r.x <= scene.video.x + 8 && r.y <= scene.video.y + 8 &&
                            r.x + r.width >= scene.video.x + scene.video.width - 8 &&
                            r.y + r.height >= scene.video.y + scene.video.height - 8);
      }
      EXPECT_TRUE(covers) << "frame " << t << ": no region over the video";
    }
    before = regions;
  }
}

// Regions own 16 x 16 blocks: a block a window of text covers whole is
// exact; one it covers in part may show the video's pixels there until
// they are refined.
TEST(Mixed, TextDraggedOverAVideoStaysExactInTheBlocksItCovers) {
  Synthetic scene{192, 128, Rect{32, 16, 128, 96}};
  Stream stream = Stream::Make(scene.width, scene.height, false);
  std::vector<RegionInfo> regions;
  for (int t = 0; t < 30; ++t) {
    if (t >= 10) scene.patch = Rect{20 + (t - 10) * 4, 36, 72, 48};
    const Bytes input = scene.Frame(t);
    const Bytes shown = stream.Step(input, regions);
    long differing = 0;
    // Pixels 15 or more from the window's edges lie in blocks it covers.
    for (int y = scene.patch.y + 15; y < scene.patch.y + scene.patch.height - 15; ++y) {
      for (int x = scene.patch.x + 15; x < scene.patch.x + scene.patch.width - 15; ++x) {
        const std::size_t at = (std::size_t(y) * scene.width + x) * 4;
        differing += std::memcmp(&input[at], &shown[at], 3) != 0;
      }
    }
    EXPECT_EQ(differing, 0) << "frame " << t << ": text over the video";
  }
}

TEST(Mixed, WithoutNaturalContentThePacketsAreLosslessOnes) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    // Text only, a window of it dragged about.
    Synthetic scene{layout.width, layout.height, Rect{0, 0, 0, 0}};
    Stream mixed = Stream::Make(layout.width, layout.height, layout.wholeFrame);
    Stream lossless = Stream::Make(layout.width, layout.height, layout.wholeFrame, false, true);
    std::vector<RegionInfo> regions;
    for (int t = 0; t < 16; ++t) {
      scene.patch = Rect{8 + t * 6, 10 + t * 3, 60, 40};
      const Bytes input = scene.Frame(t);
      const bool keyframe = t == 9;
      mixed.Step(input, regions, keyframe);
      lossless.Step(input, regions, keyframe);
      EXPECT_EQ(mixed.packets.back(), lossless.packets.back()) << "frame " << t;
    }
  }
}

// A page that scrolls a photograph into view is the exact coder's: its
// moves code what scrolled for a few bytes, where a region would send it
// again as video.
TEST(Mixed, AScrolledPhotoStaysWithTheExactCoder) {
  const int width = 192, height = 128;
  // A tall page, text above a noisy photograph, shown from row 8 * t.
  auto frameAt = [&](int t) {
    Bytes frame(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int v = y + 8 * t;
        const std::uint32_t noise = Hash(std::uint32_t(x), std::uint32_t(v), 3);
        const bool ink = (Hash(x / 6, v / 9, 7) & 3) == 0 && x % 6 < 4 && v % 9 < 7;
        const std::uint32_t pixel =
            v < height ? (ink ? 0x00101010u : 0x00F0F0E8u)
                       : ((x * 3 + (noise & 31)) & 0xFF) | ((v * 2 + (noise >> 8 & 31)) & 0xFF) << 8 |
                             (((x + v) + (noise >> 16 & 31)) & 0xFF) << 16;
        std::memcpy(&frame[(std::size_t(y) * width + x) * 4], &pixel, 4);
      }
    }
    return frame;
  };
  Stream mixed = Stream::Make(width, height, false);
  Stream lossless = Stream::Make(width, height, false, false, true);
  std::vector<RegionInfo> regions, none;
  std::size_t mixedBytes = 0, losslessBytes = 0;
  for (int t = 0; t < 24; ++t) {
    const Bytes input = frameAt(t);
    mixed.Step(input, regions);
    lossless.Step(input, none);
    mixedBytes += mixed.packets.back().size();
    losslessBytes += lossless.packets.back().size();
    EXPECT_TRUE(regions.empty()) << "frame " << t;
  }
  EXPECT_LT(mixedBytes * 20, losslessBytes * 21) << "mixed " << mixedBytes << " B, lossless " << losslessBytes << " B";
}

TEST(Mixed, RegionsAreCodedAtTheLevelsQuality) {
  const Synthetic scene{192, 128, Rect{40, 24, 96, 64}};
  double psnr[2];
  std::size_t bytes[2];
  for (int i = 0; i < 2; ++i) {
    const FrameGeometry geometry{scene.width, scene.height};
    EncoderOptions options;
    options.mixed = true;
    options.quality = i == 0 ? 2 : 5;
    Encoder encoder = Encoder::Create(geometry, options).value();
    Decoder decoder = Decoder::Create(geometry).value();
    double error = 0;
    long pixels = 0;
    bytes[i] = 0;
    for (int t = 0; t < 12; ++t) {
      const Bytes input = scene.Frame(t);
      const Bytes packet = encoder.Encode(input).value();
      const Bytes shown = decoder.Decode(packet).value();
      const Comparison c = Compare(input, shown, scene.width, scene.height, InspectRegions(packet, geometry).value());
      error += c.insideError;
      pixels += c.insidePixels;
      bytes[i] += packet.size();
    }
    ASSERT_GT(pixels, 0);
    psnr[i] = 10 * std::log10(255.0 * 255.0 * 3 * double(pixels) / error);
  }
  EXPECT_GT(psnr[1], psnr[0] + 3);
  EXPECT_GT(bytes[1], bytes[0]);
}

// The module's own host asks for mixed mode with the frame flag: its packets
// then carry regions and decode to exact pictures outside them.
TEST(Mixed, TheModulesHostAsksForItWithTheFrameFlag) {
  const Synthetic scene{192, 128, Rect{40, 24, 96, 64}};
  testing::Endpoint sender, receiver;
  int withRegions = 0;
  for (int t = 0; t < 8; ++t) {
    // The module's frames are bottom-up.
    const Bytes topDown = scene.Frame(t);
    testing::Frame input(scene.width, scene.height);
    for (int y = 0; y < scene.height; ++y) {
      std::memcpy(&input.pixels[std::size_t(scene.height - 1 - y) * scene.width], &topDown[std::size_t(y) * scene.width * 4],
                  std::size_t(scene.width) * 4);
    }
    const testing::Frame original = input;
    Bytes packet;
    ASSERT_EQ(sender.Compress(input, CODEC_MIXED, 4, packet), ICERR_OK);
    testing::Frame output(scene.width, scene.height);
    ASSERT_EQ(receiver.Decompress(packet, output, 0), ICERR_OK);
    const FramePacketHeader header = ReadPacketHeader(packet.data());
    const bool regions = header.firstKind == PAYLOAD_EXACT && header.firstLength > 0 &&
                         packet[kPacketHeaderBytes] == kExactTagRegions;
    withRegions += regions;
    long differing = 0;
    for (int y = 0; y < scene.height; ++y) {
      for (int x = 0; x < scene.width; ++x) {
        const int pictureY = scene.height - 1 - y;
        if (Rect{40, 24, 96, 64}.Holds(x, pictureY)) continue;
        const std::size_t i = std::size_t(y) * scene.width + x;
        differing += ((original.pixels[i] ^ output.pixels[i]) & 0xFFFFFFu) != 0;
      }
    }
    EXPECT_EQ(differing, 0) << "frame " << t;
  }
  EXPECT_GE(withRegions, 6);
}

// Recordings: outside the regions every frame is the input, and the last
// frame held still ends exact.
TEST(MixedCorpus, OutsideRegionsEveryFrameIsExactAndAStillTailEndsExact) {
  int scenes = 0;
  for (const char* name : {"video-window", "fullscreen-movie-1280x720", "photo-desktop"}) {
    const auto scene = corpus::FindScene(name);
    if (!scene || !corpus::CanReadCompressedFrames()) continue;
    ++scenes;
    SCOPED_TRACE(name);
    std::vector<Bytes> frames = corpus::ReadFrames(*scene, 40);
    Stream stream = Stream::Make(scene->width, scene->height, false);
    std::vector<RegionInfo> regions;
    double error = 0;
    long inside = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const Bytes shown = stream.Step(frames[f], regions);
      const Comparison c = Compare(frames[f], shown, scene->width, scene->height, regions);
      ASSERT_EQ(c.outsideDiffering, 0) << "frame " << f;
      error += c.insideError;
      inside += c.insidePixels;
    }
    if (inside > 0) {
      EXPECT_GT(10 * std::log10(255.0 * 255.0 * 3 * double(inside) / error), 38.0);
    }
    bool exact = false;
    for (int f = 0; f < 20; ++f) exact = SameColours(stream.Step(frames.back(), regions), frames.back());
    EXPECT_TRUE(exact) << "the still tail is not exact 20 frames on";
  }
  if (scenes == 0) GTEST_SKIP() << "no corpus scene with natural content readable (../shared/corpus)";
}

}  // namespace
}  // namespace deskcodec
