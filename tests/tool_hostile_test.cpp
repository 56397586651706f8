// The deskcodec tool against hostile input and interrupted runs: scene
// folders that try to escape or exhaust it, numbers that would wrap, session
// files that declare huge frames, outputs that must never be left broken.
#include <gtest/gtest.h>

#ifndef DESKCODEC_NO_TOOL

#include "tool_fixture.h"
#include "support/wait_until.h"
#include <png.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>

#include "media/counted.h"
#include "media/frame_io.h"
#include "media/media_error.h"
#include "media/png_io.h"

namespace deskcodec::tool {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- scene folders

struct SceneCase {
  // Becomes the test's name through the lambda at the end of the table, so GoogleTest needs it
  // unique within the suite and made of letters, digits and underscores.
  const char* name;
  std::string meta;  // meta.json; the frames are tiny.bgra beside it
  int status;
  const char* message;  // in standard error (for status 0: nothing)
};
// GoogleTest finds this by argument-dependent lookup and prints the case by name; otherwise it
// would dump the struct's bytes into the log.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// `fields` goes in just before the closing brace, so it must be empty or start with a comma. Cases
// use this to repeat a key: `, "width": 4294967312` gives an object with two widths, 64 first.
// They expect a refusal, so the reader must not settle for the first, valid one.
std::string Meta(const std::string& fields) { return "{\"width\": 64, \"height\": 36, \"file\": \"tiny.bgra\"" + fields + "}"; }

class SceneFolderTest : public ToolTest, public ::testing::WithParamInterface<SceneCase> {
 protected:
  // The base SetUp comes first because it creates work_ and writes raw_, which the copies need.
  // outside.bgra holds valid frames, so a scene that reaches it would encode without complaint,
  // and a refusal can come only from the path rules. The link's target is resolved from the folder
  // the link is in, so `../outside.bgra` means the copy in work_.
  void SetUp() override {
    ToolTest::SetUp();
    fs::create_directories(work_ / "scene");
    fs::copy_file(raw_, work_ / "scene" / "tiny.bgra");
    fs::copy_file(raw_, work_ / "outside.bgra");
    fs::create_symlink("../outside.bgra", work_ / "scene" / "link.bgra");
  }
};

TEST_P(SceneFolderTest, EncodeReadsOnlyWhatTheSceneMayName) {
  const SceneCase& c = GetParam();
  std::ofstream(work_ / "scene" / "meta.json") << c.meta;
  const ToolRun run = Tool({"encode", Path("scene"), "-o", Path("out.avi"), "--quiet"});
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.status == 0) {
    EXPECT_EQ(SessionPackets(Path("out.avi")), LibraryPackets(frames_, {.quality = 4, .lossless = true}));
  } else {
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(work_ / "out.avi"));
  }
}

// The numbers sit where a careless conversion would accept them. 4294967312 is 2^32 + 16 and
// becomes 16 in 32 bits; 18446744073709551615 is 2^64 - 1, one less than a full unsigned 64-bit
// wrap. 65535 is a valid side by itself, but 65535 x 65535 pixels of 4 bytes are about 16 GiB. The
// scene name of 256 bytes is one past the longest allowed. The long and deeply nested members are
// expected to do no harm to an otherwise good scene.
INSTANTIATE_TEST_SUITE_P(
    Meta, SceneFolderTest,
    ::testing::Values(
        SceneCase{"plain", Meta(""), 0, ""},
        SceneCase{"long_value", Meta(", \"shows\": \"" + std::string(50000, 'x') + "\""), 0, ""},
        SceneCase{"deep_nesting", Meta(", \"tools\": " + std::string(20000, '[') + std::string(20000, ']')), 0, ""},
        SceneCase{"file_climbs_out", "{\"width\": 64, \"height\": 36, \"file\": \"../outside.bgra\"}", 1,
                  "climbs out"},
        SceneCase{"file_absolute", "{\"width\": 64, \"height\": 36, \"file\": \"/etc/passwd\"}", 1, "absolute"},
        SceneCase{"file_links_out", "{\"width\": 64, \"height\": 36, \"file\": \"link.bgra\"}", 1, "leads outside"},
        SceneCase{"width_wraps_to_16", Meta(", \"width\": 4294967312"), 1, "outside 1..65535"},
        SceneCase{"width_past_int64", Meta(", \"width\": 18446744073709551615"), 1, "outside 1..65535"},
        SceneCase{"height_negative", Meta(", \"height\": -36"), 1, "outside 1..65535"},
        SceneCase{"width_fraction", Meta(", \"width\": 64.5"), 1, "whole number"},
        SceneCase{"width_as_text", "{\"width\": \"64\", \"height\": 36, \"file\": \"tiny.bgra\"}", 1, "whole number"},
        SceneCase{"size_over_2_gib", Meta(", \"width\": 65535, \"height\": 65535"), 1, "2 GiB"},
        SceneCase{"no_height", "{\"width\": 64, \"file\": \"tiny.bgra\"}", 1, "\"height\""},
        SceneCase{"fps_zero", Meta(", \"fps\": 0"), 1, "outside 1..1000"},
        SceneCase{"frames_negative", Meta(", \"frames\": -1"), 1, "outside 0.."},
        SceneCase{"scene_with_folders", Meta(", \"scene\": \"../../victim\""), 1, "plain name"},
        SceneCase{"scene_longer_than_a_file_name", Meta(", \"scene\": \"" + std::string(256, 'x') + "\""), 1,
                  "1 to 255 bytes"},
        SceneCase{"not_json", "{\"width\": 64,", 1, "not valid JSON"},
        SceneCase{"not_an_object", "[64, 36]", 1, "JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, DemoWritesNothingOutsideItsFolder) {
  // The scene's name would make the session file "../../victim.avi".
  fs::create_directories(work_ / "a" / "b" / "scene");
  // The frames are real and the size is right, so the scene's name is the one thing left to
  // refuse.
  fs::copy_file(raw_, work_ / "a" / "b" / "scene" / "tiny.bgra");
  std::ofstream(work_ / "a" / "b" / "scene" / "meta.json")
      << "{\"scene\": \"../../victim\", \"file\": \"tiny.bgra\", \"width\": 64, \"height\": 36}";
  // Known bytes under the name the scene asks for, so an overwrite would show as a change of
  // content.
  WriteBytes(work_ / "victim.avi", Bytes{1, 2, 3});
  const ToolRun run =
      Tool({"demo", "--input", Path("a/b/scene"), "--output-dir", Path("a/b/demo"), "--quiet"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("plain name"), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(work_ / "victim.avi"), (Bytes{1, 2, 3}));
  // From a/b/demo the name climbs two folders, through a/b to a, so a plain join would put the
  // session here.
  EXPECT_FALSE(fs::exists(work_ / "a" / "victim.avi"));
}

// ---------------------------------------------------------------- session headers

// A session of `packets` whose stream header declares width x height.
Bytes SessionDeclaring(std::int64_t width, std::int64_t height, const std::vector<Bytes>& packets,
                       const fs::path& scratch) {
  {
    // The writer gets a small size it accepts and the header is patched afterwards, because the
    // sizes under test include ones the writer would refuse. The block ends the writer's life
    // before the file is read back.
    SessionInfo info;
    info.width = 8;
    info.height = 4;
    SessionWriter writer(scratch, info);
    // Each packet is entered as a delta frame, whatever it holds.
    for (const Bytes& packet : packets) writer.Append(packet, false);
    writer.Finish();
  }
  Bytes bytes = ReadBytes(scratch);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t strf = text.find("strf");
  // strf's BITMAPINFOHEADER: biWidth at 4, biHeight at 8 after biSize.
  for (int i = 0; i < 4; ++i) {
    // The strf tag and the chunk's length take 8 bytes and biSize 4 more, which puts biWidth at 12
    // and biHeight at 16 from the tag. Both are little-endian: 23170 is 0x5A82 and is stored as 82
    // 5A 00 00, while a height of -4 becomes FC FF FF FF through the unsigned cast.
    bytes[strf + 12 + i] = std::uint8_t(std::uint64_t(width) >> (8 * i));
    bytes[strf + 16 + i] = std::uint8_t(std::uint64_t(height) >> (8 * i));
  }
  return bytes;
}

enum class Packets { kGarbage, kReal, kEmptyExact };

struct HeaderCase {
  const char* name;
  std::int64_t width, height;
  int packets;   // of garbage that does not parse as a packet, or of two empty exact halves;
  Packets kind;  // or the packets of the fixture's small frames, which parse
  const char* message;
  const char* maxPixels = nullptr;  // --max-pixels, when given
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class SessionHeaderTest : public ToolTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(SessionHeaderTest, DecodeRefusesWithoutAllocatingTheDeclaredFrame) {
  const HeaderCase& c = GetParam();
  Bytes emptyExact(16, 0);
  emptyExact[4] = emptyExact[12] = 2;  // both halves exact, of no bytes: unchanged
  const std::vector<Bytes> packets =
      c.kind == Packets::kReal ? LibraryPackets(frames_, {.quality = 4})
                               : std::vector<Bytes>(std::size_t(c.packets),
                                                    c.kind == Packets::kGarbage ? Bytes(20, 0x7F) : emptyExact);
  WriteBytes(work_ / "s.avi", SessionDeclaring(c.width, c.height, packets, work_ / "scratch.avi"));
  std::vector<std::string> args = {"decode", Path("s.avi"), "-o", Path("out.bgra")};
  if (c.maxPixels) args.insert(args.end(), {"--max-pixels", c.maxPixels});
  const ToolRun run = Tool(args);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_LT(run.peakKib, 256 * 1024) << "a frame of the declared size was allocated";
  EXPECT_FALSE(fs::exists(work_ / "out.bgra"));
}

INSTANTIATE_TEST_SUITE_P(
    Declared, SessionHeaderTest,
    ::testing::Values(HeaderCase{"huge_without_packets", 23170, 23170, 0, Packets::kGarbage, "holds no packets"},
                      HeaderCase{"huge_with_a_bad_packet", 23170, 23170, 1, Packets::kGarbage, "frame 1", "536848900"},
                      HeaderCase{"huge_with_small_delta_packets", 23170, 23170, 2, Packets::kReal, "cannot fill",
                                 "536848900"},
                      HeaderCase{"huge_with_empty_exact_halves", 32767, 16384, 1, Packets::kEmptyExact,
                                 "--max-pixels 536854528"},
                      HeaderCase{"a_column_past_8k", 7681, 4320, 1, Packets::kEmptyExact, "--max-pixels"},
                      HeaderCase{"past_a_lowered_budget", 8, 4, 1, Packets::kEmptyExact, "at most 31 pixels", "31"},
                      HeaderCase{"wider_than_the_writer_allows", 268435452, 4, 1, Packets::kGarbage, "over the limit"},
                      HeaderCase{"negative_height", 8, -4, 1, Packets::kGarbage, "has no pixels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, DecodeMakesFramesUpToMaxPixels) {
  WriteBytes(work_ / "s.avi", SessionDeclaring(kWidth, kHeight, LibraryPackets(frames_, {.quality = 4}), work_ / "scratch.avi"));
  const ToolRun run = Tool({"decode", Path("s.avi"), "-o", Path("out.bgra"), "--max-pixels", std::to_string(kWidth * kHeight), "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* bad : {"0", "-1", "4294967296", "1e9", "32x"}) {
    const ToolRun refused = Tool({"decode", Path("s.avi"), "-o", Path("bad.bgra"), "--max-pixels", bad});
    EXPECT_EQ(refused.status, 2) << bad << ": " << refused.err;
    EXPECT_NE(refused.err.find("whole number from 1 to 4294967295"), std::string::npos) << refused.err;
  }
}

TEST_F(ToolTest, RefusedSessionFilesAreClosed) {
  WriteBytes(work_ / "garbage.avi", Bytes(300, 0x41));
  const auto openFiles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = openFiles();
  for (int i = 0; i < 200; ++i) EXPECT_THROW(SessionReader(work_ / "garbage.avi"), MediaError);
  EXPECT_EQ(openFiles(), before);
}

// ---------------------------------------------------------------- outputs

// What a failed or refused run must leave: the target as it was, and no
// temporary beside it.
struct OutputCase {
  // Used as the test's name, with the same limits on its characters as in SceneCase.
  const char* name;
  std::vector<std::string> args;  // see Expand
  const char* target;             // relative to it
  const char* before;             // "file" {1,2,3}, "fifo", "link" (to victim), "pngs" (9 frames), "" nothing
  int status;
  const char* message;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputSafetyTest : public ToolTest, public ::testing::WithParamInterface<OutputCase> {
 protected:
  // An ASSERT that fails here makes GoogleTest skip the test body, so no case runs without
  // good.avi.
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("good.avi"), "--quiet"}).status, 0);
    // The fourth packet's header claims more bytes than it holds.
    Bytes damaged = ReadBytes(work_ / "good.avi");
    // Opened on the sound file to learn where each packet lies. Index 3 is the fourth packet,
    // which the tool's messages call frame 4.
    const SessionReader reader(work_ / "good.avi");
    // The bytes are changed in place, so the file keeps its length and every other packet its
    // position: the session still opens, and the damage comes to light at the fourth frame.
    damaged[reader.frames()[3].offset] = 0xFF;
    damaged[reader.frames()[3].offset + 3] = 0x7F;
    WriteBytes(work_ / "damaged.avi", damaged);
    // What the "link" cases point at. It is written for every case, so the test body can compare
    // it without asking which case it is.
    WriteBytes(work_ / "victim", Bytes{4, 5, 6});
  }
  // Everything in the work folder and below, but the tool's own output files.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      // fs::relative resolves symbolic links, so the link of a "link" case is listed as a second
      // "victim". If the tool replaced the link by a regular file, that entry would turn into the
      // file's own name and the listings would differ.
      const std::string name = fs::relative(entry.path(), work_).string();
      if (name != "tool.stdout" && name != "tool.stderr") names.push_back(name);
    }
    // Directory order is unspecified, so two listings can be compared only once sorted.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_P(OutputSafetyTest, TargetIsLeftAsItWas) {
  const OutputCase& c = GetParam();
  const fs::path target = work_ / c.target;
  const std::string before = c.before;
  if (before == "file") WriteBytes(target, Bytes{1, 2, 3});
  // A FIFO has no bytes to compare: opening it to read would block with no writer at the other
  // end. Below, its type is checked instead.
  if (before == "fifo") {
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
  }
  if (before == "link") fs::create_symlink(work_ / "victim", target);
  if (before == "pngs") {
    fs::create_directories(target);
    // One digit after five zeros gives 000001.png to 000009.png. 32 bytes are 4 x 2 pixels of 4
    // bytes.
    for (int i = 1; i <= 9; ++i) WritePng(target / ("00000" + std::to_string(i) + ".png"), 4, 2, Bytes(32, 9));
  }
  // Taken after the target is set up and before the run, so the target itself counts: both a
  // removed target and a temporary left behind change the list.
  const std::vector<std::string> listing = Listing();
  const Bytes victim = ReadBytes(work_ / "victim");
  const ToolRun run = Tool(Expand(c.args));
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(Listing(), listing) << "files came or went";
  EXPECT_EQ(ReadBytes(work_ / "victim"), victim);
  if (before == "file") {
    EXPECT_EQ(ReadBytes(target), (Bytes{1, 2, 3}));
  }
  if (before == "fifo") {
    EXPECT_TRUE(fs::is_fifo(target));
  }
}

// The cases with an existing target pass -f, so that its mere existence is no ground for refusal
// and the expected message must come from the check under test. An empty `before` means that
// nothing is prepared here; the target may still exist, as good.avi and input.bgra do from SetUp.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputSafetyTest,
    ::testing::Values(
        OutputCase{"damaged_session_to_raw", {"decode", "{work}/damaged.avi", "-o", "{work}/out.bgra"}, "out.bgra", "",
                   1, "frame 4"},
        OutputCase{"damaged_session_forced_over_a_file",
                   {"decode", "{work}/damaged.avi", "-o", "{work}/out.bgra", "-f"}, "out.bgra", "file", 1, "frame 4"},
        OutputCase{"damaged_session_to_a_new_folder", {"decode", "{work}/damaged.avi", "-o", "{work}/frames"},
                   "frames", "", 1, "frame 4"},
        OutputCase{"damaged_session_forced_over_frames",
                   {"decode", "{work}/damaged.avi", "-o", "{work}/frames", "-f"}, "frames", "pngs", 1, "frame 4"},
        OutputCase{"decode_onto_its_input", {"decode", "{work}/good.avi", "-o", "{work}/good.avi", "--format", "raw", "-f"},
                   "good.avi", "", 1, "is the input"},
        OutputCase{"encode_onto_its_input",
                   {"encode", "{work}/input.bgra", "--size", "64x36", "-o", "{work}/input.bgra", "-f"}, "input.bgra",
                   "", 1, "is the input"},
        OutputCase{"encode_forced_over_a_fifo",
                   {"encode", "{work}/input.bgra", "--size", "64x36", "-o", "{work}/out.avi", "-f"}, "out.avi", "fifo",
                   1, "not a regular file"},
        OutputCase{"encode_forced_over_a_link",
                   {"encode", "{work}/input.bgra", "--size", "64x36", "-o", "{work}/out.avi", "-f"}, "out.avi", "link",
                   1, "not a regular file"},
        OutputCase{"decode_forced_over_a_link", {"decode", "{work}/good.avi", "-o", "{work}/out.bgra", "-f"}, "out.bgra",
                   "link", 1, "not a regular file"},
        OutputCase{"repair_onto_its_input", {"repair", "{work}/good.avi", "-o", "{work}/good.avi", "-f"}, "good.avi", "",
                   1, "is the input"}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails half way (here a file size limit stands in for a full
// disk) leaves nothing behind, whatever the output.
TEST_F(ToolTest, FailedWritesLeaveNoOutput) {
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("s.avi"), "--quiet"}).status, 0);
  // One output of each kind: a raw file, a folder of PNGs and a session. The session s.avi is made
  // before the limit is lowered.
  for (const char* output : {"out.bgra", "frames", "copy.avi"}) {
    const std::vector<std::string> args =
        std::string(output) == "copy.avi"
            ? std::vector<std::string>{"encode", raw_.string(), "--size", Size(), "-o", Path(output)}
            : std::vector<std::string>{"decode", Path("s.avi"), "-o", Path(output)};
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so the test process may raise the soft
    // one again without privileges.
    rlimit small = saved;
    small.rlim_cur = 600;  // bytes a file, less than any frame takes; inherited by the tool
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const StartedTool tool = StartTool(args, work_);
    // Restored as soon as the tool is started, since the limit also binds the test process. The
    // tool keeps the low limit it inherited, and that covers its captured standard error too: the
    // message checked below must fall within the first 600 bytes.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    const ToolRun run = FinishTool(tool);
    // Passing the limit raises SIGXFSZ, which by default kills the process and would show here as
    // 128 plus the signal. Status 1 means that the tool lived to see the write fail and reported
    // it.
    EXPECT_EQ(run.status, 1) << output << ": " << run.err;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << output << ": " << run.err;
    for (const auto& entry : fs::directory_iterator(work_)) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 gives 0 just when the name starts with the stem, so `out`, `frames`
      // and `copy` also catch temporaries named after the output. The input, s.avi and the tool's
      // captured output start otherwise.
      EXPECT_NE(name.rfind(fs::path(output).stem().string(), 0), 0u) << output << " left " << name;
    }
  }
}

TEST_F(ToolTest, ForcedPngDecodeReplacesEveryOldFrame) {
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("s.avi"), "--quiet"}).status, 0);
  fs::create_directories(work_ / "frames");
  // Nine old frames against the six of the session: 000007.png to 000009.png must go, or the
  // folder would mix two recordings. notes.txt is no frame and must stay.
  for (int i = 1; i <= 9; ++i) WritePng(work_ / "frames" / ("00000" + std::to_string(i) + ".png"), 4, 2, Bytes(32, 9));
  WriteBytes(work_ / "frames" / "notes.txt", Bytes{1});
  const ToolRun run = Tool({"decode", Path("s.avi"), "-o", Path("frames"), "-f", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_ / "frames")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"000001.png", "000002.png", "000003.png", "000004.png", "000005.png",
                                             "000006.png", "notes.txt"}));
  // An old 000006.png was there too, 4 pixels wide, so the name alone proves nothing; the width of
  // 64 shows that the file is new.
  EXPECT_EQ(ReadPng(work_ / "frames" / "000006.png").width, kWidth);
}

TEST_F(ToolTest, EncodeLeavesAnUnrelatedPartFileAlone) {
  // A name that a temporary of out.avi could plausibly take, but holding someone else's bytes.
  WriteBytes(work_ / "out.avi.part", Bytes{7, 7});
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("out.avi"), "--quiet"}).status, 0);
  EXPECT_EQ(ReadBytes(work_ / "out.avi.part"), (Bytes{7, 7}));
  EXPECT_EQ(SessionReader(work_ / "out.avi").frames().size(), std::size_t(kFrames));
}

// Outputs pass through private temporaries (mkstemp's 0600, mkdtemp's
// 0700) but come out with the permissions the user's umask gives new files.
TEST_F(ToolTest, OutputsTakeTheUmasksPermissions) {
  ASSERT_EQ(Tool({"encode", raw_.string(), "--size", Size(), "-o", Path("s.avi"), "--quiet"}).status, 0);
  struct RestoreUmask {
    // umask returns the mask it replaces, so one call both sets 027 and saves the old one. The
    // destructor puts it back even when an ASSERT leaves the test early; the mask belongs to the
    // whole process and would otherwise reach later tests. The tool inherits it when it is
    // spawned.
    mode_t saved = ::umask(027);
    ~RestoreUmask() { ::umask(saved); }
  } restore;
  const std::vector<std::pair<std::vector<std::string>, const char*>> runs = {
      {{"encode", raw_.string(), "--size", Size(), "-o", Path("e.avi")}, "e.avi"},
      {{"decode", Path("s.avi"), "-o", Path("d.bgra")}, "d.bgra"},
      {{"decode", Path("s.avi"), "-o", Path("pngs") + "/"}, "pngs"},
      {{"repair", Path("s.avi"), "-o", Path("r.avi")}, "r.avi"},
  };
  for (const auto& [args, output] : runs) {
    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    const ToolRun run = Tool(quiet);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    struct stat made {};
    ASSERT_EQ(::stat((work_ / output).c_str(), &made), 0) << output;
    // New files start from 0666 and folders from 0777; without the bits of 027 that leaves 0640
    // and 0750. The mask 07777 takes in the set-id and sticky bits, which must be clear as well.
    EXPECT_EQ(made.st_mode & 07777, S_ISDIR(made.st_mode) ? 0750u : 0640u) << output;
  }
}

// ---------------------------------------------------------------- repair

struct RepairCase {
  const char* name;
  const char* damage;  // "unfinished", "cut_in_packet", "cut_before_index", "none"
  std::size_t saved;   // packets in the repaired file
};
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class RepairTest : public ToolTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairTest, SavesTheCompletePacketsAsASessionThatDecodes) {
  const RepairCase& c = GetParam();
  // Keyframes are forced at packets 0 and 3, the same `i % 3 == 0` that flags them to the writer
  // and is checked in the repaired file.
  const std::vector<Bytes> packets = LibraryPackets(frames_, {.quality = 4}, 3);
  SessionInfo info;
  info.width = kWidth;
  info.height = kHeight;
  info.fps = FrameRate{12, 1};
  info.quality = 4;
  {
    SessionWriter writer(work_ / "whole.avi", info);
    for (std::size_t i = 0; i < packets.size(); ++i) writer.Append(packets[i], i % 3 == 0);
    if (std::string(c.damage) != "unfinished") writer.Finish();
  }  // unfinished: as if the recorder was killed
  Bytes bytes = ReadBytes(work_ / "whole.avi");
  const std::string damage = c.damage;
  if (damage != "unfinished" && damage != "none") {
    // The positions come from the intact file. `last` refers into this reader, so it is valid only
    // inside the block.
    const SessionReader whole(work_ / "whole.avi");
    const SessionFrame& last = whole.frames().back();
    // Keeping 3 bytes of the sixth packet leaves five complete ones. Cutting right at its end
    // keeps all six and loses what follows the packets, the index among it.
    bytes.resize(damage == "cut_in_packet" ? last.offset + 3 : last.offset + last.bytes);
  }
  WriteBytes(work_ / "broken.avi", bytes);
  // A damaged session must send the user to the repair command instead of merely failing.
  if (damage != "none") {
    const ToolRun refused = Tool({"decode", Path("broken.avi"), "-o", Path("x.bgra")});
    EXPECT_NE(refused.err.find("deskcodec repair"), std::string::npos) << refused.err;
  }

  const ToolRun run = Tool({"repair", Path("broken.avi"), "-o", Path("fixed.avi")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(Counted(long(c.saved), "packet")), std::string::npos) << run.err;
  const SessionReader fixed(work_ / "fixed.avi");
  EXPECT_EQ(fixed.info().width, kWidth);
  EXPECT_EQ(fixed.info().fps.rate, 12u);
  // Fatal on a mismatch, because the loop below indexes up to c.saved.
  ASSERT_EQ(fixed.frames().size(), c.saved);
  for (std::size_t i = 0; i < c.saved; ++i) {
    Bytes packet;
    const_cast<SessionReader&>(fixed).ReadPacket(i, packet);
    EXPECT_EQ(packet, packets[i]) << "packet " << i + 1;
    EXPECT_EQ(fixed.frames()[i].keyframe, i % 3 == 0) << "packet " << i + 1;
  }
  // Delta frames build on earlier ones, so the saved packets must be an unbroken run from the
  // first for this to succeed.
  const ToolRun decoded = Tool({"decode", Path("fixed.avi"), "-o", Path("out.bgra"), "--quiet"});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
}

// Six is the fixture's frame count; the cut inside a packet is the one case that loses any. A
// sound file must come through repair with every packet.
INSTANTIATE_TEST_SUITE_P(Damage, RepairTest,
                         ::testing::Values(RepairCase{"unfinished", "unfinished", 6},
                                           RepairCase{"cut_in_packet", "cut_in_packet", 5},
                                           RepairCase{"cut_before_index", "cut_before_index", 6},
                                           RepairCase{"sound_file", "none", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- interrupts

struct InterruptCase {
  const char* name;
  std::vector<std::string> args;  // reading raw frames from standard input; see Expand
  int signal;
  bool writesSession;  // encode: a closed session of the frames read so far
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptTest : public ToolTest, public ::testing::WithParamInterface<InterruptCase> {};

// The tool reads three frames from a pipe and waits for a fourth; then the
// signal comes.
TEST_P(InterruptTest, StopsWithTheSignalsStatusAndAClosedOutput) {
  const InterruptCase& c = GetParam();
  std::vector<std::string> args = Expand(c.args);
  args.insert(args.end(), {"-", "--size", Size()});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const StartedTool tool = StartTool(args, work_, {}, fds[0]);
  close(fds[0]);
  ASSERT_GT(tool.pid, 0);
  const Bytes three = Concatenate({frames_[0], frames_[1], frames_[2]});
  ASSERT_EQ(write(fds[1], three.data(), three.size()), ssize_t(three.size()));
  int queued = 1;
  bool readable = true;
  test::WaitUntil([&] { return !(readable = ioctl(fds[1], FIONREAD, &queued) == 0) || queued == 0; }, 10s, 500us);
  ASSERT_TRUE(readable) << "FIONREAD failed on the tool's input";
  ASSERT_EQ(queued, 0) << "the tool did not read its input";
  kill(tool.pid, c.signal);
  const ToolRun run = FinishTool(tool);
  close(fds[1]);
  EXPECT_EQ(run.status, 128 + c.signal) << run.err;
  EXPECT_NE(run.err.find(c.signal == SIGINT ? "SIGINT" : "SIGTERM"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  if (c.writesSession) {
    EXPECT_NE(run.err.find("partial"), std::string::npos) << run.err;
    const SessionReader reader(work_ / "out.avi");
    EXPECT_EQ(reader.frames().size(), 3u);
  }
  for (const auto& entry : fs::directory_iterator(work_)) {
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
  }
}

// The --quiet case expects the same messages as the others: quiet must not hide that the output is
// partial.
INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptTest,
    ::testing::Values(InterruptCase{"encode_ctrl_c", {"encode", "-o", "{work}/out.avi"}, SIGINT, true},
                      InterruptCase{"encode_quiet_sigterm", {"encode", "-o", "{work}/out.avi", "--quiet"}, SIGTERM, true},
                      InterruptCase{"bench_ctrl_c", {"bench"}, SIGINT, false},
                      InterruptCase{"bench_sigterm", {"bench", "--json"}, SIGTERM, false}),
    [](const auto& info) { return std::string(info.param.name); });

class InterruptedDecodeTest : public ToolTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InterruptedDecodeTest, LeavesNoOutput) {
  const std::string output = GetParam();
  if (output != "frames" && !HaveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed: video output not tested";
  // A still noisy picture: a small session whose frames take a while to write.
  constexpr int kSide = 384, kCount = 120;
  std::mt19937 random(7);
  Bytes noise(std::size_t(kSide) * kSide * 4);
  for (auto& b : noise) b = std::uint8_t(random());
  auto encoder = Encoder::Create({kSide, kSide}, {.quality = 4});
  {
    SessionInfo info;
    info.width = kSide;
    info.height = kSide;
    SessionWriter writer(work_ / "still.avi", info);
    for (int i = 0; i < kCount; ++i) writer.Append(encoder->Encode(noise).value(), i == 0);
    writer.Finish();
  }
  const StartedTool tool = StartTool({"decode", Path("still.avi"), "-o", Path(output)}, work_);
  ASSERT_GT(tool.pid, 0);
  // Progress lines come every tenth of the frames: the first says it is under way.
  const bool started =
      test::WaitUntil([&] { return ReadText(tool.errFile).find("decode: ") != std::string::npos; }, 10s, 500us);
  kill(tool.pid, SIGINT);
  const ToolRun run = FinishTool(tool);
  ASSERT_TRUE(started) << run.err;
  EXPECT_EQ(run.status, 130) << run.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(work_)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"input.bgra", "still.avi", "tool.stderr", "tool.stdout"}));
}

// The stem drops the extension, since a dot is not allowed in a test's name: "replay.mkv" becomes
// "replay".
INSTANTIATE_TEST_SUITE_P(Outputs, InterruptedDecodeTest, ::testing::Values("frames", "replay.mkv"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

// ---------------------------------------------------------------- messages

TEST_F(ToolTest, OneFrameIsOneFrame) {
  // The input holds six frames; --frames 1 cuts it to one. Neither run is quiet, as the summary
  // line is what is under test.
  const ToolRun encoded = Tool({"encode", raw_.string(), "--size", Size(), "--frames", "1", "-o", Path("s.avi")});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  const ToolRun decoded = Tool({"decode", Path("s.avi"), "-o", Path("one.bgra")});
  for (const ToolRun* run : {&encoded, &decoded}) {
    EXPECT_NE(run->err.find(": 1 frame 64x36"), std::string::npos) << run->err;
    EXPECT_EQ(run->err.find(" 1 frames"), std::string::npos) << run->err;
  }
}

// ---------------------------------------------------------------- PNG input

// A PNG of the given layout and sample bytes (rows packed as PNG stores them),
// written with libpng's own writer.
void WriteRawPng(const fs::path& path, png_uint_32 width, png_uint_32 height, int bitDepth, int colourType,
                 const Bytes& samples) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // GoogleTest's fatal assertions need a function that returns void. A failure here leaves only
  // this helper, and the calling test goes on.
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // `samples` must hold whole rows and `height` must not be zero. A row is in bytes, not pixels:
  // two pixels of 1 bit share a single byte.
  const std::size_t rowBytes = samples.size() / height;
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, samples.data() + y * rowBytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

struct PngCase {
  const char* name;
  int bitDepth;
  int colourType;
  Bytes samples;  // one row of two pixels
  // In the order blue, green, red, then alpha, which is 0xFF where the file has none.
  Bytes bgrx;     // what they read as
};
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class PngSamples : public ToolTest, public ::testing::WithParamInterface<PngCase> {};

// Samples are numbers, scaled to 8 bits as other readers do (ffmpeg too),
// never treated as linear light.
TEST_P(PngSamples, ReadAsTheirValues) {
  const PngCase& c = GetParam();
  WriteRawPng(work_ / "a.png", 2, 1, c.bitDepth, c.colourType, c.samples);
  const Picture picture = ReadPng(work_ / "a.png");
  EXPECT_EQ(picture.width, 2);
  EXPECT_EQ(picture.height, 1);
  EXPECT_EQ(picture.bgrx, c.bgrx);
}

// In 16 bits 0x4040 is 0x40 x 257, so it scales to exactly 0x40 whichever way a reader rounds; a
// conversion from linear light would give another value. The alpha of 0x8080 comes out as 0x80 and
// leaves the grey beside it unmultiplied. The 1-bit byte 0x80 starts with the bits 1 and 0: one
// white pixel, then a black one.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PngSamples,
    ::testing::Values(
        PngCase{"rgb_16_bit", 16, PNG_COLOR_TYPE_RGB,
                {0x20, 0x20, 0x40, 0x40, 0x80, 0x80, 0xC0, 0xC0, 0xFF, 0xFF, 0x00, 0x00},
                {0x80, 0x40, 0x20, 0xFF, 0x00, 0xFF, 0xC0, 0xFF}},
        PngCase{"grey_alpha_16_bit", 16, PNG_COLOR_TYPE_GRAY_ALPHA,
                {0x40, 0x40, 0x80, 0x80, 0xC0, 0xC0, 0xFF, 0xFF},
                {0x40, 0x40, 0x40, 0x80, 0xC0, 0xC0, 0xC0, 0xFF}},
        PngCase{"rgb_8_bit", 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 0xFF, 6, 5, 4, 0xFF}},
        PngCase{"grey_1_bit", 1, PNG_COLOR_TYPE_GRAY, {0x80}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// 65-byte PNGs whose headers declare huge images are refused before any
// buffer is made for their pixels: past the frame limit, or more pixels than
// their bytes can hold.
TEST_F(ToolTest, PngHeadersDeclaringHugeImagesAreRefusedUnallocated) {
  struct Case {
    std::uint32_t width, height;
    const char* message;
  };
  // 65535 x 16383 x 4 is 4294639620 bytes, past 2 GiB. 23170 x 23170 x 4 stays just below, so that
  // file has to be refused for holding too few bytes for its pixels.
  for (const Case& c : {Case{65535, 16383, "2 GiB"}, Case{23170, 23170, "declares 23170x23170 pixels"}}) {
    fs::create_directories(work_ / "huge");
    WriteRawPng(work_ / "huge" / "a.png", 1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3});
    Bytes bytes = ReadBytes(work_ / "huge" / "a.png");
    // IHDR's width and height follow the signature and the chunk's header;
    // its CRC (over type and data) is made anew.
    for (int i = 0; i < 4; ++i) {
      // The signature takes 8 bytes, the chunk's length 4 and its type 4, so the width starts at
      // 16 and the height at 20. PNG numbers are big-endian: 23170 is stored as 00 00 5A 82.
      bytes[16 + i] = std::uint8_t(c.width >> (24 - 8 * i));
      bytes[20 + i] = std::uint8_t(c.height >> (24 - 8 * i));
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    // Covers the 4 bytes of type and 13 of data, 12 to 28, which puts the checksum at 29. With a
    // stale one libpng would reject the chunk as corrupt and the size checks would go untested.
    for (std::size_t i = 12; i < 12 + 4 + 13; ++i) {
      crc ^= bytes[i];
      // `0u - (crc & 1)` is all ones when the low bit is set and zero otherwise, so the polynomial
      // is applied just for set bits, without a branch.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) bytes[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    WriteBytes(work_ / "huge" / "a.png", bytes);
    const ToolRun run = Tool({"encode", Path("huge"), "-o", Path("out.avi")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_LT(run.peakKib, 256 * 1024) << c.width << "x" << c.height;
    EXPECT_FALSE(fs::exists(work_ / "out.avi"));
  }
}

}  // namespace
}  // namespace deskcodec::tool

#else

// Keeps one test in the program when the tool is left out, so the report shows a skip instead of
// no tests at all.
TEST(ToolHostile, NotBuilt) { GTEST_SKIP() << "the deskcodec tool is not part of this build"; }

#endif  // DESKCODEC_NO_TOOL
