// Platform failures on the k-th call, for every k over a short session in
// both directions: each gives its documented result or fallback, no state
// claims buffers it lacks, nothing leaks, and the frame after a refusal codes
// and decodes correctly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec_flags.h"
#include "format/frame_packet.h"
#include "platform/fault_injection.h"
#include "support/codec_harness.h"
#include "support/lock_step.h"

namespace deskcodec {
namespace {

using platform::FaultSite;
using testing::Endpoint;
using testing::Frame;
using testing::LockStep;

struct Step {
  const char* what;
  std::int32_t width, height;
  DWORD flags;
  DWORD level;
};

// Delta and JPEG halves, a mixed packet, a size change and whole frames.
// The halves have 40 rows: in adaptive mode the four rows cleared for
// refreshing then stay under the eighth that makes a half JPEG.
constexpr Step kSession[] = {
    {"first frame", 48, 80, 0, 4},
    {"keyframe", 48, 80, CODEC_FORCE_KEYFRAME, 4},
    {"first adaptive", 48, 80, CODEC_ADAPTIVE, 4},
    {"first half repainted", 48, 80, CODEC_ADAPTIVE, 4},
    {"exact colours", 48, 80, 0, 5},
    {"new size, grey", 40, 30, CODEC_GRAYSCALE, 3},
    {"whole-frame keyframe", 40, 30, CODEC_WHOLE_FRAME | CODEC_FORCE_KEYFRAME, 4},
    {"whole-frame delta", 40, 30, CODEC_WHOLE_FRAME, 4},
};
constexpr int kSteps = sizeof(kSession) / sizeof(kSession[0]);

std::vector<Frame> SessionInputs() {
  std::vector<Frame> inputs;
  std::mt19937 random(71);
  Frame picture = testing::DesktopFrame(48, 80, 72);
  for (int s = 0; s < kSteps; ++s) {
    const Step& step = kSession[s];
    if (picture.width != step.width || picture.height != step.height) {
      picture = testing::DesktopFrame(step.width, step.height, 73);
    }
    if (s == 3) {
      // A smooth new picture over the whole first half: a JPEG half.
      for (std::int32_t row = 0; row < 40; ++row) {
        for (std::int32_t x = 0; x < 48; ++x) picture.at(x, row) = std::uint32_t(x * 5) << 16 | std::uint32_t(row * 5) << 8 | 0x30;
      }
    } else {
      testing::Scribble(picture, 12, random);
    }
    inputs.push_back(picture);
  }
  return inputs;
}

// What a fault-free session produced at each step.
struct Expected {
  std::vector<std::uint8_t> packet;
  Frame output;
};

constexpr std::uint32_t kRefreshSeeds[2] = {0x1234567u, 0x7654321u};

void SeedRefresh(Endpoint& sender) {
  for (int h = 0; h < 2; ++h) sender.state().encoderHalves[h].randomState = kRefreshSeeds[h];
}

std::vector<std::uint32_t> Kinds(const std::vector<std::uint8_t>& packet, bool wholeFrame) {
  if (wholeFrame) return {packet.at(0) == 0xFF ? PAYLOAD_JPEG : PAYLOAD_DELTA};
  const FramePacketHeader header = ReadPacketHeader(packet.data());
  return {header.firstKind, header.secondKind};
}

// One half of the frame `output` (the whole frame when whole-frame).
std::vector<std::uint32_t> Region(const Frame& output, int h, bool wholeFrame) {
  const std::size_t n = wholeFrame ? output.pixels.size() : std::size_t(output.height / 2) * output.width;
  return {output.pixels.begin() + h * n, output.pixels.begin() + (h + 1) * n};
}

std::vector<std::uint32_t> Reference(const CodecState& receiver, int h) {
  const std::uint32_t* words = receiver.decoderHalves[h].reference;
  const std::size_t n = std::size_t(receiver.decoderAllocatedBytes) / 4;
  return words ? std::vector<std::uint32_t>(words, words + n) : std::vector<std::uint32_t>();
}

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DisarmAllFaults();
    inputs_ = SessionInputs();
    Endpoint sender;
    Endpoint receiver;
    SeedRefresh(sender);
    Frame output;
    for (int s = 0; s < kSteps; ++s) {
      const Step& step = kSession[s];
      if (output.width != step.width || output.height != step.height) output = Frame(step.width, step.height, 0xA5A5A5A5u);
      Frame input = inputs_[s];
      Expected e;
      ASSERT_EQ(sender.Compress(input, step.flags, step.level, e.packet), ICERR_OK) << step.what;
      ASSERT_EQ(receiver.Decompress(e.packet, output, step.flags), ICERR_OK) << step.what;
      e.output = output;
      expected_.push_back(std::move(e));
    }
    // The session must hold what it is meant to exercise.
    ASSERT_EQ(Kinds(expected_[1].packet, false), (std::vector<std::uint32_t>{PAYLOAD_JPEG, PAYLOAD_JPEG}));
    ASSERT_EQ(Kinds(expected_[3].packet, false), (std::vector<std::uint32_t>{PAYLOAD_JPEG, PAYLOAD_DELTA}));
    ASSERT_EQ(Kinds(expected_[6].packet, true), (std::vector<std::uint32_t>{PAYLOAD_JPEG}));
  }
  void TearDown() override { platform::DisarmAllFaults(); }

  // Runs the session with the k-th call of `site` failing. Returns whether
  // that call came (a failure was injected).
  bool RunWithFault(FaultSite site, std::uint64_t k);

  std::vector<Frame> inputs_;
  std::vector<Expected> expected_;
};

bool FaultInjection::RunWithFault(FaultSite site, std::uint64_t k) {
  const std::string where = "site " + std::to_string(static_cast<int>(site)) + ", call " + std::to_string(k);
  SCOPED_TRACE(where);
  const std::uint64_t injectedAtStart = platform::InjectedFaultCount();
  auto injected = [&] { return platform::InjectedFaultCount() - injectedAtStart; };
  platform::ArmFault(site, k);
  {
    Endpoint sender;
    // Without an encoder list the sender codes no JPEG: its packets differ.
    bool diverged = injected() != 0;
    Endpoint receiver;
    SeedRefresh(sender);
    LockStep lockStep;
    bool awaitingGoodFrame = false;
    Frame output;
    std::vector<std::uint8_t> packet;

    auto recover = [&] {
      // The host restarts both ends after a frame the receiver refused.
      sender.Reopen();
      receiver.Reopen();
      SeedRefresh(sender);
      lockStep.Forget();
      diverged = true;
      awaitingGoodFrame = true;
    };

    for (int s = 0; s < kSteps; ++s) {
      const Step& step = kSession[s];
      SCOPED_TRACE(step.what);
      const bool wholeFrame = (step.flags & CODEC_WHOLE_FRAME) != 0;
      const Expected& clean = expected_[s];
      if (output.width != step.width || output.height != step.height) output = Frame(step.width, step.height, 0xA5A5A5A5u);

      // Compressing.
      const std::uint64_t beforeCompress = injected();
      Frame input = inputs_[s];
      const LRESULT coded = sender.Compress(input, step.flags, step.level, packet);
      const bool failedInCompress = injected() != beforeCompress;
      EXPECT_EQ(testing::CheckHoldings(sender.state()), "");
      if (coded != ICERR_OK) {
        // Only buffers that cannot be had refuse a frame to compress.
        EXPECT_TRUE(failedInCompress);
        EXPECT_EQ(site, FaultSite::Allocation);
        EXPECT_EQ(coded, ICERR_MEMORY);
        EXPECT_EQ(sender.state().encoderAllocatedBytes, 0);
        diverged = true;
        awaitingGoodFrame = true;
        continue;  // nothing to send
      }
      if (failedInCompress) {
        EXPECT_TRUE(site == FaultSite::ThreadStart || site == FaultSite::Stream || site == FaultSite::JpegEncode);
        if (site == FaultSite::ThreadStart) {
          if (!diverged) {
            EXPECT_EQ(packet, clean.packet) << "the half coded on the calling thread differs";
          }
        } else if (!diverged) {
          // A JPEG that cannot be made goes as delta; the other half is as it was.
          const auto kinds = Kinds(packet, wholeFrame);
          const auto cleanKinds = Kinds(clean.packet, wholeFrame);
          int fellBack = 0;
          for (std::size_t h = 0; h < kinds.size(); ++h) {
            fellBack += cleanKinds[h] == PAYLOAD_JPEG && kinds[h] == PAYLOAD_DELTA;
          }
          EXPECT_EQ(fellBack, 1);
          if (!wholeFrame) {
            const FramePacketHeader a = ReadPacketHeader(packet.data());
            const FramePacketHeader b = ReadPacketHeader(clean.packet.data());
            if (kinds[0] == cleanKinds[0]) {
              EXPECT_TRUE(std::equal(packet.begin() + 16, packet.begin() + 16 + a.firstLength, clean.packet.begin() + 16));
            } else {
              EXPECT_TRUE(std::equal(packet.begin() + 16 + a.firstLength, packet.end(),
                                     clean.packet.begin() + 16 + b.firstLength, clean.packet.end()));
            }
          }
          diverged = true;
        }
      } else if (!diverged) {
        EXPECT_EQ(packet, clean.packet);
      }

      // Decompressing.
      const Frame outputBefore = output;
      const std::vector<std::uint32_t> referencesBefore[2] = {Reference(receiver.state(), 0),
                                                              Reference(receiver.state(), 1)};
      lockStep.BeforeDecode(receiver.state(), output);
      const CodecState& held = receiver.state();
      const std::int32_t shapeBefore[3] = {held.decoderAllocatedBytes, held.decoderWidth, held.decoderRows};
      const std::uint64_t beforeDecode = injected();
      const LRESULT decoded = receiver.Decompress(packet, output, step.flags);
      const bool failedInDecode = injected() != beforeDecode;
      const bool remade = shapeBefore[0] != held.decoderAllocatedBytes || shapeBefore[1] != held.decoderWidth ||
                          shapeBefore[2] != held.decoderRows;
      EXPECT_EQ(testing::CheckHoldings(receiver.state()), "");

      if (decoded == ICERR_OK) {
        if (failedInDecode) {
          EXPECT_EQ(site, FaultSite::ThreadStart);
        }
        EXPECT_EQ(lockStep.Check(sender.state(), receiver.state(), packet, output, wholeFrame), "");
        if (!diverged) {
          EXPECT_EQ(output.pixels, clean.output.pixels);
        }
        awaitingGoodFrame = false;
        continue;
      }
      EXPECT_TRUE(failedInDecode) << "refused without a fault: " << decoded;
      if (decoded == ICERR_MEMORY) {
        EXPECT_TRUE(site == FaultSite::Allocation || site == FaultSite::Canvas);
        EXPECT_EQ(receiver.state().decoderAllocatedBytes, 0);
        EXPECT_EQ(output.pixels, outputBefore.pixels) << "a refused frame wrote the output";
      } else {
        EXPECT_EQ(decoded, ICERR_BADFORMAT);
        EXPECT_TRUE(site == FaultSite::Stream || site == FaultSite::JpegDecode);
        // The half whose JPEG could not be drawn is left as it was; any
        // other half is decoded as in the clean run.
        const auto kinds = Kinds(packet, wholeFrame);
        int leftAlone = 0;
        for (int h = 0; h < static_cast<int>(kinds.size()); ++h) {
          const bool asClean = Region(output, h, wholeFrame) == Region(clean.output, h, wholeFrame);
          if (kinds[h] == PAYLOAD_JPEG && !asClean) {
            ++leftAlone;
            EXPECT_EQ(Region(output, h, wholeFrame), Region(outputBefore, h, wholeFrame)) << "half " << h;
            // Buffers made in this frame keep their starting words.
            const std::vector<std::uint32_t> kept =
                remade ? std::vector<std::uint32_t>(Reference(receiver.state(), h).size(), 0xFFFFFFFFu) : referencesBefore[h];
            EXPECT_EQ(Reference(receiver.state(), h), kept) << "half " << h;
          } else {
            EXPECT_TRUE(asClean) << "half " << h << " was not decoded";
          }
        }
        EXPECT_EQ(leftAlone, 1);
      }
      recover();
    }
    EXPECT_FALSE(awaitingGoodFrame) << "no good frame followed the refused one";
  }
  platform::DisarmAllFaults();
  EXPECT_LE(injected(), 1u);
  return injected() != 0;
}

const char* SiteName(FaultSite site) {
  switch (site) {
    case FaultSite::Allocation: return "allocation";
    case FaultSite::Canvas: return "canvas";
    case FaultSite::Stream: return "stream";
    case FaultSite::JpegEncode: return "JPEG encode";
    case FaultSite::JpegDecode: return "JPEG decode";
    case FaultSite::ThreadStart: return "thread start";
    default: return "?";
  }
}

TEST_F(FaultInjection, EveryCallOfEverySiteFailsCleanly) {
  const FaultSite sites[] = {FaultSite::Allocation, FaultSite::Canvas,     FaultSite::Stream,
                             FaultSite::JpegEncode, FaultSite::JpegDecode, FaultSite::ThreadStart};
  // A first run with nothing armed must match the clean session; it also
  // settles the test framework's own allocations before the heap is gauged.
  EXPECT_FALSE(RunWithFault(FaultSite::Allocation, 0));
  const std::uint64_t injectedAtStart = platform::InjectedFaultCount();
  for (FaultSite site : sites) {
    const std::int64_t heapBefore = testing::HeapInUse();
    std::uint64_t k = 1;
    while (k <= 500 && RunWithFault(site, k)) {
      if (HasFatalFailure()) return;
      ++k;
    }
    const std::int64_t heapAfter = testing::HeapInUse();
    // The session reaches every site, and its calls run out.
    EXPECT_GT(k, 1u) << SiteName(site) << " was never called";
    EXPECT_LE(k, 500u) << SiteName(site) << " failures did not run out";
    if (heapBefore >= 0) {
      EXPECT_LE(heapAfter - heapBefore, testing::HeapSlack()) << SiteName(site);
    }
    std::printf("%-12s failed on each of its %llu calls in turn\n", SiteName(site),
                static_cast<unsigned long long>(k - 1));
  }
  std::printf("faults injected: %llu\n", static_cast<unsigned long long>(platform::InjectedFaultCount() - injectedAtStart));
}

}  // namespace
}  // namespace deskcodec
