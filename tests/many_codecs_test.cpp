// Many codec sessions at once through the embedding API: 32 encoder/decoder
// pairs on 16 threads, each thread interleaving two pairs frame by frame, so
// that sessions run side by side on different threads and one after another
// on the same thread. Any state shared between sessions (a static buffer, a
// process-wide generator, a canvas reused across objects) shows up as a pair
// whose results differ from what the same pair gives when it runs alone.
//
// What each pair must match, checked after the threads are joined:
//   - a fresh decoder fed the pair's packets, alone on the main thread,
//     shows exactly the pictures the pair's decoder showed;
//   - without adaptive mode coding is deterministic, so a fresh encoder fed
//     the same frames alone gives the same packets byte for byte;
//   - in adaptive mode the refresh rows are picked at random, so instead a
//     still picture sent at the end must arrive as coded (B, G and R of the
//     input ORed with 0x010101) within ceil(rows / 4) + 2 frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "media/scene_reader.h"
#include "support/codec_harness.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPairs = 32;
constexpr int kThreads = 16;

std::uint64_t Hash(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = (hash ^ word) * 0x100000001B3ull;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}

// Frame `index` of a pair's stream, in the pair's row order; the same index
// always gives the same bytes.
using FrameSource = std::function<void(int index, Bytes& frame)>;

struct PairPlan {
  std::string label;
  FrameGeometry geometry;
  EncoderOptions options;
  int frames = 0;
  int keyframeEvery = 0;      // force a keyframe on every n-th frame; 0: never
  int qualitySwitchAt = -1;   // from this frame on, code at `switchedQuality`
  int switchedQuality = 0;
  FrameSource source;

  // Still frames sent after the stream in adaptive mode, and how many of them
  // the picture may take to arrive exactly.
  int StillFrames() const { return options.adaptive ? ((geometry.height / 2) + 3) / 4 + 2 : 0; }
  int TotalFrames() const { return frames + StillFrames(); }
  // The stream's frame for step `step`: the last frame repeats while still.
  int FrameIndex(int step) const { return std::min(step, frames - 1); }
  FrameFlags FlagsAt(int step) const {
    return FrameFlags{.forceKeyframe = keyframeEvery > 0 && step < frames && step % keyframeEvery == keyframeEvery - 1};
  }
};

// What one pair did: its packets and a hash of every picture it showed.
struct Record {
  std::vector<Bytes> packets;
  std::vector<std::uint64_t> shown;
  Bytes lastShown;
  std::string failure;
};

// One encoder/decoder pair stepping through its plan one frame per call.
class PairRun {
 public:
  explicit PairRun(const PairPlan& plan) : plan_(plan) {
    auto encoder = Encoder::Create(plan.geometry, plan.options);
    auto decoder = Decoder::Create(plan.geometry, DecoderOptions{.wholeFrame = plan.options.wholeFrame});
    if (!encoder || !decoder) {
      record_.failure = "could not create: " + (encoder ? decoder.error().message : encoder.error().message);
      return;
    }
    encoder_.emplace(std::move(*encoder));
    decoder_.emplace(std::move(*decoder));
    packet_.resize(encoder_->MaxPacketBytes());
    picture_.resize(plan.geometry.FrameBytes());
  }

  bool Done() const { return !record_.failure.empty() || step_ >= plan_.TotalFrames(); }

  void Step() {
    if (Done()) return;
    if (step_ == plan_.qualitySwitchAt && !encoder_->SetQuality(plan_.switchedQuality)) {
      return Fail("SetQuality refused");
    }
    plan_.source(plan_.FrameIndex(step_), input_);
    Result<std::size_t> length = encoder_->EncodeInto(input_, packet_, plan_.FlagsAt(step_));
    if (!length) return Fail("encode: " + length.error().message);
    Bytes packet(packet_.begin(), packet_.begin() + std::ptrdiff_t(*length));
    if (Status status = decoder_->DecodeInto(packet, picture_); !status) return Fail("decode: " + status.error().message);
    record_.shown.push_back(Hash(picture_));
    record_.packets.push_back(std::move(packet));
    if (++step_ == plan_.TotalFrames()) record_.lastShown = picture_;
  }

  Record& record() { return record_; }

 private:
  void Fail(const std::string& what) { record_.failure = "frame " + std::to_string(step_) + ": " + what; }

  const PairPlan& plan_;
  std::optional<Encoder> encoder_;
  std::optional<Decoder> decoder_;
  Bytes input_;
  Bytes packet_;
  Bytes picture_;
  int step_ = 0;
  Record record_;
};

// Runs every plan at once: thread t interleaves plans t and t + kThreads.
std::vector<Record> RunTogether(const std::vector<PairPlan>& plans) {
  std::vector<std::unique_ptr<PairRun>> runs;
  for (const PairPlan& plan : plans) runs.push_back(std::make_unique<PairRun>(plan));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<PairRun*> mine;
      for (std::size_t i = std::size_t(t); i < runs.size(); i += kThreads) mine.push_back(runs[i].get());
      start.arrive_and_wait();
      bool busy = true;
      while (busy) {
        busy = false;
        for (PairRun* run : mine) {
          run->Step();
          busy = busy || !run->Done();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Record> records;
  for (auto& run : runs) records.push_back(std::move(run->record()));
  return records;
}

// The pair's results checked against the same work done alone; empty when
// they agree, else what differs.
std::string CompareWithAlone(const PairPlan& plan, const Record& together) {
  std::ostringstream problems;
  if (!together.failure.empty()) return together.failure;
  if (int(together.packets.size()) != plan.TotalFrames()) return "not every frame was coded";

  auto decoder = Decoder::Create(plan.geometry, DecoderOptions{.wholeFrame = plan.options.wholeFrame});
  if (!decoder) return decoder.error().message;
  Bytes picture(plan.geometry.FrameBytes());
  for (std::size_t f = 0; f < together.packets.size(); ++f) {
    if (!decoder->DecodeInto(together.packets[f], picture)) return "a packet fails to decode alone";
    if (Hash(picture) != together.shown[f]) {
      problems << "decoded alone, frame " << f << " shows a different picture; ";
      break;
    }
  }

  if (!plan.options.adaptive) {
    auto encoder = Encoder::Create(plan.geometry, plan.options);
    if (!encoder) return encoder.error().message;
    Bytes input;
    Bytes packet(encoder->MaxPacketBytes());
    for (int step = 0; step < plan.TotalFrames(); ++step) {
      if (step == plan.qualitySwitchAt && !encoder->SetQuality(plan.switchedQuality)) return "SetQuality refused";
      plan.source(plan.FrameIndex(step), input);
      Result<std::size_t> length = encoder->EncodeInto(input, packet, plan.FlagsAt(step));
      if (!length) return length.error().message;
      const Bytes& expected = together.packets[std::size_t(step)];
      if (*length != expected.size() || !std::equal(expected.begin(), expected.end(), packet.begin())) {
        problems << "encoded alone, frame " << step << " gives a different packet; ";
        break;
      }
    }
  } else {
    // The still picture as level 1 to 4 codes it in adaptive mode.
    Bytes input;
    plan.source(plan.frames - 1, input);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < input.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c) wrong += together.lastShown[i + c] != (input[i + c] | 1);
    }
    if (wrong != 0) {
      problems << wrong << " colour bytes still differ from the still picture after " << plan.StillFrames()
               << " frames; ";
    }
  }
  return problems.str();
}

void RunAndCheck(const std::vector<PairPlan>& plans) {
  ASSERT_EQ(plans.size(), std::size_t(kPairs));
  const std::vector<Record> records = RunTogether(plans);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    EXPECT_EQ(CompareWithAlone(plans[i], records[i]), "") << "pair " << i << " (" << plans[i].label << ")";
  }
}

std::string Describe(const FrameGeometry& g, const EncoderOptions& o) {
  std::ostringstream text;
  text << g.width << "x" << g.height << (g.rowOrder == RowOrder::kTopDown ? " top-down" : " bottom-up") << " level "
       << o.quality << (o.adaptive ? " adaptive" : "") << (o.grayscale ? " grey" : "")
       << (o.wholeFrame ? " whole-frame" : "");
  return text.str();
}

// Synthetic frames: a desktop picture per seed with a box that moves a few
// pixels a frame and scattered changed pixels, and every eighth frame a
// different picture, so that adaptive halves go JPEG now and then.
FrameSource SyntheticSource(FrameGeometry geometry, std::uint32_t seed) {
  return [geometry, seed](int index, Bytes& frame) {
    const int width = geometry.width;
    const int height = geometry.height;
    const std::uint32_t picture = seed + std::uint32_t(index / 8) * 7919u;
    testing::Frame f = testing::DesktopFrame(width, height, picture);
    const int boxWidth = std::max(1, width / 5);
    const int boxHeight = std::max(1, height / 6);
    const int x0 = (index * 3) % std::max(1, width - boxWidth + 1);
    const int y0 = (index * 2) % std::max(1, height - boxHeight + 1);
    for (int y = y0; y < y0 + boxHeight && y < height; ++y) {
      for (int x = x0; x < x0 + boxWidth && x < width; ++x) f.at(x, y) = 0x00C08020u + std::uint32_t(x ^ y);
    }
    std::mt19937 random(seed * 31u + std::uint32_t(index));
    testing::Scribble(f, 1 + width * height / 200, random);
    frame.resize(f.bytes());
    std::memcpy(frame.data(), f.pixels.data(), f.bytes());
  };
}

// Levels, modes and shapes spread over the pairs. Adaptive pairs keep to
// levels 1 to 4 and at least 64 rows a half: at level 5 and in smaller
// halves a still picture keeps going back to JPEG by design, so it never
// settles.
EncoderOptions OptionsFor(int pair) {
  EncoderOptions options;
  options.quality = 1 + pair % 5;
  switch (pair % 4) {
    case 1:
      options.adaptive = options.quality < 5;
      break;
    case 2:
      options.grayscale = pair % 8 == 2;
      break;
    case 3:
      options.wholeFrame = pair % 8 == 7;
      break;
  }
  return options;
}

TEST(ManyCodecs, SessionsOnSyntheticFramesStayIndependent) {
  struct Shape {
    int width, height;
  };
  // Adaptive pairs take the shapes with at least 128 rows.
  const Shape small[] = {{96, 40}, {1, 9}, {33, 17}, {160, 90}, {64, 3}, {250, 31}};
  const Shape tall[] = {{96, 128}, {130, 160}, {48, 132}};
  std::vector<PairPlan> plans;
  for (int pair = 0; pair < kPairs; ++pair) {
    PairPlan plan;
    plan.options = OptionsFor(pair);
    const Shape shape = plan.options.adaptive ? tall[pair % 3] : small[pair % 6];
    plan.geometry = {shape.width, shape.height, pair % 3 == 0 ? RowOrder::kBottomUp : RowOrder::kTopDown};
    if (plan.options.adaptive) plan.geometry.height &= ~1;  // no uncoded row in the still picture
    plan.frames = 20;
    plan.keyframeEvery = plan.options.adaptive ? 0 : 5 + pair % 3;
    if (pair % 6 == 4) {
      plan.qualitySwitchAt = 10;
      plan.switchedQuality = 6 - plan.options.quality;
    }
    plan.source = SyntheticSource(plan.geometry, 1000u + std::uint32_t(pair));
    plan.label = Describe(plan.geometry, plan.options);
    plans.push_back(std::move(plan));
  }
  RunAndCheck(plans);
}

// Recorded frames: two pairs code the whole 1080p screen for two frames (at
// level 4 a delta frame and a keyframe, at level 5 two delta frames), the
// others windows of it at several sizes and places. Whole screens are few
// and short: under ThreadSanitizer each 1080p frame costs about a second.
TEST(ManyCodecs, SessionsOnRecordedFramesStayIndependent) {
  const char* sceneNames[] = {"window-drag", "terminal-lsR"};
  struct Scene {
    int width = 0, height = 0;
    std::vector<Bytes> frames;
  };
  std::vector<Scene> scenes;
  for (const char* name : sceneNames) {
    const auto info = corpus::FindScene(name);
    if (!info || !corpus::CanReadCompressedFrames()) continue;
    Scene scene{info->width, info->height, corpus::ReadFrames(*info, 4)};
    if (scene.frames.size() >= 2) scenes.push_back(std::move(scene));
  }
  if (scenes.empty()) GTEST_SKIP() << "shared corpus not found (../shared/corpus): window-drag and terminal-lsR";

  struct Window {
    int width, height;
  };
  const Window windows[] = {{480, 270}, {320, 140}, {200, 128}, {641, 37}, {128, 256}, {77, 130}};
  std::vector<PairPlan> plans;
  for (int pair = 0; pair < kPairs; ++pair) {
    const Scene& scene = scenes[std::size_t(pair) % scenes.size()];
    PairPlan plan;
    plan.options = OptionsFor(pair);
    const bool fullScreen = pair % 16 == 8;
    if (fullScreen) plan.options.adaptive = false;  // a 1080p still picture needs 137 frames to settle
    Window window = fullScreen ? Window{scene.width, scene.height} : windows[pair % 6];
    if (plan.options.adaptive) window.height = std::max(128, window.height & ~1);
    window.width = std::min(window.width, scene.width);
    window.height = std::min(window.height, scene.height);
    plan.geometry = {window.width, window.height, pair % 3 == 0 ? RowOrder::kBottomUp : RowOrder::kTopDown};
    plan.frames = fullScreen ? 2 : 8;
    if (!plan.options.adaptive) plan.keyframeEvery = fullScreen ? (plan.options.quality == 4 ? 2 : 0) : 4 + pair % 3;
    const int left = (pair * 97) % (scene.width - window.width + 1);
    const int top = (pair * 61) % (scene.height - window.height + 1);
    const int first = pair % int(scene.frames.size());
    plan.source = [&scene, window, left, top, first, bottomUp = plan.geometry.rowOrder == RowOrder::kBottomUp](
                      int index, Bytes& frame) {
      const Bytes& whole = scene.frames[std::size_t(first + index) % scene.frames.size()];
      const std::size_t stride = std::size_t(window.width) * 4;
      frame.resize(stride * std::size_t(window.height));
      for (int y = 0; y < window.height; ++y) {
        const int row = bottomUp ? window.height - 1 - y : y;
        std::memcpy(frame.data() + std::size_t(y) * stride,
                    whole.data() + (std::size_t(top + row) * std::size_t(scene.width) + std::size_t(left)) * 4, stride);
      }
    };
    plan.label = Describe(plan.geometry, plan.options);
    plans.push_back(std::move(plan));
  }
  RunAndCheck(plans);
}

}  // namespace
}  // namespace deskcodec
