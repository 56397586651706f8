// Lossless mode on real recordings: every frame decodes to the input's exact
// B, G and R; and without the flag the packets are byte for byte what the
// codec made before lossless mode existed, at several settings.
//
// The bundled recording (data/terminal-lsR) always runs; the shared corpus
// scenes run when ../shared/corpus is there.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec_flags.h"
#include "deskcodec/deskcodec.h"
#include "format/exact_payload.h"
#include "format/frame_packet.h"
#include "media/scene_reader.h"
#include "support/lock_step.h"

namespace deskcodec {
namespace {

// The path starts from DESKCODEC_SOURCE_DIR, fixed at build time, so the test finds the recording
// whatever directory it is run from. An empty result makes Scenes leave this entry out.
std::optional<corpus::SceneInfo> BundledScene() {
  return corpus::LoadScene(std::filesystem::path(DESKCODEC_SOURCE_DIR) / "data" / "terminal-lsR");
}

// A recording and how many of its first frames to use. The exactness test takes the count as an
// upper limit; the digest test demands exactly that many.
struct Scene {
  corpus::SceneInfo info;
  int frames;
};

// The bundled recording, then the corpus scenes that are present.
std::vector<Scene> Scenes(const std::vector<const char*>& corpusNames, int bundledFrames, int corpusFrames) {
  std::vector<Scene> scenes;
  // Without a reader for compressed frames the list stays empty, which both tests turn into a skip
  // instead of a failure.
  if (corpus::CanReadCompressedFrames()) {
    // The bundled recording has to go in first: both tests recognise it by comparing a scene's
    // address with scenes.front().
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
                                           40, 40);
  if (scenes.empty()) GTEST_SKIP() << "no recording readable (data/terminal-lsR, ../shared/corpus) or no zstd reader";
  for (const Scene& scene : scenes) {
    for (bool wholeFrame : {false, true}) {
      // Whole frames once, on the bundled recording only: they share every rule but the split.
      if (wholeFrame && &scene != &scenes.front()) continue;
      const int frameCount = wholeFrame ? 20 : scene.frames;
      SCOPED_TRACE(scene.info.name + (wholeFrame ? ", whole frame" : ", split"));
      const FrameGeometry geometry{scene.info.width, scene.info.height, RowOrder::kTopDown};
      // Only the encoder is told about lossless mode. The decoder gets just the framing, so it
      // must manage with what the packets themselves say.
      auto encoder = Encoder::Create(geometry, {.wholeFrame = wholeFrame, .lossless = true});
      auto decoder = Decoder::Create(geometry, {.wholeFrame = wholeFrame});
      ASSERT_TRUE(encoder.ok() && decoder.ok());
      // Encoder, decoder, reader and output buffer are all new for each pass, so the whole-frame
      // pass starts again from the first frame with nothing carried over from the split one.
      corpus::SceneReader reader;
      ASSERT_TRUE(reader.Open(scene.info.frameFile, scene.info.width, scene.info.height));
      std::vector<std::uint8_t> frame, shown(geometry.FrameBytes(), 0);
      // Split packets leave the top row of an odd height uncoded.
      const std::size_t skipped = wholeFrame ? 0 : std::size_t(scene.info.height & 1) * geometry.width * 4;
      std::size_t bytes = 0;
      int frames = 0;
      // The count is tested before the read, so no frame beyond the limit is fetched. A recording
      // shorter than the limit simply ends the loop early.
      for (; frames < frameCount && reader.ReadFrame(frame); ++frames) {
        auto packet = encoder->Encode(frame);
        ASSERT_TRUE(packet.ok()) << packet.error().message;
        bytes += packet->size();
        // Each packet is decoded before the next frame is encoded, and always into the same
        // buffer, so the decoder follows the encoder's sequence without gaps.
        ASSERT_TRUE(decoder->DecodeInto(*packet, shown).ok()) << "frame " << frames + 1;
        // Rows are top-down, so the uncoded top row is the start of the buffer. For 1280x1023
        // split, skipped is 1 * 1280 * 4 = 5120 bytes and checking begins at pixel 1280; an even
        // height or a whole frame begins at 0.
        for (std::size_t i = skipped; i < frame.size(); i += 4) {
          // Three bytes are compared with the input, but the fourth must be 0xFF whatever the
          // input holds there. As shown starts zeroed, a pixel that was never written fails here
          // even if it is black.
          if (std::memcmp(&frame[i], &shown[i], 3) != 0 || shown[i + 3] != 0xFF) {
            FAIL() << "frame " << frames + 1 << ", pixel " << i / 4 << " not exact";
          }
        }
      }
      // Catches a recording that opens but yields no frame, which would otherwise pass with
      // nothing compared.
      EXPECT_GT(frames, 0);
      // The expectation above does not stop the test, so the division guards against zero frames
      // itself.
      std::printf("%s%s: %d frames exact, %zu bytes a frame\n", scene.info.name.c_str(),
                  wholeFrame ? " (whole frame)" : "", frames, bytes / std::size_t(frames ? frames : 1));
    }
  }
}

// The moves of a packed exact payload (tag and zstd frame), read as the
// decoder reads them; empty for other forms.
std::vector<ExactMove> MovesOf(const std::uint8_t* payload, std::size_t length) {
  std::vector<ExactMove> moves;
  if (length < 2 || (payload[0] != kExactTagPacked && payload[0] != kExactTagKeyframe)) return moves;
  const unsigned long long declared = ZSTD_getFrameContentSize(payload + 1, length - 1);
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) {
    ADD_FAILURE() << "an exact payload without its content size";
    return moves;
  }
  std::vector<std::uint8_t> content(static_cast<std::size_t>(declared));
  const std::size_t size = ZSTD_decompress(content.data(), content.size(), payload + 1, length - 1);
  if (ZSTD_isError(size)) {
    ADD_FAILURE() << "an exact payload that does not decompress";
    return moves;
  }
  VarintReader reader(content.data(), size);
  reader.Next();  // flags
  const std::uint32_t count = reader.Next();
  for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
    ExactMove move{};
    move.x = std::int32_t(reader.Next());
    move.y = std::int32_t(reader.Next());
    move.width = std::int32_t(reader.Next());
    move.height = std::int32_t(reader.Next());
    move.dx = UnZigZag(reader.Next());
    move.dy = UnZigZag(reader.Next());
    moves.push_back(move);
  }
  EXPECT_TRUE(reader.ok());
  return moves;
}

// The decode-cost budget lets a payload write kExactWriteBudget times its
// half; the encoder's moves are strips no two moves share, widened by under a
// strip on either side, so it writes less than 4 times the half.
TEST(LosslessCorpus, PayloadsStayFarInsideTheWriteBudget) {
  const std::vector<Scene> scenes = Scenes({"terminal-lsR", "browser-scroll", "window-drag", "video-window",
                                            "idle-clock-1366x768", "terminal-man-1280x1023", "photo-desktop",
                                            "fullscreen-movie-1280x720"},
                                           40, 1000);
  if (scenes.empty()) GTEST_SKIP() << "no recording readable (data/terminal-lsR, ../shared/corpus) or no zstd reader";
  double worst = 0;
  std::string worstWhere = "none";
  for (const Scene& scene : scenes) {
    for (bool wholeFrame : {false, true}) {
      const FrameGeometry geometry{scene.info.width, scene.info.height, RowOrder::kTopDown};
      auto encoder = Encoder::Create(geometry, {.wholeFrame = wholeFrame, .lossless = true});
      ASSERT_TRUE(encoder.ok());
      corpus::SceneReader reader;
      ASSERT_TRUE(reader.Open(scene.info.frameFile, scene.info.width, scene.info.height));
      const std::uint64_t n =
          std::uint64_t(scene.info.width) * std::uint64_t(wholeFrame ? scene.info.height : scene.info.height / 2);
      const std::string name = scene.info.name + (wholeFrame ? " (whole frame)" : "");
      std::vector<std::uint8_t> frame;
      for (int f = 0; f < scene.frames && reader.ReadFrame(frame); ++f) {
        auto packet = encoder->Encode(frame);
        ASSERT_TRUE(packet.ok()) << packet.error().message;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> halves;  // kind, length
        const std::uint8_t* payload = packet->data();
        if (wholeFrame) {
          halves.push_back({PAYLOAD_EXACT, std::uint32_t(packet->size())});
        } else {
          const FramePacketHeader header = ReadPacketHeader(packet->data());
          halves = {{header.firstKind, header.firstLength}, {header.secondKind, header.secondLength}};
          payload += kPacketHeaderBytes;
        }
        for (const auto& [kind, length] : halves) {
          if (kind == PAYLOAD_EXACT) {
            const std::vector<ExactMove> moves = MovesOf(payload, length);
            const std::uint64_t written = ExactPixelsWritten(moves.data(), std::uint32_t(moves.size()), n);
            EXPECT_LE(written, 4 * n) << name << ", frame " << f + 1;
            const double ratio = double(written) / double(n);
            if (ratio > worst) {
              worst = ratio;
              worstWhere = name + ", frame " + std::to_string(f + 1);
            }
          }
          payload += length;
        }
      }
    }
  }
  std::printf("most pixels an exact payload wrote: %.3f times its half (%s); the budget is %llu\n", worst,
              worstWhere.c_str(), static_cast<unsigned long long>(kExactWriteBudget));
}

// FNV-1a over what the packets say: each half's kind, and the length and
// bytes of delta payloads. JPEG bytes come from the JPEG library and are left
// out; what the encoder does after a JPEG half still shows in the deltas.
class PacketDigest {
 public:
  // The XOR comes before the multiplication, and the product wraps modulo 2^64. Each step depends
  // on the last, so the order of the bytes counts, and any change here invalidates every digest in
  // kDigests.
  void Add(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ data[i]) * 0x100000001B3ull;
  }
  void AddWord(std::uint32_t word) {
    // Bytes are taken lowest first by shifting, so the digest does not depend on the machine's
    // byte order: 0x01020304 is hashed as 04 03 02 01.
    const std::uint8_t bytes[4] = {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
                                   std::uint8_t(word >> 24)};
    Add(bytes, 4);
  }
  void AddPacket(const std::vector<std::uint8_t>& packet, bool wholeFrame) {
    if (wholeFrame) {
      // A whole-frame packet is read here without a header, so its kind comes from the first byte:
      // 0xFF, with which every JPEG stream begins, means JPEG. An empty packet counts as a delta
      // of length 0.
      const bool jpeg = !packet.empty() && packet[0] == 0xFF;
      AddWord(jpeg ? PAYLOAD_JPEG : PAYLOAD_DELTA);
      if (!jpeg) AddPayload(packet.data(), packet.size());
      return;
    }
    // A split packet must hold the full header and both payloads, because the lengths are used as
    // they stand. The payloads follow the header in the order first, second.
    const FramePacketHeader header = ReadPacketHeader(packet.data());
    const std::uint8_t* payload = packet.data() + kPacketHeaderBytes;
    for (const auto& [kind, length] : {std::pair{header.firstKind, header.firstLength},
                                      std::pair{header.secondKind, header.secondLength}}) {
      AddWord(kind);
      if (kind != PAYLOAD_JPEG) AddPayload(payload, length);
      // The step is taken for JPEG halves too, though their bytes are not hashed; otherwise a
      // delta in the second half would be read from the wrong place.
      payload += length;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  // Hashing the length ahead of the bytes marks where a payload ends, so bytes moving from one
  // payload to the next change the digest.
  void AddPayload(const std::uint8_t* data, std::size_t size) {
    AddWord(static_cast<std::uint32_t>(size));
    Add(data, size);
  }
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// One way of running the encoder. The name is also part of the key in kDigests, so renaming a
// setting means renaming its entries there.
struct Setting {
  const char* name;
  DWORD quality;
  DWORD flags;
  // Forces a keyframe on every frame whose index is a multiple of this; 0 forces none. With 7, the
  // 30 bundled frames have them at 0, 7, 14, 21 and 28.
  int keyframeEvery;
};

const Setting kSettings[] = {
    {"q4", 4, 0, 0},
    {"q5", 5, 0, 0},
    {"q1", 1, 0, 0},
    {"q3 adaptive", 3, CODEC_ADAPTIVE, 0},
    {"q4 grey", 4, CODEC_GRAYSCALE, 0},
    {"q5 whole frame", 5, CODEC_WHOLE_FRAME, 0},
    {"q2 adaptive whole frame", 2, CODEC_ADAPTIVE | CODEC_WHOLE_FRAME, 0},
    {"q4 keyframe every 7", 4, 0, 7},
    {"q4 lossless", 4, CODEC_LOSSLESS, 0},
    {"q4 lossless keyframe every 7", 4, CODEC_LOSSLESS, 7},
    {"q3 lossless whole frame", 3, CODEC_LOSSLESS | CODEC_WHOLE_FRAME, 0},
};

// Digests of the packets the codec made before lossless mode existed (and,
// for the lossless settings, before mixed mode existed), for the first
// frames of each recording (30 of the bundled one, 12 of each scene).
const std::map<std::string, std::uint64_t> kDigests = {
    {"bundled terminal-lsR, q4", 0xfec6f21903b4e1a2ull},
    {"bundled terminal-lsR, q5", 0x9726634c28f4a422ull},
    {"bundled terminal-lsR, q1", 0x7e21116e0d7c5c7bull},
    {"bundled terminal-lsR, q3 adaptive", 0x52688f8a6446140dull},
    {"bundled terminal-lsR, q4 grey", 0x5f8485e9da9fec85ull},
    {"bundled terminal-lsR, q5 whole frame", 0x9153f479dd35f204ull},
    {"bundled terminal-lsR, q2 adaptive whole frame", 0x1ba845598ade5c69ull},
    {"bundled terminal-lsR, q4 keyframe every 7", 0x87d49b6addac57cbull},
    {"window-drag, q4", 0x828ee06cff64c8bbull},
    {"window-drag, q5", 0x6e9484d94623254eull},
    {"window-drag, q1", 0x64bde73cf937a6cbull},
    {"window-drag, q3 adaptive", 0xde5dfecef94d8e75ull},
    {"window-drag, q4 grey", 0x32e9baed339baf6cull},
    {"window-drag, q5 whole frame", 0xa64c6a4f3d5f3ba0ull},
    {"window-drag, q2 adaptive whole frame", 0xaa1f98dd21aa619full},
    {"window-drag, q4 keyframe every 7", 0x4d90fd21c415d6fbull},
    {"browser-scroll, q4", 0xcd8eab18ba578481ull},
    {"browser-scroll, q5", 0x268bb6fd0bab526dull},
    {"browser-scroll, q1", 0x565caf29351697a4ull},
    {"browser-scroll, q3 adaptive", 0xa512dc414f46e8e7ull},
    {"browser-scroll, q4 grey", 0x453771774bf1bf3bull},
    {"browser-scroll, q5 whole frame", 0x77f01ba7b89e234bull},
    {"browser-scroll, q2 adaptive whole frame", 0xa43fd31536dd89b3ull},
    {"browser-scroll, q4 keyframe every 7", 0x89ac3c6016aed648ull},
    {"video-window, q4", 0x16785c0bbbc2cb26ull},
    {"video-window, q5", 0xd4ac7e5156745a73ull},
    {"video-window, q1", 0xda630e1ba752b45bull},
    {"video-window, q3 adaptive", 0x2b65aab7a639262dull},
    {"video-window, q4 grey", 0x4c127364b98c22eull},
    {"video-window, q5 whole frame", 0xbbb1535176dc5f64ull},
    {"video-window, q2 adaptive whole frame", 0xa6d4624d0adb1734ull},
    {"video-window, q4 keyframe every 7", 0x26968cef6c07b049ull},
    {"terminal-man-1280x1023, q4", 0xa40bcf6a8cfdecaeull},
    {"terminal-man-1280x1023, q5", 0x730b967ef7e51298ull},
    {"terminal-man-1280x1023, q1", 0xfd2c07f9c675436ull},
    {"terminal-man-1280x1023, q3 adaptive", 0x9dfccf2190424d31ull},
    {"terminal-man-1280x1023, q4 grey", 0xf094cae3da6339bbull},
    {"terminal-man-1280x1023, q5 whole frame", 0xedfb28ff3aa6d6aeull},
    {"terminal-man-1280x1023, q2 adaptive whole frame", 0xa9b423f474232da1ull},
    {"terminal-man-1280x1023, q4 keyframe every 7", 0xfd33c739983fad3bull},
    {"idle-clock-1366x768, q4", 0x9ba840ef7543964cull},
    {"idle-clock-1366x768, q5", 0x757a6269c3a4dd67ull},
    {"idle-clock-1366x768, q1", 0xfa54a19dc98bd835ull},
    {"idle-clock-1366x768, q3 adaptive", 0x87783d43852acfe1ull},
    {"idle-clock-1366x768, q4 grey", 0x2f8fb8b8cd7fe135ull},
    {"idle-clock-1366x768, q5 whole frame", 0x75579d6b31dbf5ceull},
    {"idle-clock-1366x768, q2 adaptive whole frame", 0x5b37b646adf56cd6ull},
    {"idle-clock-1366x768, q4 keyframe every 7", 0xabae50f8e3d97c51ull},
    {"bundled terminal-lsR, q4 lossless", 0xff7216fb3343d0cfull},
    {"bundled terminal-lsR, q4 lossless keyframe every 7", 0x9bcabb2c68567f1dull},
    {"bundled terminal-lsR, q3 lossless whole frame", 0xa6e01338fc609130ull},
    {"window-drag, q4 lossless", 0x5d93952d3e2dff1dull},
    {"window-drag, q4 lossless keyframe every 7", 0x34ef55e259a4507full},
    {"window-drag, q3 lossless whole frame", 0xbe4ac99daa66208aull},
    {"browser-scroll, q4 lossless", 0x4a686967f9d0187cull},
    {"browser-scroll, q4 lossless keyframe every 7", 0x9f96fcf9c1fbc74ull},
    {"browser-scroll, q3 lossless whole frame", 0x77b520dd93719cb8ull},
    {"video-window, q4 lossless", 0xe4294571b0dd9224ull},
    {"video-window, q4 lossless keyframe every 7", 0x1766a73cd39c18efull},
    {"video-window, q3 lossless whole frame", 0x9598c59b7e633a34ull},
    {"terminal-man-1280x1023, q4 lossless", 0x66c4b41a9ada7fd6ull},
    {"terminal-man-1280x1023, q4 lossless keyframe every 7", 0x34fecad6572fd6cdull},
    {"terminal-man-1280x1023, q3 lossless whole frame", 0x8b930781f7964f57ull},
    {"idle-clock-1366x768, q4 lossless", 0xdb2f35ec0dfbf1e9ull},
    {"idle-clock-1366x768, q4 lossless keyframe every 7", 0x2ee10777a00369ebull},
    {"idle-clock-1366x768, q3 lossless whole frame", 0xbab143d65b1f84d9ull},
};

TEST(LosslessOptIn, PacketsWithoutTheFlagAreUnchanged) {
  const std::vector<Scene> scenes =
      Scenes({"window-drag", "browser-scroll", "video-window", "terminal-man-1280x1023", "idle-clock-1366x768"}, 30, 12);
  if (scenes.empty()) GTEST_SKIP() << "no recording readable (data/terminal-lsR, ../shared/corpus) or no zstd reader";
  for (const Scene& scene : scenes) {
    // The prefix keeps the bundled recording's keys apart from those of a corpus scene, whose
    // digest covers a different number of frames.
    const std::string sceneName = &scene == &scenes.front() ? "bundled " + scene.info.name : scene.info.name;
    const std::vector<std::vector<std::uint8_t>> frames = corpus::ReadFrames(scene.info, scene.frames);
    // A digest covers all the frames together, so a shorter recording could not match. Stopping
    // here names the real cause.
    ASSERT_EQ(int(frames.size()), scene.frames) << sceneName;
    for (const Setting& setting : kSettings) {
      // Through the driver's messages, as a host sends them, with the row
      // refresh's random picks seeded alike every run.
      testing::Endpoint sender;
      // Each half has its own random state, so both are set, and before the first Compress. The
      // sender is new for each setting, so no setting inherits another's state.
      sender.state().encoderHalves[0].randomState = 12345;
      sender.state().encoderHalves[1].randomState = 67890;
      PacketDigest digest;
      std::vector<std::uint8_t> packet;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        // Testing for 0 first also keeps the modulo from dividing by zero.
        const bool key = setting.keyframeEvery > 0 && f % std::size_t(setting.keyframeEvery) == 0;
        testing::Frame input(scene.info.width, scene.info.height);
        std::memcpy(input.pixels.data(), frames[f].data(), input.bytes());
        ASSERT_EQ(sender.Compress(input, setting.flags | (key ? CODEC_FORCE_KEYFRAME : 0), setting.quality, packet),
                  ICERR_OK);
        digest.AddPacket(packet, (setting.flags & CODEC_WHOLE_FRAME) != 0);
      }
      const std::string key = sceneName + ", " + setting.name;
      const auto expected = kDigests.find(key);
      // This must stop the test, since the next check reads through the iterator.
      ASSERT_NE(expected, kDigests.end()) << "no digest recorded for {\"" << key << "\", 0x" << std::hex
                                          << digest.value() << "ull},";
      // A mismatch does not stop the loop, so one run reports every digest that changed, each
      // printed as an entry for the map.
      EXPECT_EQ(digest.value(), expected->second) << key << ": now {\"" << key << "\", 0x" << std::hex
                                                  << digest.value() << "ull},";
    }
  }
}

}  // namespace
}  // namespace deskcodec
