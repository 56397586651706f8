// Lossless mode on real recordings: every frame decodes to the input's exact
// B, G and R; and without the flag the packets are byte for byte what the
// codec made before lossless mode existed, at several settings.
//
// The bundled recording (data/terminal-lsR) always runs; the shared corpus
// scenes run when ../shared/corpus is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "format/frame_packet.h"
#include "tools/scene_reader.h"

namespace deskcodec {
namespace {

std::optional<corpus::SceneInfo> BundledScene() {
  return corpus::LoadScene(std::filesystem::path(DESKCODEC_SOURCE_DIR) / "data" / "terminal-lsR");
}

struct Scene {
  corpus::SceneInfo info;
  int frames;
};

// The bundled recording, then the corpus scenes that are present.
std::vector<Scene> Scenes(const std::vector<const char*>& corpusNames, int bundledFrames, int corpusFrames) {
  std::vector<Scene> scenes;
  if (corpus::CanReadCompressedFrames()) {
    if (auto bundled = BundledScene()) scenes.push_back({*bundled, bundledFrames});
    for (const char* name : corpusNames) {
      if (auto scene = corpus::FindScene(name)) scenes.push_back({*scene, corpusFrames});
    }
  }
  return scenes;
}

TEST(LosslessCorpus, EveryFrameDecodesToTheExactPicture) {
  const std::vector<Scene> scenes = Scenes({"terminal-lsR", "browser-scroll", "window-drag", "video-window",
                                            "idle-clock-1366x768", "terminal-man-1280x1023"},
                                           90, 40);
  if (scenes.empty()) GTEST_SKIP() << "no recording readable (data/terminal-lsR, ../shared/corpus) or no zstd reader";
  for (const Scene& scene : scenes) {
    for (bool wholeFrame : {false, true}) {
      // Whole frames once, on the bundled recording only: they share every rule but the split.
      if (wholeFrame && &scene != &scenes.front()) continue;
      SCOPED_TRACE(scene.info.name + (wholeFrame ? ", whole frame" : ", split"));
      const FrameGeometry geometry{scene.info.width, scene.info.height, RowOrder::kTopDown};
      auto encoder = Encoder::Create(geometry, {.wholeFrame = wholeFrame, .lossless = true});
      auto decoder = Decoder::Create(geometry, {.wholeFrame = wholeFrame});
      ASSERT_TRUE(encoder.ok() && decoder.ok());
      corpus::SceneReader reader;
      ASSERT_TRUE(reader.Open(scene.info.frameFile, scene.info.width, scene.info.height));
      std::vector<std::uint8_t> frame, shown(geometry.FrameBytes(), 0);
      // Split packets leave the top row of an odd height uncoded.
      const std::size_t skipped = wholeFrame ? 0 : std::size_t(scene.info.height & 1) * geometry.width * 4;
      std::size_t bytes = 0;
      int frames = 0;
      for (; frames < scene.frames && reader.ReadFrame(frame); ++frames) {
        auto packet = encoder->Encode(frame);
        ASSERT_TRUE(packet.ok()) << packet.error().message;
        bytes += packet->size();
        ASSERT_TRUE(decoder->DecodeInto(*packet, shown).ok()) << "frame " << frames + 1;
        for (std::size_t i = skipped; i < frame.size(); i += 4) {
          if (std::memcmp(&frame[i], &shown[i], 3) != 0 || shown[i + 3] != 0xFF) {
            FAIL() << "frame " << frames + 1 << ", pixel " << i / 4 << " not exact";
          }
        }
      }
      EXPECT_GT(frames, 0);
      std::printf("%s%s: %d frames exact, %zu bytes a frame\n", scene.info.name.c_str(),
                  wholeFrame ? " (whole frame)" : "", frames, bytes / std::size_t(frames ? frames : 1));
    }
  }
}

// FNV-1a over what the packets say: each half's kind, and the length and
// bytes of delta payloads. JPEG bytes come from the JPEG library and are left
// out; what the encoder does after a JPEG half still shows in the deltas.
class PacketDigest {
 public:
  void Add(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ data[i]) * 0x100000001B3ull;
  }
  void AddWord(std::uint32_t word) {
    const std::uint8_t bytes[4] = {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
                                   std::uint8_t(word >> 24)};
    Add(bytes, 4);
  }
  void AddPacket(const std::vector<std::uint8_t>& packet, bool wholeFrame) {
    if (wholeFrame) {
      const bool jpeg = !packet.empty() && packet[0] == 0xFF;
      AddWord(jpeg ? PAYLOAD_JPEG : PAYLOAD_DELTA);
      if (!jpeg) AddPayload(packet.data(), packet.size());
      return;
    }
    const FramePacketHeader header = ReadPacketHeader(packet.data());
    const std::uint8_t* payload = packet.data() + kPacketHeaderBytes;
    for (const auto& [kind, length] : {std::pair{header.firstKind, header.firstLength},
                                      std::pair{header.secondKind, header.secondLength}}) {
      AddWord(kind);
      if (kind != PAYLOAD_JPEG) AddPayload(payload, length);
      payload += length;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  void AddPayload(const std::uint8_t* data, std::size_t size) {
    AddWord(static_cast<std::uint32_t>(size));
    Add(data, size);
  }
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

struct Setting {
  const char* name;
  EncoderOptions options;
  int keyframeEvery;
};

const Setting kSettings[] = {
    {"q4", {.quality = 4}, 0},
    {"q5", {.quality = 5}, 0},
    {"q1", {.quality = 1}, 0},
    {"q3 adaptive", {.quality = 3, .adaptive = true}, 0},
    {"q4 grey", {.quality = 4, .grayscale = true}, 0},
    {"q5 whole frame", {.quality = 5, .wholeFrame = true}, 0},
    {"q2 adaptive whole frame", {.quality = 2, .adaptive = true, .wholeFrame = true}, 0},
    {"q4 keyframe every 7", {.quality = 4}, 7},
};

// Digests of the packets the codec made before lossless mode existed, for the
// first frames of each recording (30 of the bundled one, 12 of each scene).
const std::map<std::string, std::uint64_t> kDigests = {
    {"bundled terminal-lsR, q4", 0x4cff43ff406c03caull},
    {"bundled terminal-lsR, q5", 0xf2647f26ab5549e3ull},
    {"bundled terminal-lsR, q1", 0x4d5f98af91f916ceull},
    {"bundled terminal-lsR, q3 adaptive", 0x489e22e8395337fcull},
    {"bundled terminal-lsR, q4 grey", 0xcc5a19c9aae611ceull},
    {"bundled terminal-lsR, q5 whole frame", 0x162fd94ca954c206ull},
    {"bundled terminal-lsR, q2 adaptive whole frame", 0x628bb7954e4f2ed4ull},
    {"bundled terminal-lsR, q4 keyframe every 7", 0xeaac9a1d728ebd4eull},
    {"window-drag, q4", 0x14035548d35202c5ull},
    {"window-drag, q5", 0x78efcfff2b2bcfb9ull},
    {"window-drag, q1", 0xb7d29df8995c6a42ull},
    {"window-drag, q3 adaptive", 0x34f185e169d18bafull},
    {"window-drag, q4 grey", 0x75dbbac8c9139f00ull},
    {"window-drag, q5 whole frame", 0x34d33842e5146ac6ull},
    {"window-drag, q2 adaptive whole frame", 0x3c00b8a9d04420afull},
    {"window-drag, q4 keyframe every 7", 0xb0693dbaf035919aull},
    {"browser-scroll, q4", 0xa32b610d98e301d6ull},
    {"browser-scroll, q5", 0xa58652210536139eull},
    {"browser-scroll, q1", 0x5b6ac0d235181cabull},
    {"browser-scroll, q3 adaptive", 0xd270dfb8b5c87953ull},
    {"browser-scroll, q4 grey", 0xc5d2ab1a18c7b2caull},
    {"browser-scroll, q5 whole frame", 0x5f2e8cd887f12dc9ull},
    {"browser-scroll, q2 adaptive whole frame", 0x8d31ee46becb5ab1ull},
    {"browser-scroll, q4 keyframe every 7", 0x3962a193194fb13ull},
    {"video-window, q4", 0xc761cb81d07c5437ull},
    {"video-window, q5", 0x411a9a6004ca7495ull},
    {"video-window, q1", 0x16353ab7fe8f1664ull},
    {"video-window, q3 adaptive", 0xb130d6837b1a8c8aull},
    {"video-window, q4 grey", 0xbdc42fccb2670c52ull},
    {"video-window, q5 whole frame", 0x4bb92b4385d602b3ull},
    {"video-window, q2 adaptive whole frame", 0x4cc7e683a7f01beull},
    {"video-window, q4 keyframe every 7", 0x2364f8e33062d271ull},
    {"terminal-man-1280x1023, q4", 0x7c7e5c9b0b3fadcaull},
    {"terminal-man-1280x1023, q5", 0x8d0ff3f2a813777dull},
    {"terminal-man-1280x1023, q1", 0x2f40ce900324370full},
    {"terminal-man-1280x1023, q3 adaptive", 0xde17e1d34a1b3cd8ull},
    {"terminal-man-1280x1023, q4 grey", 0x8653a3bd9172c4ecull},
    {"terminal-man-1280x1023, q5 whole frame", 0xb485c35685d5f115ull},
    {"terminal-man-1280x1023, q2 adaptive whole frame", 0x4964470b39b973c2ull},
    {"terminal-man-1280x1023, q4 keyframe every 7", 0x836a546c2e0608a5ull},
    {"idle-clock-1366x768, q4", 0x56389f1bed80a02full},
    {"idle-clock-1366x768, q5", 0x4f9beb945f433dabull},
    {"idle-clock-1366x768, q1", 0x447e7a8e8da902d8ull},
    {"idle-clock-1366x768, q3 adaptive", 0x38efce4d2023a160ull},
    {"idle-clock-1366x768, q4 grey", 0xda6a7a303290494aull},
    {"idle-clock-1366x768, q5 whole frame", 0x8c03cedd1c5633b6ull},
    {"idle-clock-1366x768, q2 adaptive whole frame", 0x2d705ed08908576ull},
    {"idle-clock-1366x768, q4 keyframe every 7", 0xe9a4bf17c45b9558ull},
};

TEST(LosslessOptIn, PacketsWithoutTheFlagAreUnchanged) {
  const std::vector<Scene> scenes =
      Scenes({"window-drag", "browser-scroll", "video-window", "terminal-man-1280x1023", "idle-clock-1366x768"}, 30, 12);
  if (scenes.empty()) GTEST_SKIP() << "no recording readable (data/terminal-lsR, ../shared/corpus) or no zstd reader";
  for (const Scene& scene : scenes) {
    const std::string sceneName = &scene == &scenes.front() ? "bundled " + scene.info.name : scene.info.name;
    const FrameGeometry geometry{scene.info.width, scene.info.height, RowOrder::kTopDown};
    const std::vector<std::vector<std::uint8_t>> frames = corpus::ReadFrames(scene.info, scene.frames);
    ASSERT_EQ(int(frames.size()), scene.frames) << sceneName;
    for (const Setting& setting : kSettings) {
      auto encoder = Encoder::Create(geometry, setting.options);
      ASSERT_TRUE(encoder.ok());
      PacketDigest digest;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        const bool key = setting.keyframeEvery > 0 && f % std::size_t(setting.keyframeEvery) == 0;
        auto packet = encoder->Encode(frames[f], {.forceKeyframe = key});
        ASSERT_TRUE(packet.ok()) << packet.error().message;
        digest.AddPacket(*packet, setting.options.wholeFrame);
      }
      const std::string key = sceneName + ", " + setting.name;
      const auto expected = kDigests.find(key);
      ASSERT_NE(expected, kDigests.end()) << "no digest recorded for {\"" << key << "\", 0x" << std::hex
                                          << digest.value() << "ull},";
      EXPECT_EQ(digest.value(), expected->second) << key << ": now {\"" << key << "\", 0x" << std::hex
                                                  << digest.value() << "ull},";
    }
  }
}

}  // namespace
}  // namespace deskcodec
