// Long lock-step sessions: a compressing and a decompressing codec side by
// side while the geometry, the quality level, the flags and the mode change
// at random moments. After every frame the receiver must show what the
// sender's state predicts; memory must stay flat.
//
// DESKCODEC_SOAK_FRAMES sets the length of the main run (default 20000; 5000
// in the Windows build, whose suite runs under an emulation layer where each
// frame costs several times more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/codec_flags.h"
#include "format/frame_packet.h"
#include "media/scene_reader.h"
#include "platform/system.h"
#include "platform/test_seams.h"
#include "support/codec_harness.h"
#include "support/lock_step.h"

namespace deskcodec {
namespace {

using testing::Endpoint;
using testing::Frame;
using testing::LockStep;

// The environment value wins only when strtol reads a number above 0; text such as "abc" reads as
// 0 and falls through to the default. The cap of 100000000 keeps the cast to int in range.
int SoakFrames() {
  if (const char* text = std::getenv("DESKCODEC_SOAK_FRAMES"); text && *text) {
    const long frames = std::strtol(text, nullptr, 10);
    if (frames > 0) return static_cast<int>(std::min<long>(frames, 100000000L));
  }
#ifdef _WIN32
  return 5000;
#else
  return 20000;
#endif
}

// Small windows cut out of recorded desktop frames, each followed through
// consecutive frames of its scene.
struct CorpusTiles {
  static constexpr std::int32_t kWidth = 64;
  static constexpr std::int32_t kHeight = 48;
  std::vector<std::vector<Frame>> windows;  // window -> frames over time
};

// Returns an empty set when compressed frames cannot be read, and passes over a scene that is
// absent or will not open. One generator serves all scenes, so a scene passed over shifts the
// origins drawn for those after it.
CorpusTiles LoadCorpusTiles(std::uint32_t seed) {
  CorpusTiles tiles;
  if (!corpus::CanReadCompressedFrames()) return tiles;
  std::mt19937 random(seed);
  for (const char* name : {"terminal-lsR", "browser-scroll", "window-drag"}) {
    const auto scene = corpus::FindScene(name);
    if (!scene) continue;
    corpus::SceneReader reader;
    if (!reader.Open(scene->frameFile, scene->width, scene->height)) continue;
    struct Origin {
      std::int32_t x, y;
    };
    std::vector<Origin> origins;
    for (int w = 0; w < 10; ++w) {
      // The scene must be wider than 64 and taller than 48 for both moduli to be positive. A width
      // of 1024 gives x from 0 to 959, so the tile ends inside the row.
      origins.push_back({static_cast<std::int32_t>(random() % std::uint32_t(scene->width - CorpusTiles::kWidth)),
                         static_cast<std::int32_t>(random() % std::uint32_t(scene->height - CorpusTiles::kHeight))});
    }
    // The ten windows of this scene start at this index, behind those of earlier scenes.
    const std::size_t first = tiles.windows.size();
    tiles.windows.resize(first + origins.size());
    std::vector<std::uint8_t> frame;
    for (int f = 0; f < 24 && reader.ReadFrame(frame); ++f) {
      for (std::size_t w = 0; w < origins.size(); ++w) {
        Frame tile(CorpusTiles::kWidth, CorpusTiles::kHeight);
        for (std::int32_t row = 0; row < CorpusTiles::kHeight; ++row) {
          // Byte offset of the tile's row in a frame of 4-byte pixels. With a 1024-wide scene,
          // origin (5, 10) and row 2 it is (12 * 1024 + 5) * 4 = 49172.
          const std::size_t from = (std::size_t(origins[w].y + row) * scene->width + origins[w].x) * 4;
          std::memcpy(&tile.at(0, row), frame.data() + from, CorpusTiles::kWidth * 4);
        }
        tiles.windows[first + w].push_back(std::move(tile));
      }
    }
    // Each frame read adds a tile to all ten windows, so if the first is empty the others are too,
    // and the whole group is dropped.
    if (tiles.windows[first].empty()) tiles.windows.resize(first);
  }
  return tiles;
}

struct Geometry {
  std::int32_t width, height;
};

// Draws a size with a height of at least 2, which two halves need, unless whole frames are coded.
// The height draw on the last test is made only in that mode, since the condition stops early
// otherwise.
Geometry PickGeometry(std::mt19937& random, bool wholeFrame) {
  // Both bounds are included: in(2, 48) has 47 outcomes, 2 + 0 to 2 + 46.
  auto in = [&](std::int32_t low, std::int32_t high) {
    return low + static_cast<std::int32_t>(random() % std::uint32_t(high - low + 1));
  };
  Geometry g{};
  switch (random() % 10) {
    case 0: g = {1, in(2, 48)}; break;                       // one pixel wide
    case 1: g = {in(1, 64), 2 * in(1, 23) + 1}; break;       // odd height
    case 2: g = {in(1, 4), in(2, 4)}; break;                 // a few pixels
    case 3: g = {in(65, 160), in(49, 96)}; break;            // now and then larger
    default: g = {in(1, 64), in(2, 48)}; break;
  }
  if (wholeFrame && random() % 8 == 0) g.height = 1;  // whole frames may be one row
  return g;
}

// Changes the picture the way desktops change, now and then wholesale.
class Content {
 public:
  Content(const CorpusTiles* tiles, std::uint32_t seed) : tiles_(tiles), random_(seed) {}

  void Reshape(Geometry g) {
    picture_ = testing::DesktopFrame(g.width, g.height, random_());
    StartTile();
  }
  void Release() { picture_ = Frame(); }
  const Frame& picture() const { return picture_; }

  // One draw from 0 to 99 picks the change, so each bound minus the one before it is a percentage:
  // 15 still, 30 small scribbles, 10 rectangles, 8 scrolls, 4 full noise, 5 blue cleared, 3 new
  // pictures and 25 tiles or larger scribbles.
  void Step() {
    Frame& p = picture_;
    const std::uint32_t choice = random_() % 100;
    if (choice < 15) return;  // still
    if (choice < 45) {
      testing::Scribble(p, 1 + static_cast<int>(random_() % 8), random_);
    } else if (choice < 55) {
      FillRectangle();
    } else if (choice < 63) {
      Scroll();
    } else if (choice < 67) {
      for (std::uint32_t& pixel : p.pixels) pixel = static_cast<std::uint32_t>(random_());
    } else if (choice < 72) {
      // Blue is the first byte of a literal in the delta stream, where a 0 marks an unchanged
      // pixel, so pixels with blue 0 reach the case in which the two could be confused.
      for (int i = 0; i < 6; ++i) p.pixels[random_() % p.pixels.size()] &= 0xFFFFFF00u;  // blue 0
    } else if (choice < 75) {
      p = testing::DesktopFrame(p.width, p.height, random_());
    } else if (tiles_ && !tiles_->windows.empty()) {
      // Draws 75 to 79 switch to another window; 80 to 99 go on with the current one, so a
      // recording usually runs for several steps.
      if (choice < 80) StartTile();
      NextTileFrame();
    } else {
      // A sixteenth of the picture plus one: 64x48 gives 3072 / 16 + 1 = 193 writes.
      testing::Scribble(p, 1 + static_cast<int>(p.pixels.size() / 16), random_);
    }
  }

 private:
  void FillRectangle() {
    Frame& p = picture_;
    const std::int32_t x0 = static_cast<std::int32_t>(random_() % std::uint32_t(p.width));
    const std::int32_t y0 = static_cast<std::int32_t>(random_() % std::uint32_t(p.height));
    // The right and bottom edges are exclusive and clipped. With width 64, x0 = 60 and a draw of
    // 9, min(64, 70) leaves columns 60 to 63; since x0 is below the width, at least one column
    // remains.
    const std::int32_t x1 = std::min(p.width, x0 + 1 + static_cast<std::int32_t>(random_() % 24));
    const std::int32_t y1 = std::min(p.height, y0 + 1 + static_cast<std::int32_t>(random_() % 16));
    const std::uint32_t colour = static_cast<std::uint32_t>(random_());
    for (std::int32_t y = y0; y < y1; ++y) {
      for (std::int32_t x = x0; x < x1; ++x) p.at(x, y) = colour;
    }
  }
  void Scroll() {
    Frame& p = picture_;
    const std::int32_t by = 1 + static_cast<std::int32_t>(random_() % 3);
    // A shift by the full height would leave no rows to move, so a one-row picture never scrolls.
    if (by >= p.height) return;
    // Source and destination overlap, which memmove allows and memcpy does not. With 48 rows and a
    // shift of 3, rows 3 to 47 land on 0 to 44 and the loop below fills 45 to 47.
    std::memmove(p.pixels.data(), p.pixels.data() + std::size_t(by) * p.width, (p.height - by) * std::size_t(p.width) * 4);
    for (std::int32_t y = p.height - by; y < p.height; ++y) {
      for (std::int32_t x = 0; x < p.width; ++x) p.at(x, y) = (x * 7 + y) % 5 == 0 ? 0x00E0E0E0u : 0x00202428u;
    }
  }
  void StartTile() {
    if (!tiles_ || tiles_->windows.empty()) return;
    window_ = random_() % tiles_->windows.size();
    tileFrame_ = 0;
  }
  // Needs a loaded window, which Step checks. Frames repeat from the first after the last, and a
  // picture larger than the tile is covered by repeating it: column 70 shows tile column 6.
  void NextTileFrame() {
    const std::vector<Frame>& frames = tiles_->windows[window_];
    const Frame& tile = frames[tileFrame_++ % frames.size()];
    Frame& p = picture_;
    for (std::int32_t y = 0; y < p.height; ++y) {
      for (std::int32_t x = 0; x < p.width; ++x) {
        p.at(x, y) = tile.pixels[std::size_t(y % tile.height) * tile.width + std::size_t(x % tile.width)];
      }
    }
  }

  const CorpusTiles* tiles_;
  std::mt19937 random_;
  Frame picture_;
  std::size_t window_ = 0;
  std::size_t tileFrame_ = 0;
};

// The buffer shape both ends must hold for a geometry in a mode.
struct Shape {
  std::int32_t unitBytes, rows;
  bool operator==(const Shape&) const = default;
};
// In halves mode an odd last row is left out: 64x47 gives 46 * 2 * 64 = 5888 bytes and 23 rows,
// the same as 64x46, so moving between those two must not remake buffers. A whole 64x24 frame
// likewise has the shape of one half of 64x48.
Shape ShapeOf(Geometry g, bool wholeFrame) {
  if (wholeFrame) return {g.width * g.height * 4, g.height};
  return {(g.height & ~1) * 2 * g.width, g.height >> 1};
}

// How many halves of either end hold lossless working memory.
int ExactWorkHeld(const CodecState& sender, const CodecState& receiver) {
  int held = 0;
  for (int h = 0; h < 2; ++h) held += (sender.encoderHalves[h].exact.work != nullptr) + (receiver.decoderHalves[h].exact.work != nullptr);
  return held;
}

struct SoakFigures {
  int frames = 0;
  int resets = 0;
  int restarts = 0;
  int jpegHalves = 0;
  int deltaHalves = 0;
  int wholeFrames = 0;
  std::int64_t heapGrowth = 0;
  bool heapMeasured = false;
};

struct SoakRun {
  int frames;
  std::uint32_t seed;
  Endpoint::Route receiverRoute;
  const CorpusTiles* tiles;
};

// Results go through a reference because the ASSERT macros need a void function. A failed one ends
// only this function, leaving partial figures, so callers test HasFatalFailure before they use
// them.
void RunSoak(const SoakRun& run, SoakFigures& figures) {
  std::mt19937 random(run.seed);
  std::vector<DWORD> flagCycle;
  // Every combination of the five flag bits from 0x100 to 0x1000.
  for (DWORD bits = 0; bits < 32; ++bits) flagCycle.push_back(bits << 8);
  // The cycle is walked in order, so 32 flag changes cover all combinations once, where
  // independent draws would repeat some and miss others. The shuffled order may differ between
  // standard libraries for the same seed.
  std::shuffle(flagCycle.begin(), flagCycle.end(), random);
  std::size_t flagIndex = 0;
  DWORD flags = flagCycle[0];
  DWORD level = 4;

  Endpoint sender;
  Endpoint receiver(run.receiverRoute);
  LockStep lockStep;
  Content content(run.tiles, run.seed ^ 0x9E3779B9u);
  std::vector<std::uint8_t> packet;
  Frame input;
  Frame output;

  Geometry geometry = PickGeometry(random, false);
  content.Reshape(geometry);
  output = Frame(geometry.width, geometry.height, 0xA5A5A5A5u);
  bool haveShape = false;
  Shape shape{};

  // Restarting both ends now and then puts them back where they began; the
  // heap must then be where it was at the first restart.
  const int restartEvery = std::max(500, run.frames / 8);
  std::int64_t heapBaseline = -1;

  for (int f = 0; f < run.frames; ++f) {
    bool wholeFrame = (flags & CODEC_WHOLE_FRAME) != 0;
    // The draw comes first, so it is made on each frame whatever the height. One row cannot be
    // split into halves: each would hold 0 bytes.
    if (random() % 150 == 0 || (!wholeFrame && geometry.height < 2)) {
      geometry = PickGeometry(random, wholeFrame);
      content.Reshape(geometry);
      output = Frame(geometry.width, geometry.height, 0xA5A5A5A5u);
    }
    if (random() % 20 == 0) {
      flags = flagCycle[++flagIndex % flagCycle.size()];
      wholeFrame = (flags & CODEC_WHOLE_FRAME) != 0;
      // Leaving whole-frame mode with a one-row picture needs a second row before the next frame
      // is coded.
      if (!wholeFrame && geometry.height < 2) {
        geometry.height = 2;
        content.Reshape(geometry);
        output = Frame(geometry.width, geometry.height, 0xA5A5A5A5u);
      }
    }
    if (random() % 40 == 0) level = random() % 7;  // 0 and 6 are clamped
    content.Step();

    const Shape now = ShapeOf(geometry, wholeFrame);
    // A geometry or mode change alone is not enough; what counts is the buffer shape. The first
    // frame after a start or restart counts as changed because the ends hold nothing yet.
    const bool shapeChanged = !haveShape || !(now == shape);
    shape = now;
    haveShape = true;

    const std::uint64_t allocations = platform::BufferAllocationCount();
    // Lossless mode makes its working memory at the first exact half after a
    // setup; that is the only other frame that may allocate.
    const int exactHeldBefore = ExactWorkHeld(sender.state(), receiver.state());
    // Compress may rewrite its input during grey conversion, so it gets a copy and the content
    // goes on from its own picture.
    input = content.picture();
    ASSERT_EQ(sender.Compress(input, flags, level, packet), ICERR_OK)
        << "frame " << f << " " << geometry.width << "x" << geometry.height << " flags " << std::hex << flags;
    // The snapshot must be taken before Decompress overwrites the receiver's references and the
    // output.
    lockStep.BeforeDecode(receiver.state(), output);
    ASSERT_EQ(receiver.Decompress(packet, output, flags), ICERR_OK)
        << "frame " << f << " " << geometry.width << "x" << geometry.height << " flags " << std::hex << flags;
    const std::string broken = lockStep.Check(sender.state(), receiver.state(), packet, output, wholeFrame);
    ASSERT_TRUE(broken.empty()) << "frame " << f << " " << geometry.width << "x" << geometry.height << " flags "
                                << std::hex << flags << std::dec << " level " << level << ": " << broken;
    // lastFrameReset speaks of the latest Check, so it is read after that call and before the next
    // frame.
    ASSERT_EQ(lockStep.lastFrameReset(), shapeChanged)
        << "frame " << f << ": the ends must remake their buffers exactly when the frame's shape changes";
    if (!shapeChanged && ExactWorkHeld(sender.state(), receiver.state()) == exactHeldBefore) {
      ASSERT_EQ(platform::BufferAllocationCount(), allocations) << "frame " << f << " allocated on an unchanged size";
    }

    ++figures.frames;
    figures.resets += lockStep.lastFrameReset();
    if (wholeFrame) {
      ++figures.wholeFrames;
      (packet[0] == 0xFF ? figures.jpegHalves : figures.deltaHalves) += 1;
    } else {
      // Each half counts by its own kind, so one packet can raise both figures; a lossless half
      // raises neither here.
      const FramePacketHeader header = ReadPacketHeader(packet.data());
      figures.jpegHalves += (header.firstKind == PAYLOAD_JPEG) + (header.secondKind == PAYLOAD_JPEG);
      figures.deltaHalves += (header.firstKind == PAYLOAD_DELTA) + (header.secondKind == PAYLOAD_DELTA);
    }

    // The last frame restarts as well, so the end of the run is measured even when its length is
    // no multiple of the interval.
    if ((f + 1) % restartEvery == 0 || f + 1 == run.frames) {
      sender.Reopen();
      receiver.Reopen();
      // A fresh checker also frees the old snapshots, which would otherwise count as heap growth.
      // It forgets the shapes too, so the next frame is seen as a reset.
      lockStep = LockStep();
      haveShape = false;
      content.Release();
      input = Frame();
      output = Frame();
      // Assigning a new vector gives the storage back, where clear would keep the capacity and
      // upset the heap figure.
      packet = std::vector<std::uint8_t>();
      ++figures.restarts;
      const std::int64_t heap = testing::HeapInUse();
      if (heap >= 0 && heapBaseline < 0) {
        heapBaseline = heap;
      } else if (heap >= 0) {
        figures.heapMeasured = true;
        // Keeps the worst reading, not the latest: a baseline of 1000000 followed by 1004096 and
        // 1000000 reports 4096. A heap below the baseline leaves 0.
        figures.heapGrowth = std::max(figures.heapGrowth, heap - heapBaseline);
      }
      // Release emptied the picture, and Step needs pixels. Geometry, flags and level carry on
      // across the restart.
      content.Reshape(geometry);
      output = Frame(geometry.width, geometry.height, 0xA5A5A5A5u);
    }
  }
}

void Report(const char* what, const SoakFigures& figures) {
  std::printf("%s: %d frames (%d whole-frame), %d JPEG and %d delta payloads, %d resets, %d restarts", what,
              figures.frames, figures.wholeFrames, figures.jpegHalves, figures.deltaHalves, figures.resets,
              figures.restarts);
  if (figures.heapMeasured) {
    std::printf(", heap growth %lld bytes\n", static_cast<long long>(figures.heapGrowth));
  } else {
    std::printf(", heap not measured\n");
  }
}

TEST(Soak, SyntheticSessionStaysInStepThroughEveryChange) {
  SoakFigures figures;
  RunSoak({SoakFrames(), 0x50A4u, Endpoint::Route::OwnState, nullptr}, figures);
  if (HasFatalFailure()) return;
  Report("synthetic soak", figures);
  // Both counts must be above 0, or the run could pass without having checked those paths.
  EXPECT_GT(figures.jpegHalves, 0);
  EXPECT_GT(figures.wholeFrames, 0);
  EXPECT_LE(figures.heapGrowth, testing::HeapSlack());
}

// Follows recorded pictures over time, so changes between frames have the form real desktops give
// them. Without tiles the test is skipped, not failed.
TEST(Soak, CorpusTilesStayInStep) {
  const CorpusTiles tiles = LoadCorpusTiles(0xC0);
  if (tiles.windows.empty()) GTEST_SKIP() << "shared corpus not found (../shared/corpus) or no zstd reader";
  SoakFigures figures;
  RunSoak({std::max(2000, SoakFrames() / 4), 0xC1u, Endpoint::Route::OwnState, &tiles}, figures);
  if (HasFatalFailure()) return;
  Report("corpus soak", figures);
  EXPECT_LE(figures.heapGrowth, testing::HeapSlack());
}

// The receiver goes through DriverProc and the module's own state, while the sender keeps a
// private one, so the two ends do not share buffers.
TEST(Soak, ReceiverThroughTheModuleEntryStaysInStep) {
  SoakFigures figures;
  RunSoak({std::max(1000, SoakFrames() / 8), 0xD0u, Endpoint::Route::ModuleEntry, nullptr}, figures);
  if (HasFatalFailure()) return;
  Report("module-entry soak", figures);
  EXPECT_LE(figures.heapGrowth, testing::HeapSlack());
}

}  // namespace
}  // namespace deskcodec
