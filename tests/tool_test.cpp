// The deskcodec tool, run as a user runs it: round trips through session
// files, inspect, PNG in and out, bench, demo, the error paths, and ffmpeg
// input and output where ffmpeg is installed. Session files and the bench
// helpers are also checked directly.
#include <gtest/gtest.h>

#ifndef DESKCODEC_NO_TOOL

#include <nlohmann/json.hpp>

#include "cli/bench_run.h"
#include "cli/commands.h"
#include "media/child_process.h"
#include "media/decimal_digits.h"
#include "media/frame_io.h"
#include "media/media_error.h"
#include "media/png_io.h"
#include "tool_fixture.h"

namespace deskcodec::tool {
namespace {

// ---------------------------------------------------------------- round trips

struct SettingsCase {
  // Used as the suffix of the test's name by the lambda at the end of the suite's instantiation,
  // so it must be unique and hold only letters, digits and underscores.
  const char* name;
  std::vector<std::string> flags;
  // Must say the same as the flags, because the test encodes once through each and compares the
  // packets. A case without a quality flag therefore writes out 4, the tool's default.
  EncoderOptions options;
  // Kept outside the options because LibraryPackets takes it as an argument of its own. It is 0
  // where the flags ask for no interval.
  int keyframeEvery;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of a dump of its bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class ToolRoundTripTest : public ToolTest, public ::testing::WithParamInterface<SettingsCase> {};

// Each direction is checked on its own against the library: the session must hold the packets the
// library makes, and the tool's decoded frames must equal what a library decoder makes of those
// same packets. A failure thus shows whether encode or decode went astray.
TEST_P(ToolRoundTripTest, SessionHoldsTheLibrarysPacketsAndDecodesToTheirFrames) {
  const SettingsCase& c = GetParam();
  // The rate is 12 rather than the default 10, so the check on the session's rate further down
  // passes only if the flag took effect.
  std::vector<std::string> encodeArgs{"encode", raw_.string(), "--size", Size(), "--fps", "12", "-o",
                                      Path("s.avi"), "--quiet"};
  encodeArgs.insert(encodeArgs.end(), c.flags.begin(), c.flags.end());
  const ToolRun encoded = Tool(encodeArgs);
  ASSERT_EQ(encoded.status, 0) << encoded.err;

  // The tool's flags reach the codec: same packets as the library makes.
  const std::vector<Bytes> expected = LibraryPackets(frames_, c.options, c.keyframeEvery);
  ASSERT_EQ(SessionPackets(Path("s.avi")), expected);
  SessionReader reader(Path("s.avi"));
  EXPECT_EQ(reader.info().width, kWidth);
  EXPECT_EQ(reader.info().height, kHeight);
  EXPECT_EQ(reader.info().fps.PerSecond(), 12.0);
  EXPECT_EQ(reader.info().wholeFrame, c.options.wholeFrame);

  // No codec settings are passed here. What decode has to know, such as whole-frame coding, has to
  // come from the session file itself.
  const ToolRun decoded = Tool({"decode", Path("s.avi"), "-o", Path("out.bgra"), "--quiet"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // The raw output has no frame boundaries, so it is cut by the size of one source frame. The
  // count is asserted before the loop because the loop indexes the source frames and the packets
  // with the same number.
  const std::vector<Bytes> shown = Split(ReadBytes(Path("out.bgra")), frames_[0].size());
  ASSERT_EQ(shown.size(), frames_.size());
  // One decoder takes all packets in order, since a packet that is not a keyframe can build on the
  // picture before it. A new decoder for each frame would not match the tool.
  auto decoder = Decoder::Create({kWidth, kHeight}, {.wholeFrame = c.options.wholeFrame});
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i], decoder->Decode(expected[i]).value()) << "frame " << i + 1;
    // Grey output has lost the colour of the source, so no closeness to the source is asked of it.
    // The comparison with the library decoder above still covers it.
    if (!c.options.grayscale) { EXPECT_GT(Psnr(shown[i], frames_[i]), 30.0) << "frame " << i + 1; }
    // An infinite PSNR means a squared error of zero, so this asks for equality with the source,
    // where the line above is content with 30 dB.
    if (c.options.lossless) { EXPECT_TRUE(std::isinf(Psnr(shown[i], frames_[i]))) << "frame " << i + 1; }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ToolRoundTripTest,
    ::testing::Values(SettingsCase{"defaults", {}, {.quality = 4, .lossless = true}, 0},
                      SettingsCase{"compatible", {"--compatible"}, {.quality = 4}, 0},
                      SettingsCase{"exact", {"--compatible", "--quality", "5"}, {.quality = 5}, 0},
                      SettingsCase{"whole_frame",
                                   {"--compatible", "--whole-frame", "-q", "3"},
                                   {.quality = 3, .wholeFrame = true},
                                   0},
                      SettingsCase{"adaptive_keyframes",
                                   {"--compatible", "--adaptive", "--keyframe-every", "2"},
                                   {.quality = 4, .adaptive = true},
                                   2},
                      SettingsCase{"grey", {"--compatible", "--grey", "-q", "2"}, {.quality = 2, .grayscale = true}, 0},
                      SettingsCase{"lossless", {"--lossless"}, {.quality = 4, .lossless = true}, 0},
                      SettingsCase{"lossless_stripes_keyframes",
                                   {"--stripes", "3", "--keyframe-every", "2"},
                                   {.quality = 4, .lossless = true, .stripes = 3},
                                   2},
                      SettingsCase{"stripes_off", {"--stripes", "off"}, {.quality = 4, .lossless = true}, 0},
                      SettingsCase{"lossless_whole_frame_keyframes",
                                   {"--lossless", "--whole-frame", "--keyframe-every", "2"},
                                   {.quality = 4, .wholeFrame = true, .lossless = true},
                                   2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, BottomUpRawInputAndStandardInputGiveTheSameSession) {
  std::vector<Bytes> flipped = frames_;
  for (Bytes& frame : flipped) {
    // The rows are overwritten in place, so they must be read from a copy. Row 35 takes old row 0,
    // which by then has already been replaced by old row 35.
    Bytes copy = frame;
    const std::size_t stride = kWidth * 4;
    for (int y = 0; y < kHeight; ++y) std::memcpy(&frame[y * stride], &copy[(kHeight - 1 - y) * stride], stride);
  }
  WriteBytes(work_ / "flipped.raw", Concatenate(flipped));
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("a.avi"), "--quiet"}).status, 0);
  // The second argument is the file that becomes the tool's standard input. This one run covers
  // both reading from \"-\" and turning the rows over, so a mismatch below can come from either.
  const ToolRun fromStdin = Tool({"encode", "-", "--size", Size(), "--bottom-up", "-o", Path("b.avi"), "--quiet"},
                             work_ / "flipped.raw");
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(SessionPackets(Path("a.avi")), SessionPackets(Path("b.avi")));
}

TEST_F(ToolTest, PngFolderInAndOut) {
  fs::create_directories(work_ / "pngs");
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot-%03zu.png", i);
    WritePng(work_ / "pngs" / name, kWidth, kHeight, frames_[i], false);
  }
  const ToolRun encoded = Tool({"encode", Path("pngs"), "-o", Path("p.avi"), "--quiet"});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  // PNG carries no fourth byte of ours: it reads back as opaque alpha.
  std::vector<Bytes> opaque = frames_;
  for (Bytes& frame : opaque)
    for (std::size_t i = 3; i < frame.size(); i += 4) frame[i] = 0xFF;
  const std::vector<Bytes> packets = LibraryPackets(opaque, {.quality = 4, .lossless = true});
  EXPECT_EQ(SessionPackets(Path("p.avi")), packets);
  EXPECT_EQ(SessionReader(Path("p.avi")).info().fps.PerSecond(), 10.0);  // the default rate

  const ToolRun decoded = Tool({"decode", Path("p.avi"), "-o", Path("frames"), "--quiet"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  auto decoder = Decoder::Create({kWidth, kHeight});
  for (std::size_t i = 0; i < packets.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.png", i + 1);
    const Picture picture = ReadPng(work_ / "frames" / name);
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    const Bytes shown = decoder->Decode(packets[i]).value();
    for (std::size_t p = 0; p < shown.size(); p += 4) {
      ASSERT_EQ(std::memcmp(&picture.bgrx[p], &shown[p], 3), 0) << "frame " << i + 1 << " pixel " << p / 4;
    }
  }
  EXPECT_FALSE(fs::exists(work_ / "frames" / "000007.png"));
}

// ---------------------------------------------------------------- inspect

TEST_F(ToolTest, InspectListsEveryPacketAndTheTotals) {
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "--keyframe-every", "3", "-o", Path("s.avi"),
                  "--quiet"})
                .status,
            0);
  const std::vector<Bytes> packets = SessionPackets(Path("s.avi"));

  const ToolRun table = Tool({"inspect", Path("s.avi")});
  ASSERT_EQ(table.status, 0) << table.err;
  std::istringstream lines(table.out);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), packets.size()) << table.out;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::istringstream fields(rows[i]);
    std::size_t number = 0, bytes = 0;
    fields >> number >> bytes;
    EXPECT_EQ(number, i + 1);
    EXPECT_EQ(bytes, packets[i].size());
    const PacketInfo info = InspectPacket(packets[i]).value();
    EXPECT_NE(rows[i].find(std::string(PayloadKindName(info.halves[0].kind)) + " "), std::string::npos) << rows[i];
    EXPECT_EQ(rows[i].find(" K ") != std::string::npos, i % 3 == 0) << rows[i];
    total += packets[i].size();
  }
  EXPECT_NE(table.out.find(std::to_string(total) + " bytes"), std::string::npos) << table.out;

  const ToolRun json = Tool({"inspect", Path("s.avi"), "--json"});
  ASSERT_EQ(json.status, 0);
  const nlohmann::json listed = nlohmann::json::parse(json.out);
  EXPECT_EQ(listed["totals"]["bytes"], total) << json.out;
  EXPECT_EQ(listed["totals"]["keyframes"], 2) << json.out;
  ASSERT_EQ(listed["frames"].size(), packets.size()) << json.out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(listed["frames"][i]["frame"], i + 1);
    EXPECT_EQ(listed["frames"][i]["bytes"], packets[i].size());
    EXPECT_EQ(listed["frames"][i]["keyframe"], i % 3 == 0);
  }
}

// ---------------------------------------------------------------- bench

TEST_F(ToolTest, BenchCountsAStillPictureExactAfterItsFirstFrame) {
  // Odd colour values and a non-zero blue survive level 4's mask unchanged,
  // so only the first frame (pair followers rebuilt from luma) is inexact.
  std::vector<Bytes> still(4, frames_[0]);
  for (Bytes& frame : still)
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] |= (i % 4 == 3) ? 0 : 1;
  WriteBytes(work_ / "still.bgra", Concatenate(still));
  const ToolRun run = Tool({"bench", Path("still.bgra"), "--size", Size(), "--compatible", "--json", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json measured = nlohmann::json::parse(run.out);
  EXPECT_EQ(measured["frames"], 4) << run.out;
  EXPECT_EQ(measured["bit_exact_share"], 0.75) << run.out;
  EXPECT_EQ(measured["jpeg_half_share"], 0.0) << run.out;
  EXPECT_EQ(measured["lossless"], false) << run.out;
}

// Bench is given the raw file, not the session, so it has to arrive at the sizes by its own
// encoding. They must match those that encode stored for the same input and default settings.
TEST_F(ToolTest, BenchTableAgreesWithTheSessionSizes) {
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("s.avi"), "--quiet"}).status, 0);
  std::size_t total = 0, largest = 0;
  for (const Bytes& packet : SessionPackets(Path("s.avi"))) {
    total += packet.size();
    largest = std::max(largest, packet.size());
  }
  const ToolRun run = Tool({"bench", raw_.string(), "--size", Size(), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  char expected[64];
  // The expected text is the mean packet size without decimals and the largest packet. Changing
  // the table's number format breaks this check even when the figures are right.
  std::snprintf(expected, sizeof expected, "%.0f / %zu", double(total) / kFrames, largest);
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  // The raw size is 64 * 36 * 4 * 6 = 55296 bytes. Packets of 5530 bytes in total, for example,
  // would have to show as 10.0 : 1.
  const double raw = double(kWidth) * kHeight * 4 * kFrames;
  std::snprintf(expected, sizeof expected, "%.1f : 1", raw / double(total));
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Mbit/s at 10 fps"), std::string::npos) << run.out;
}

// The still frames come out unchanged and the first as first, in both row
// orders and on one processor; the packets do not depend on the row order.
TEST_F(ToolTest, BenchSortsFramesByKindBesideMemoryPasses) {
  std::vector<Bytes> frames(3, frames_[0]);
  frames.push_back(frames_[1]);
  WriteBytes(work_ / "kinds.bgra", Concatenate(frames));
  std::string sizes[2];
  for (const std::string layout : {"top-down", "bottom-up"}) {
    const ToolRun run = Tool({"bench", Path("kinds.bgra"), "--size", Size(), "--layout", layout, "--threads", "1",
                              "--json", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["layout"], layout);
    EXPECT_EQ(json["processors"], 1);
    std::map<std::string, int> kinds;
    for (const auto& kind : json["frame_kinds"]) kinds[kind["kind"]] = kind["frames"];
    EXPECT_EQ(kinds["unchanged"], 2) << run.out;
    EXPECT_EQ(kinds["first"], 1) << run.out;
    EXPECT_EQ(kinds["unchanged"] + kinds["first"] + kinds["small change"] + kinds["moving"] + kinds["large change"],
              4);
    sizes[layout == "top-down" ? 0 : 1] = json["bytes_per_frame_mean"].dump();
  }
  EXPECT_EQ(sizes[0], sizes[1]);
  const ToolRun table = Tool({"bench", Path("kinds.bgra"), "--size", Size(), "--compatible", "--quiet"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("x memcmp"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("  unchanged           2"), std::string::npos) << table.out;
}

TEST(BenchMath, PercentileIsNearestRank) {
  struct Case {
    std::vector<double> values;
    double q;
    double expected;
  };
  for (const Case& c : {Case{{5, 1, 3}, 0.5, 3}, Case{{4, 1, 3, 2}, 0.5, 2}, Case{{7}, 0.99, 7},
                        Case{{1, 2, 3, 4, 5, 6, 7, 8, 9, 100}, 0.99, 100}, Case{{2, 9, 4}, 0.0, 2}, Case{{}, 0.5, 0}}) {
    EXPECT_EQ(Percentile(c.values, c.q), c.expected) << "q " << c.q << " of " << c.values.size();
  }
}

// The run is filled in by hand, with no codec and no clock, so every figure of the summary can be
// worked out exactly.
TEST(BenchMath, SummaryPsnrAndShares) {
  BenchRun run;
  run.source.width = 2;
  run.source.height = 2;
  run.source.fps = FrameRate{10, 1};
  // Four pixels with three colour samples each. The fourth byte counts towards the raw size, 16
  // bytes a frame, but not towards the error.
  run.samplesPerFrame = 12;
  BenchFrame exact;
  exact.bytes = 100;
  exact.exact = true;
  BenchFrame lossy;
  lossy.bytes = 300;
  lossy.squaredError = 12.0;  // mean squared error 1 over the frame
  // One half of this frame is marked as JPEG and the other three halves of the run keep their
  // default kind, which gives the share of 1 / 4 expected below.
  lossy.packet.halves[0].kind = PayloadKind::kJpeg;
  exact.encodeMs = 1;
  lossy.encodeMs = 4;
  exact.decodeMs = 2;
  lossy.decodeMs = 1;
  // The frames are copied into the run here, so their fields have to be complete before this line.
  run.frames = {exact, lossy};
  const BenchSummary s = run.Summarize();
  EXPECT_DOUBLE_EQ(s.bytesMean, 200);
  EXPECT_EQ(s.bytesMax, 300u);
  // Two raw frames of 16 bytes against 400 coded bytes, which is 0.08. A ratio below 1 is right
  // for pictures this small.
  EXPECT_DOUBLE_EQ(s.ratioToRaw, 16.0 * 2 / 400);
  // 200 bytes a frame are 1600 bits, and at 10 frames a second that makes 0.016 Mbit/s.
  EXPECT_DOUBLE_EQ(s.mbitPerSecond, 200 * 8 * 10 / 1e6);
  EXPECT_DOUBLE_EQ(s.jpegHalfShare, 0.25);
  EXPECT_DOUBLE_EQ(s.exactShare, 0.5);
  EXPECT_DOUBLE_EQ(s.encodeMsMean, 2.5);
  EXPECT_DOUBLE_EQ(s.decodeMsMean, 1.5);
  // The median follows the nearest-rank rule: with two values the rank is 1, so it is the smaller
  // one, 1, and not the mean of 2.5. For the 99th percentile 1.98 rounds up to rank 2, which is 4.
  EXPECT_DOUBLE_EQ(s.encodeMsMedian, 1);
  EXPECT_DOUBLE_EQ(s.encodeMsP99, 4);
  // Both values are optional, so they are asserted before they are dereferenced.
  ASSERT_TRUE(s.psnr && s.psnrWorst);
  // The squared error is pooled before the logarithm: 12 over 24 samples is 1/2, about 51.1 dB.
  // Averaging the frames' own PSNR values would not work, as the exact frame's is infinite. The
  // worst frame alone has an error of 1, about 48.1 dB.
  EXPECT_NEAR(*s.psnr, 10 * std::log10(255.0 * 255.0 * 2), 1e-9);  // MSE 1/2 over both frames
  EXPECT_NEAR(*s.psnrWorst, 10 * std::log10(255.0 * 255.0), 1e-9);

  // Without any error there is no finite PSNR, and the summary reports that as an empty value
  // rather than a number.
  run.frames = {exact, exact};
  EXPECT_FALSE(run.Summarize().psnr.has_value());
}

// ---------------------------------------------------------------- demo

TEST_F(ToolTest, DemoOnASceneFolderWritesItsPictures) {
  // A scene folder is a meta.json and the raw file it names. No --size or --fps is given to demo,
  // so both must come from meta.json; its 5 fps differs from the default of 10, which lets the
  // heading below prove it.
  fs::create_directories(work_ / "scene");
  fs::copy_file(raw_, work_ / "scene" / "tiny.bgra");
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // flushed and closed before the tool reads it.
  std::ofstream(work_ / "scene" / "meta.json")
      << "{\"scene\": \"tiny\", \"file\": \"tiny.bgra\", \"width\": " << kWidth << ", \"height\": " << kHeight
      << ", \"frames\": " << kFrames << ", \"fps\": 5}\n";
  const ToolRun run = Tool({"demo", "--input", Path("scene"), "--output-dir", Path("demo"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("deskcodec bench: tiny, 64x36, 6 frames at 5 fps"), std::string::npos) << run.out;
  for (const char* name : {"input.png", "decoded.png", "difference.png"}) {
    const Picture picture = ReadPng(work_ / "demo" / name);
    EXPECT_EQ(picture.width, kWidth) << name;
    EXPECT_EQ(picture.height, kHeight) << name;
  }
  // The frame shown is a frame of the input (the busiest after the first).
  const Picture input = ReadPng(work_ / "demo" / "input.png");
  bool found = false;
  // The search starts at the second frame because the first is not a candidate for the picture
  // shown. Only three bytes a pixel are compared, as the fourth is not kept by PNG.
  for (std::size_t f = 1; f < frames_.size() && !found; ++f) {
    bool same = true;
    for (std::size_t p = 0; p < input.bgrx.size() && same; p += 4) same = std::memcmp(&input.bgrx[p], &frames_[f][p], 3) == 0;
    found = same;
  }
  EXPECT_TRUE(found);
  const Picture map = ReadPng(work_ / "demo" / "halves.png");
  // A map with just one pixel column for each frame would be 6 wide and fail this.
  EXPECT_GT(map.width, kFrames);
  // The scene's name and the raw file's stem are both \"tiny\", so this does not settle which of
  // them names the session.
  EXPECT_EQ(SessionReader(work_ / "demo" / "tiny.avi").frames().size(), std::size_t(kFrames));
  EXPECT_NE(ReadText(work_ / "demo" / "bench.json").find("\"frames\": 6,"), std::string::npos);
}

TEST_F(ToolTest, DemoRunsOnTheBundledRecording) {
  // With no --input the tool falls back to its own recording. At four bytes a pixel that is about
  // 746 MB of raw frames, against 55 KB in the other tests, so expect this one to take longer.
  const ToolRun run = Tool({"demo", "--output-dir", Path("demo"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("deskcodec bench: terminal-lsR, 1920x1080, 90 frames at 10 fps"), std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::exists(work_ / "demo" / "halves.png"));
}

// ---------------------------------------------------------------- help

TEST_F(ToolTest, EverySubcommandHasHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  for (const Case& c : {Case{{"--help"}, "encode"}, Case{{"encode", "--help"}, "--keyframe-every"},
                        Case{{"decode", "--help"}, "--format"}, Case{{"inspect", "--help"}, "--json"},
                        Case{{"bench", "--help"}, "--adaptive"}, Case{{"demo", "--help"}, "--output-dir"},
                        Case{{"share", "--help"}, "--idle-timeout SECONDS"}, Case{{"help"}, "repair"},
                        Case{{"help", "decode"}, "--format"}, Case{{"version"}, "deskcodec 0."},
                        Case{{"--version"}, "deskcodec 0."}}) {
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, 0) << c.args[0];
    EXPECT_NE(run.out.find(c.mentions), std::string::npos) << run.out;
    // No parser notation leaks into the help: every option reads as typed.
    for (const char* artefact : {"{false}", "INT:", "TEXT:", ">=", "Excludes"}) {
      EXPECT_EQ(run.out.find(artefact), std::string::npos) << artefact << " in\n" << run.out;
    }
  }
}

TEST_F(ToolTest, ASeedMakesAdaptiveSessionsRepeatable) {
  // A noisy first frame goes as JPEG; the still frames after it resend rows
  // picked at random, four of a half's 100 a frame. The same seed picks the
  // same rows.
  Bytes noise(std::size_t(64) * 200 * 4);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : noise) byte = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
  WriteBytes(work_ / "still_noise.bgra", Concatenate(std::vector<Bytes>(6, noise)));
  const auto encode = [&](const std::string& name, const std::string& seed) {
    std::vector<std::string> args{"encode", Path("still_noise.bgra"), "--size", "64x200", "--compatible",
                                  "--adaptive", "-o", Path(name), "--quiet"};
    if (!seed.empty()) args.insert(args.end(), {"--seed", seed});
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return SessionPackets(Path(name));
  };
  const std::vector<Bytes> first = encode("a.avi", "7"), again = encode("b.avi", "7"), other = encode("c.avi", "8");
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

// ---------------------------------------------------------------- parsers

TEST(Parsers, NumbersAreDigitsWithinTheirRangeAndNothingElse) {
  struct WholeCase {
    const char* text;
    std::uint64_t largest;
    std::optional<std::uint64_t> value;
  };
  for (const WholeCase& c : {WholeCase{"0", 10, 0}, WholeCase{"10", 10, 10}, WholeCase{"11", 10, std::nullopt},
                             WholeCase{"", 10, std::nullopt}, WholeCase{"-1", 10, std::nullopt},
                             WholeCase{"+1", 10, std::nullopt}, WholeCase{" 1", 10, std::nullopt},
                             WholeCase{"1e3", 10000, std::nullopt},
                             WholeCase{"18446744073709551616", ~0ull, std::nullopt},
                             WholeCase{"4294967295", 0xFFFFFFFFull, 0xFFFFFFFFull}}) {
    EXPECT_EQ(Digits(c.text, c.largest), c.value) << c.text;
  }
  struct DecimalCase {
    const char* text;
    std::optional<double> value;
  };
  for (const DecimalCase& c : {DecimalCase{"30", 30.0}, DecimalCase{"2.5", 2.5}, DecimalCase{"1", 1.0},
                               DecimalCase{"3600", 3600.0}, DecimalCase{"3600.5", std::nullopt},
                               DecimalCase{"0.5", std::nullopt}, DecimalCase{"nan", std::nullopt},
                               DecimalCase{"inf", std::nullopt}, DecimalCase{"1e300", std::nullopt},
                               DecimalCase{"1e-300", std::nullopt}, DecimalCase{"-5", std::nullopt},
                               DecimalCase{".5", std::nullopt}, DecimalCase{"5.", std::nullopt},
                               DecimalCase{"1.2.3", std::nullopt}, DecimalCase{"", std::nullopt}}) {
    EXPECT_EQ(Decimal(c.text, 1, 3600), c.value) << c.text;
  }
}

TEST(Parsers, SizesAndRatesAreReadStrictly) {
  struct SizeCase {
    const char* text;
    int width, height;  // 0: refused
  };
  for (const SizeCase& c : {SizeCase{"1920x1080", 1920, 1080}, SizeCase{"1x1", 1, 1}, SizeCase{"64by36", 0, 0},
                            SizeCase{"0x10", 0, 0}, SizeCase{"4294967360x48", 0, 0}, SizeCase{"65535x65535", 0, 0},
                            SizeCase{"x10", 0, 0}, SizeCase{"10x", 0, 0}}) {
    if (c.width == 0) {
      EXPECT_THROW(ParseSize(c.text), MediaError) << c.text;
    } else {
      const FrameSize size = ParseSize(c.text);
      EXPECT_EQ(size.width, c.width) << c.text;
      EXPECT_EQ(size.height, c.height) << c.text;
    }
  }
  struct RateCase {
    const char* text;
    double perSecond;  // 0: refused
  };
  for (const RateCase& c : {RateCase{"10", 10}, RateCase{"30000/1001", 30000.0 / 1001}, RateCase{"29.97", 29.97},
                            RateCase{"0", 0}, RateCase{"-3", 0}, RateCase{"0.0001", 0}, RateCase{"1/5000", 0},
                            RateCase{"1001", 0}, RateCase{"nan", 0}}) {
    if (c.perSecond == 0) {
      EXPECT_THROW(ParseRate(c.text), MediaError) << c.text;
    } else {
      EXPECT_NEAR(ParseRate(c.text).PerSecond(), c.perSecond, 1e-9) << c.text;
    }
  }
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
  // Besides naming the test, this selects the standard input: the test body compares it with
  // \"stdin_partial_frame\". Renaming that case alone would leave it without its input.
  const char* name;
  std::vector<std::string> args;  // {work} is replaced by the work folder, {size} by WxH
  // In these cases 1 goes with errors in the input, the output or a value's meaning, and 2 with a
  // command line refused by the parser. The test body checks more for 1 than for 2.
  int status;
  // A piece of the expected error text, not the whole of it, so the wording around it can change.
  const char* message;
  // Relative to the work folder. The empty default means that there is nothing more to check.
  const char* absent = "";  // a file or folder the run must not leave
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ToolErrorTest : public ToolTest, public ::testing::WithParamInterface<ErrorCase> {
 protected:
  // The inputs of every case, made once for the suite: a session to cut, a
  // raw file one byte short, mixed PNG sizes, an existing output, garbage.
  static void SetUpTestSuite() {
    fixtures_ = fs::path(::testing::TempDir()) / ("deskcodec_tool_errors_" + std::to_string(getpid()));
    fs::remove_all(fixtures_);
    fs::create_directories(fixtures_);
    const std::vector<Bytes> frames = DesktopFrames(kWidth, kHeight, kFrames);
    WriteBytes(fixtures_ / "input.bgra", Concatenate(frames));
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const ToolRun encoded = RunTool({"encode", (fixtures_ / "input.bgra").string(), "--size", size, "-o",
                                     (fixtures_ / "good.avi").string(), "--quiet"},
                                    fixtures_);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    fs::remove(fixtures_ / "tool.stdout");
    fs::remove(fixtures_ / "tool.stderr");
    const Bytes good = ReadBytes(fixtures_ / "good.avi");
    const SessionReader reader(fixtures_ / "good.avi");
    const std::size_t lastPacket = reader.frames().back().offset;
    WriteBytes(fixtures_ / "cut_in_packet.avi", Bytes(good.begin(), good.begin() + std::ptrdiff_t(lastPacket + 3)));
    WriteBytes(fixtures_ / "cut_before_index.avi",
               Bytes(good.begin(), good.begin() + std::ptrdiff_t(lastPacket + reader.frames().back().bytes)));
    WriteBytes(fixtures_ / "cut_in_header.avi", Bytes(good.begin(), good.begin() + 100));
    Bytes all = Concatenate(frames);
    all.pop_back();
    WriteBytes(fixtures_ / "short.bgra", all);
    fs::create_directories(fixtures_ / "mixed");
    WritePng(fixtures_ / "mixed" / "a.png", kWidth, kHeight, frames[0], true);
    WritePng(fixtures_ / "mixed" / "b.png", kWidth, kHeight / 2,
             Bytes(frames[0].begin(), frames[0].begin() + std::ptrdiff_t(frames[0].size() / 2)), true);
    fs::create_directories(fixtures_ / "empty");
    fs::create_directories(fixtures_ / "badpng");
    WriteBytes(fixtures_ / "badpng" / "a.png", Bytes(64, 0x89));
    fs::create_directories(fixtures_ / "full");
    WritePng(fixtures_ / "full" / "000001.png", kWidth, kHeight, frames[0], true);
    WriteBytes(fixtures_ / "garbage.avi", Bytes(300, 0x41));
    WriteBytes(fixtures_ / "existing.avi", Bytes{1, 2, 3});
  }
  static void TearDownTestSuite() { fs::remove_all(fixtures_); }

  // Each case gets its own copy, since a failing case might write into one.
  void SetUp() override {
    ToolTest::SetUp();
    fs::copy(fixtures_, work_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  static inline fs::path fixtures_;
};

TEST_P(ToolErrorTest, FailsWithAClearMessage) {
  const ErrorCase& c = GetParam();
  // The other cases get an empty path, since they do not read standard input.
  const ToolRun run = Tool(Expand(c.args), std::string(c.name) == "stdin_partial_frame" ? work_ / "short.bgra" : fs::path{});
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << "stderr: " << run.err;
  // With status 1 nothing may reach standard output, where it could be taken for results. With
  // status 2 text is allowed there.
  EXPECT_TRUE(run.out.empty() || c.status == 2) << run.out;
  // No half-written output under the name asked for.
  EXPECT_FALSE(fs::exists(work_ / "out.avi"));
  // The temporary name must be gone as well: a failed encode has to clean up after itself, not
  // just hold back the final name.
  EXPECT_FALSE(fs::exists(work_ / "out.avi.part"));
  if (*c.absent) {
    EXPECT_FALSE(fs::exists(work_ / c.absent));
  }
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // The work folder is shortened first, so the length limit does not depend on where temporary
    // files live. The path can occur more than once in a line, and the loop ends because its
    // replacement does not contain it.
    for (std::size_t at; (at = line.find(work_.string())) != std::string::npos;) line.replace(at, work_.string().size(), "{work}");
    EXPECT_LT(line.size(), 200u) << line;  // no dumps, no numbers of hundreds of digits
  }
  if (c.status == 1) {  // the last line says what went wrong
    // The search starts at the second to last character to skip the final newline. For
    // \"a\\nb\\n\" it starts at index 2 and finds the newline at 1, so the last line starts at 2.
    // With a single line nothing is found and the start is 0.
    const std::size_t lastLine = run.err.rfind('\n', run.err.size() >= 2 ? run.err.size() - 2 : 0);
    const std::size_t start = lastLine == std::string::npos ? 0 : lastLine + 1;
    // 18 is the length of the prefix, including its trailing space, and has to change along with
    // the text.
    EXPECT_EQ(run.err.compare(start, 18, "deskcodec: error: "), 0) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolErrorTest,
    ::testing::Values(
        ErrorCase{"truncated_in_packet", {"decode", "{work}/cut_in_packet.avi", "-o", "{work}/o.bgra"}, 1, "truncated"},
        ErrorCase{"truncated_before_index", {"decode", "{work}/cut_before_index.avi", "-o", "{work}/o.bgra"}, 1,
                  "truncated"},
        ErrorCase{"truncated_in_header", {"inspect", "{work}/cut_in_header.avi"}, 1, "truncated"},
        ErrorCase{"not_a_session", {"inspect", "{work}/garbage.avi"}, 1, "not a session file"},
        ErrorCase{"raw_input_as_session", {"decode", "{work}/input.bgra", "-o", "{work}/o.bgra"}, 1,
                  "not a session file"},
        ErrorCase{"missing_session", {"decode", "{work}/nothing.avi", "-o", "{work}/o.bgra"}, 1, "cannot open"},
        ErrorCase{"wrong_size", {"encode", "{work}/input.bgra", "--size", "65x36", "-o", "{work}/out.avi"}, 1,
                  "wrong --size"},
        ErrorCase{"short_raw_file", {"encode", "{work}/short.bgra", "--size", "{size}", "-o", "{work}/out.avi"}, 1,
                  "wrong --size"},
        ErrorCase{"stdin_partial_frame", {"encode", "-", "--size", "{size}", "-o", "{work}/out.avi"}, 1,
                  "ends inside frame 6"},
        ErrorCase{"raw_without_size", {"encode", "{work}/input.bgra", "-o", "{work}/out.avi"}, 1, "--size"},
        ErrorCase{"bad_size_text", {"bench", "{work}/input.bgra", "--size", "64by36"}, 2, "WIDTHxHEIGHT"},
        ErrorCase{"bad_rate", {"bench", "{work}/input.bgra", "--size", "{size}", "--fps", "-3"}, 2, "frame rate"},
        ErrorCase{"rate_nan", {"bench", "{work}/input.bgra", "--size", "{size}", "--fps", "nan"}, 2, "frame rate"},
        ErrorCase{"rate_huge", {"bench", "{work}/input.bgra", "--size", "{size}", "--fps", "1e300"}, 2, "frame rate"},
        ErrorCase{"rate_tiny", {"bench", "{work}/input.bgra", "--size", "{size}", "--fps", "1e-300"}, 2, "frame rate"},
        ErrorCase{"idle_timeout_inf", {"share", "{work}/input.bgra", "--size", "{size}", "--idle-timeout", "inf"}, 2,
                  "number of seconds"},
        ErrorCase{"tls_cert_without_key", {"share", "{work}/input.bgra", "--tls-cert", "{work}/c.pem"}, 2,
                  "--tls-key"},
        ErrorCase{"tls_self_signed_and_files",
                  {"share", "{work}/input.bgra", "--tls-self-signed", "--tls-cert", "{work}/c.pem", "--tls-key",
                   "{work}/k.pem"},
                  2, "not both"},
        ErrorCase{"bench_layout_unknown", {"bench", "{work}/input.bgra", "--size", "{size}", "--layout", "sideways"},
                  2, "--layout"},
        ErrorCase{"bench_threads_zero", {"bench", "{work}/input.bgra", "--size", "{size}", "--threads", "0"}, 2,
                  "--threads"},
        ErrorCase{"missing_input", {"encode", "{work}/nothing.bgra", "--size", "{size}", "-o", "{work}/out.avi"}, 1,
                  "cannot open"},
        ErrorCase{"missing_folder_input", {"bench", "{work}/no-such-folder"}, 1, "cannot open"},
        ErrorCase{"png_sizes_differ", {"encode", "{work}/mixed", "-o", "{work}/out.avi"}, 1, "one size"},
        ErrorCase{"empty_folder", {"encode", "{work}/empty", "-o", "{work}/out.avi"}, 1, "no PNG images"},
        ErrorCase{"corrupt_png", {"encode", "{work}/badpng", "-o", "{work}/out.avi"}, 1, "cannot read PNG"},
        ErrorCase{"png_wrong_size", {"encode", "{work}/full", "--size", "64x35", "-o", "{work}/out.avi"}, 1,
                  "wrong --size"},
        ErrorCase{"decode_over_pngs", {"decode", "{work}/good.avi", "-o", "{work}/full"}, 1, "--force"},
        ErrorCase{"existing_output", {"encode", "{work}/input.bgra", "--size", "{size}", "-o", "{work}/existing.avi"},
                  1, "--force"},
        ErrorCase{"quality_out_of_range", {"encode", "{work}/input.bgra", "-q", "9", "-o", "{work}/out.avi"}, 2,
                  "quality"},
        ErrorCase{"no_subcommand", {}, 2, "subcommand"},
        ErrorCase{"unknown_subcommand", {"bogus"}, 2, "unknown subcommand 'bogus'"},
        ErrorCase{"help_for_no_such_subcommand", {"help", "bogus"}, 2, "no subcommand 'bogus'"},
        ErrorCase{"idle_timeout_nan", {"share", "{work}/input.bgra", "--size", "{size}", "--idle-timeout", "nan"}, 2,
                  "number of seconds"},
        ErrorCase{"idle_timeout_huge", {"share", "{work}/input.bgra", "--size", "{size}", "--idle-timeout", "1e300"},
                  2, "number of seconds"},
        ErrorCase{"idle_timeout_tiny", {"share", "{work}/input.bgra", "--size", "{size}", "--idle-timeout", "1e-300"},
                  2, "number of seconds"},
        ErrorCase{"idle_timeout_zero", {"share", "{work}/input.bgra", "--size", "{size}", "--idle-timeout", "0"}, 2,
                  "from 1 to 3600"},
        ErrorCase{"max_viewers_text", {"share", "{work}/input.bgra", "--size", "{size}", "--max-viewers", "many"}, 2,
                  "whole number"},
        ErrorCase{"decode_to_a_png_name", {"decode", "{work}/good.avi", "-o", "{work}/shot.png"}, 2,
                  "a folder of one file per frame", "shot.png"},
        ErrorCase{"fps_zero", {"encode", "{work}/input.bgra", "--size", "{size}", "--fps", "0", "-o", "{work}/out.avi"},
                  2, "frame rate"},
        ErrorCase{"session_to_stdout", {"encode", "{work}/input.bgra", "--size", "{size}", "-o", "-"}, 1,
                  "must be a file"},
        ErrorCase{"size_wraps", {"encode", "{work}/input.bgra", "--size", "4294967360x48", "-o", "{work}/out.avi"}, 2,
                  "WIDTHxHEIGHT"},
        ErrorCase{"size_over_2_gib", {"encode", "{work}/input.bgra", "--size", "65535x65535", "-o", "{work}/out.avi"},
                  2, "2 GiB"},
        ErrorCase{"fps_rounds_to_zero", {"bench", "{work}/input.bgra", "--size", "{size}", "--fps", "0.0001"}, 2,
                  "frame rate"},
        ErrorCase{"fps_fraction_too_slow", {"bench", "{work}/input.bgra", "--size", "{size}", "--fps", "1/5000"}, 2,
                  "frame rate"},
        ErrorCase{"frames_zero", {"encode", "{work}/input.bgra", "--size", "{size}", "--frames", "0", "-o",
                                  "{work}/out.avi"},
                  2, "whole number from 1"},
        ErrorCase{"keyframe_every_negative",
                  {"encode", "{work}/input.bgra", "--size", "{size}", "--keyframe-every", "-1", "-o", "{work}/out.avi"},
                  2, "whole number from 0"},
        ErrorCase{"bench_on_a_session", {"bench", "{work}/good.avi"}, 1, "is a deskcodec session"},
        ErrorCase{"failed_demo", {"demo", "--input", "{work}/no-scene", "--output-dir", "{work}/demo-out"}, 1,
                  "cannot open", "demo-out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, ProgressToAFileIsPlainLines) {
  const ToolRun run = Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("s.avi")});
  ASSERT_EQ(run.status, 0) << run.err;
  // Carriage returns and escape sequences redraw a line on a terminal but only clutter captured
  // output, so neither may appear here.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_EQ(run.err.find('\033'), std::string::npos);
  // Every frame must have its own progress text, with none skipped or merged.
  for (int frame = 1; frame <= kFrames; ++frame) {
    EXPECT_NE(run.err.find("encode: " + std::to_string(frame) + "/6 frames"), std::string::npos) << run.err;
  }
  EXPECT_NE(run.err.find(Path("s.avi") + ": 6 frames 64x36 at 10 fps"), std::string::npos) << run.err;
  const ToolRun quiet = Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("q.avi"), "--quiet"});
  EXPECT_EQ(quiet.err, "");
}

TEST_F(ToolTest, ForceReplacesAnExistingSession) {
  // Three bytes that are no session. Reading six frames back below shows that they were replaced,
  // not kept or appended to.
  WriteBytes(work_ / "s.avi", Bytes{1, 2, 3});
  const ToolRun run = Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("s.avi"), "--force", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SessionReader(Path("s.avi")).frames().size(), std::size_t(kFrames));
}

// ---------------------------------------------------------------- session files

SessionInfo SmallSession() {
  // Sets only the size and leaves the other settings at their defaults, for tests that look at the
  // file's structure alone.
  SessionInfo info;
  info.width = 8;
  info.height = 4;
  return info;
}

TEST(SessionFile, PacketsOfAnyLengthComeBackWithTheirKeyframeFlags) {
  // These tests have no work folder of their own, so the process id keeps test processes running
  // at the same time out of each other's files.
  const fs::path path = fs::path(::testing::TempDir()) / ("deskcodec_session_" + std::to_string(getpid()) + ".avi");
  std::vector<Bytes> packets;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(3);
  // Covers even, odd, empty and one-byte packets and a longer odd one. AVI pads chunks to an even
  // length, so an odd packet must come back without the padding byte, and an empty one must still
  // count as a packet.
  for (std::size_t length : {std::size_t{16}, std::size_t{17}, std::size_t{0}, std::size_t{1}, std::size_t{4099}}) {
    Bytes packet(length);
    for (auto& b : packet) b = std::uint8_t(random());
    packets.push_back(packet);
  }
  SessionInfo info;
  info.width = 33;
  info.height = 7;
  // This rate, about 29.97, is not a whole number. Both parts are checked separately after
  // reading, so a rounded rate would not pass.
  info.fps = FrameRate{30000, 1001};
  // Two of the flags are set while grayscale stays off, so flags that were mixed up in the file
  // would show.
  info.wholeFrame = true;
  info.adaptive = true;
  info.quality = 3;
  info.keyframeEvery = 12;
  {
    // The block destroys the writer before the reader opens the same path.
    SessionWriter writer(path, info);
    for (std::size_t i = 0; i < packets.size(); ++i) writer.Append(packets[i], i % 2 == 0);
    // Required for a session that can be read: a file whose writer goes away without this call is
    // refused, as UnfinishedRecordingSaysSo checks.
    writer.Finish();
  }
  SessionReader reader(path);
  EXPECT_EQ(reader.info().width, 33);
  EXPECT_EQ(reader.info().height, 7);
  EXPECT_EQ(reader.info().fps.rate, 30000u);
  EXPECT_EQ(reader.info().fps.scale, 1001u);
  EXPECT_TRUE(reader.info().wholeFrame);
  EXPECT_TRUE(reader.info().adaptive);
  EXPECT_FALSE(reader.info().grayscale);
  EXPECT_EQ(reader.info().quality, 3);
  EXPECT_EQ(reader.info().keyframeEvery, 12);
  ASSERT_EQ(reader.frames().size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    Bytes packet;
    reader.ReadPacket(i, packet);
    EXPECT_EQ(packet, packets[i]) << "packet " << i;
    EXPECT_EQ(reader.frames()[i].keyframe, i % 2 == 0) << "packet " << i;
  }
  fs::remove(path);
}

// The layout FORMAT.md gives a reader: strf's image size, the strn name, and
// idx1 entries of 00dc, AVIIF_KEYFRAME or 0, the chunk's offset from the
// movi fourcc (4 for the first) and the packet's unpadded length.
TEST(SessionFile, TheIndexAndHeadersAreAsDocumented) {
  const fs::path path = fs::path(::testing::TempDir()) / ("deskcodec_layout_" + std::to_string(getpid()) + ".avi");
  const std::size_t lengths[] = {5, 6, 7};
  {
    SessionWriter writer(path, SmallSession());
    for (std::size_t i = 0; i < 3; ++i) writer.Append(Bytes(lengths[i], std::uint8_t(i + 1)), i != 1);
    writer.Finish();
  }
  const Bytes file = ReadBytes(path);
  const std::string text(file.begin(), file.end());
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8 | std::uint32_t(file[at + 2]) << 16 |
           std::uint32_t(file[at + 3]) << 24;
  };
  const std::size_t strf = text.find("strf"), strn = text.find("strn"), movi = text.find("movi"),
                    idx1 = text.find("idx1");
  ASSERT_NE(strf, std::string::npos);
  ASSERT_NE(idx1, std::string::npos);
  EXPECT_EQ(u32(strf + 8 + 20), 8u * 4u * 4u) << "biSizeImage is the decoded frame's size";
  ASSERT_EQ(strn, strf + 8 + u32(strf + 4)) << "strn follows strf";
  EXPECT_EQ(u32(strn + 4), 18u);
  EXPECT_EQ(text.substr(strn + 8, 18), std::string("deskcodec session\0", 18));
  EXPECT_EQ(u32(idx1 + 4), 3u * 16u);
  std::size_t chunk = movi + 4;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t entry = idx1 + 8 + 16 * i;
    EXPECT_EQ(text.substr(entry, 4), "00dc");
    EXPECT_EQ(u32(entry + 4), i != 1 ? 0x10u : 0u) << "packet " << i;
    EXPECT_EQ(u32(entry + 8), chunk - movi) << "packet " << i;
    EXPECT_EQ(u32(entry + 12), lengths[i]) << "packet " << i;
    EXPECT_EQ(text.substr(chunk, 4), "00dc");
    chunk += 8 + lengths[i] + (lengths[i] & 1);
  }
  EXPECT_EQ(u32(idx1 + 8 + 8), 4u);
  fs::remove(path);
}

TEST(SessionFile, EveryProperPrefixIsRefused) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("deskcodec_prefix_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    SessionWriter writer(dir / "whole.avi", SmallSession());
    for (std::size_t length : {std::size_t{20}, std::size_t{33}, std::size_t{18}}) writer.Append(Bytes(length, 7), false);
    writer.Finish();
  }
  const Bytes whole = ReadBytes(dir / "whole.avi");
  ASSERT_EQ(SessionReader(dir / "whole.avi").frames().size(), 3u);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    WriteBytes(dir / "cut.avi", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
    EXPECT_THROW(SessionReader(dir / "cut.avi"), MediaError) << "cut at " << cut << " of " << whole.size();
  }
  fs::remove_all(dir);
}

TEST(SessionFile, UnfinishedRecordingSaysSo) {
  const fs::path path = fs::path(::testing::TempDir()) / ("deskcodec_unfinished_" + std::to_string(getpid()) + ".avi");
  {
    SessionWriter writer(path, SmallSession());
    writer.Append(Bytes(20, 1), true);
    writer.Append(Bytes(21, 2), false);
  }  // no Finish: as if the recorder was killed
  try {
    SessionReader reader(path);
    ADD_FAILURE() << "an unfinished session was accepted";
  } catch (const MediaError& error) {
    EXPECT_NE(std::string(error.what()).find("unfinished"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("2 complete packets"), std::string::npos) << error.what();
  }
  fs::remove(path);
}

// ---------------------------------------------------------------- with ffmpeg

class ToolWithFfmpegTest : public ToolTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the base class prepares nothing, and GoogleTest then
    // leaves out the test body.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed: video input and output not tested";
    ToolTest::SetUp();
  }
};

TEST_F(ToolWithFfmpegTest, FfprobeListsTheSessionsFramesAndSizes) {
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "--fps", "12", "-o", Path("s.avi"), "--quiet"}).status, 0);
  const std::string csv = RunAndCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=size,flags", "-of", "csv=p=0", Path("s.avi")});
  std::ostringstream expected;
  const std::vector<Bytes> packets = SessionPackets(Path("s.avi"));
  // Without a keyframe interval only the first packet is marked as a keyframe. Comparing the whole
  // text also fixes the number of packets and their order.
  for (std::size_t i = 0; i < packets.size(); ++i) expected << packets[i].size() << (i == 0 ? ",K_" : ",__") << "\n";
  EXPECT_EQ(csv, expected.str());
  const std::string stream = RunAndCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=codec_tag_string,width,height,r_frame_rate", "-of", "csv=p=0",
                                            Path("s.avi")});
  // An outside reader must see the codec tag, the size and the rate given to encode, here 12
  // rather than the default.
  EXPECT_EQ(stream, "DSKC,64,36,12/1\n");
}

TEST_F(ToolWithFfmpegTest, VideoInAndOutThroughFfmpeg) {
  // A lossless video of the frames: the tool reads it through ffmpeg and
  // must code exactly what it codes from the raw file.
  RunAndCapture({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-video_size", Size(), "-framerate",
                 "10", "-i", raw_.string(), "-c:v", "ffv1", Path("in.mkv")});
  // No --size is passed, since a video carries its own dimensions.
  const ToolRun encoded = Tool({"encode", Path("in.mkv"), "-o", Path("v.avi"), "--quiet"});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("r.avi"), "--quiet"}).status, 0);
  EXPECT_EQ(SessionPackets(Path("v.avi")), SessionPackets(Path("r.avi")));

  // FFV1 is lossless, so a difference found below comes from the way to or from ffmpeg and not
  // from the video codec.
  const ToolRun decoded = Tool({"decode", Path("r.avi"), "-o", Path("out.mkv"), "--ffmpeg-args", "-c:v ffv1", "--quiet"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  ASSERT_EQ(Tool({"decode", Path("r.avi"), "-o", Path("out.bgra"), "--quiet"}).status, 0);
  RunAndCapture({"ffmpeg", "-v", "error", "-i", Path("out.mkv"), "-f", "rawvideo", "-pix_fmt", "bgra", Path("back.bgra")});
  const std::vector<Bytes> viaVideo = Split(ReadBytes(Path("back.bgra")), frames_[0].size());
  const std::vector<Bytes> viaRaw = Split(ReadBytes(Path("out.bgra")), frames_[0].size());
  ASSERT_EQ(viaVideo.size(), viaRaw.size());
  for (std::size_t i = 0; i < viaRaw.size(); ++i) {
    // The fourth byte is left out of the comparison, so only colour has to survive the trip
    // through the video.
    for (std::size_t p = 0; p < viaRaw[i].size(); p += 4) {
      ASSERT_EQ(std::memcmp(&viaVideo[i][p], &viaRaw[i][p], 3), 0) << "frame " << i + 1 << " pixel " << p / 4;
    }
  }
}

TEST_F(ToolWithFfmpegTest, VideosForPlayersAre420AndRefusedOnesLeaveNothing) {
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("s.avi"), "--quiet"}).status, 0);
  // Both containers are tried without --ffmpeg-args, so the pixel format checked is the tool's own
  // choice.
  for (const char* name : {"replay.mp4", "replay.mkv"}) {
    const ToolRun run = Tool({"decode", Path("s.avi"), "-o", Path(name), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(RunAndCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=pix_fmt",
                             "-of", "csv=p=0", Path(name)}),
              "yuv420p\n")
        << name;
  }
  // The encoder's name is unknown to ffmpeg, so the failure arises in the child process and must
  // still reach the tool's exit status.
  const ToolRun refused =
      Tool({"decode", Path("s.avi"), "-o", Path("bad.mp4"), "--ffmpeg-args", "-c:v no-such-encoder", "--quiet"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  // Searches for any name containing \"bad\" instead of bad.mp4 alone, so a temporary file left
  // under a similar name is caught too.
  for (const auto& entry : fs::directory_iterator(work_)) {
    EXPECT_EQ(entry.path().filename().string().find("bad"), std::string::npos) << entry.path();
  }
}

TEST_F(ToolWithFfmpegTest, UnreadableVideoFailsClearly) {
  // A thousand equal bytes form no video container. The name ends in .mp4 and no --size is given,
  // so the input is not taken for raw frames.
  WriteBytes(work_ / "broken.mp4", Bytes(1000, 0x5A));
  const ToolRun run = Tool({"encode", Path("broken.mp4"), "-o", Path("out.avi")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(work_ / "out.avi"));
}

}  // namespace
}  // namespace deskcodec::tool

#else

// Gives a build without the tool one test that is reported as skipped with its reason, instead of
// a file that silently tests nothing.
TEST(Tool, NotBuilt) { GTEST_SKIP() << "the deskcodec tool is not part of this build"; }

#endif  // DESKCODEC_NO_TOOL
