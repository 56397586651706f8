// Changed rectangles: an encoder told where a frame changed compares only
// those rows, and its packets are the ones a plain encoder makes from the
// same frames whenever the rectangles cover every change, in every mode;
// a change left outside them is not seen, which shows the rest is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.hpp"

namespace deskcodec {
namespace {

struct Step {
  std::vector<std::uint8_t> frame;       // top-down B, G, R, X
  std::vector<ChangedRect> changed;      // where it differs from the frame before
};

// Frames of a desktop-like picture: a few small areas redrawn each frame
// (text, a cursor), now and then a large one, and frames without change.
std::vector<Step> Steps(int width, int height, int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> frame(std::size_t(width) * std::size_t(height) * 4);
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    const std::uint8_t grey = (i / 4 / std::size_t(width)) % 7 == 0 ? 0x20 : 0xf0;
    frame[i] = frame[i + 1] = frame[i + 2] = grey;
    frame[i + 3] = 0;
  }
  std::vector<Step> steps;
  steps.push_back({frame, {{0, 0, width, height}}});
  for (int n = 1; n < count; ++n) {
    Step step;
    const int areas = n % 5 == 4 ? 0 : 1 + int(random() % 4);
    for (int a = 0; a < areas; ++a) {
      const bool large = n % 7 == 3 && a == 0;
      const int w = 1 + int(random() % std::uint32_t(large ? width : std::max(1, width / 6)));
      const int h = 1 + int(random() % std::uint32_t(large ? height : std::max(1, height / 5)));
      const int x = int(random() % std::uint32_t(width - w + 1));
      const int y = int(random() % std::uint32_t(height - h + 1));
      for (int row = y; row < y + h; ++row) {
        for (int col = x; col < x + w; ++col) {
          std::uint8_t* pixel = &frame[(std::size_t(row) * std::size_t(width) + std::size_t(col)) * 4];
          const std::uint32_t value = random();
          // Blue 0 sometimes: the exact packer sends it as 1.
          pixel[0] = value % 9 == 0 ? 0 : std::uint8_t(value);
          pixel[1] = std::uint8_t(value >> 8);
          pixel[2] = std::uint8_t(value >> 16);
          pixel[3] = std::uint8_t(value >> 24);
        }
      }
      // Reported a little larger than drawn sometimes, as damage is.
      const int grow = int(random() % 3);
      step.changed.push_back({x - grow, y - grow, w + 2 * grow, h + 2 * grow});
    }
    step.frame = frame;
    steps.push_back(std::move(step));
  }
  return steps;
}

struct Mode {
  std::string name;
  EncoderOptions options;
  int width = 96;
  RowOrder order = RowOrder::kTopDown;
};

std::vector<Mode> Modes() {
  std::vector<Mode> modes;
  modes.push_back({"quality 4", {}});
  EncoderOptions exact;
  exact.quality = 5;
  modes.push_back({"quality 5", exact});
  EncoderOptions adaptive;
  adaptive.adaptive = true;
  modes.push_back({"adaptive", adaptive});
  EncoderOptions lossless;
  lossless.lossless = true;
  modes.push_back({"lossless", lossless});
  lossless.adaptive = true;
  modes.push_back({"lossless adaptive", lossless});
  EncoderOptions whole;
  whole.wholeFrame = true;
  modes.push_back({"whole frame", whole});
  whole.lossless = true;
  modes.push_back({"whole frame lossless", whole});
  EncoderOptions grey;
  grey.grayscale = true;
  modes.push_back({"grey", grey});
  modes.push_back({"odd width", {}, 95});
  modes.push_back({"bottom-up rows", {}, 96, RowOrder::kBottomUp});
  return modes;
}

std::vector<std::uint8_t> InOrder(const std::vector<std::uint8_t>& topDown, int width, int height, RowOrder order) {
  if (order == RowOrder::kTopDown) return topDown;
  std::vector<std::uint8_t> flipped(topDown.size());
  const std::size_t row = std::size_t(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::memcpy(&flipped[std::size_t(height - 1 - y) * row], &topDown[std::size_t(y) * row], row);
  }
  return flipped;
}

TEST(ChangedRectsTest, PacketsEqualThePlainEncodersWhenTheRectanglesCoverEveryChange) {
  constexpr int kHeight = 64;
  for (const Mode& mode : Modes()) {
    const FrameGeometry geometry{mode.width, kHeight, mode.order};
    auto plain = Encoder::Create(geometry, mode.options);
    auto told = Encoder::Create(geometry, mode.options);
    ASSERT_TRUE(plain && told) << mode.name;
    // The same rows refreshed in both (otherwise seeded from the clock).
    ASSERT_TRUE(plain->SetRefreshSeed(11) && told->SetRefreshSeed(11));
    std::vector<std::uint8_t> expected(plain->MaxPacketBytes()), got(told->MaxPacketBytes());
    const std::vector<Step> steps = Steps(mode.width, kHeight, 60, 7);
    for (std::size_t n = 0; n < steps.size(); ++n) {
      if (n == 30) {  // a quality change midway: settled rows are judged afresh
        ASSERT_TRUE(plain->SetQuality(3));
        ASSERT_TRUE(told->SetQuality(3));
      }
      const FrameFlags flags{.forceKeyframe = n == 45};
      const std::vector<std::uint8_t> frame = InOrder(steps[n].frame, mode.width, kHeight, mode.order);
      auto a = plain->EncodeInto(frame, expected, flags);
      auto b = told->EncodeChangedInto(frame, steps[n].changed, got, flags);
      ASSERT_TRUE(a && b) << mode.name << " frame " << n;
      ASSERT_EQ(*a, *b) << mode.name << " frame " << n;
      ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + std::ptrdiff_t(*a), got.begin()))
          << mode.name << " frame " << n;
    }
  }
}

TEST(ChangedRectsTest, AChangeOutsideTheRectanglesIsNotLookedFor) {
  constexpr int kWidth = 96, kHeight = 64;
  for (const bool lossless : {false, true}) {
    EncoderOptions options;
    options.lossless = lossless;
    const FrameGeometry geometry{kWidth, kHeight, RowOrder::kTopDown};
    auto plain = Encoder::Create(geometry, options);
    auto told = Encoder::Create(geometry, options);
    ASSERT_TRUE(plain && told);
    ASSERT_TRUE(plain->SetRefreshSeed(11) && told->SetRefreshSeed(11));
    std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4, 0x80);
    const ChangedRect all{0, 0, kWidth, kHeight};
    // A few frames settle every row (a pair follower's reference is written
    // only once it is sent alone); then a pixel changes and is not reported.
    std::vector<std::uint8_t> scratch(told->MaxPacketBytes());
    for (int n = 0; n < 4; ++n) {
      ASSERT_TRUE(plain->Encode(frame));
      ASSERT_TRUE(told->EncodeChangedInto(frame, std::span(&all, 1), scratch));
    }
    frame[(10 * kWidth + 20) * 4] = 0x11;
    auto seen = plain->Encode(frame);
    std::vector<std::uint8_t> packet(told->MaxPacketBytes());
    auto missed = told->EncodeChangedInto(frame, {}, packet);
    ASSERT_TRUE(seen && missed);
    packet.resize(*missed);
    auto unchanged = Encoder::Create(geometry, options);
    ASSERT_TRUE(unchanged && unchanged->SetRefreshSeed(11));
    EXPECT_NE(*seen, packet) << (lossless ? "lossless" : "delta");
    // Not seen: the packet says "nothing changed", as for an equal frame.
    std::vector<std::uint8_t> same(std::size_t(kWidth) * kHeight * 4, 0x80);
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(unchanged->Encode(same));
    EXPECT_EQ(*unchanged->Encode(same), packet) << (lossless ? "lossless" : "delta");
  }
}

}  // namespace
}  // namespace deskcodec
