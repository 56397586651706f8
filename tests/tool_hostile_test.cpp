// The deskcodec tool against hostile input and interrupted runs: scene
// folders that try to escape or exhaust it, numbers that would wrap, session
// files that declare huge frames, outputs that must never be left broken.
#include <gtest/gtest.h>

#ifndef DESKCODEC_NO_TOOL

#include "tool_fixture.h"
#include "tools/png_io.h"
#include "tools/tool_error.h"

namespace deskcodec::tool {
namespace {

// ---------------------------------------------------------------- scene folders

struct SceneCase {
  const char* name;
  std::string meta;  // meta.json; the frames are tiny.bgra beside it
  int status;
  const char* message;  // in standard error (for status 0: nothing)
};
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

std::string Meta(const std::string& fields) { return "{\"width\": 64, \"height\": 36, \"file\": \"tiny.bgra\"" + fields + "}"; }

class SceneFolderTest : public ToolTest, public ::testing::WithParamInterface<SceneCase> {
 protected:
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
    EXPECT_EQ(SessionPackets(Path("out.avi")), LibraryPackets(frames_, {.quality = 4}));
  } else {
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(work_ / "out.avi"));
  }
}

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
        SceneCase{"not_json", "{\"width\": 64,", 1, "not valid JSON"},
        SceneCase{"not_an_object", "[64, 36]", 1, "JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, DemoWritesNothingOutsideItsFolder) {
  // The scene's name would make the session file "../../victim.avi".
  fs::create_directories(work_ / "a" / "b" / "scene");
  fs::copy_file(raw_, work_ / "a" / "b" / "scene" / "tiny.bgra");
  std::ofstream(work_ / "a" / "b" / "scene" / "meta.json")
      << "{\"scene\": \"../../victim\", \"file\": \"tiny.bgra\", \"width\": 64, \"height\": 36}";
  WriteBytes(work_ / "victim.avi", Bytes{1, 2, 3});
  const ToolRun run =
      Tool({"demo", "--input", Path("a/b/scene"), "--output-dir", Path("a/b/demo"), "--quiet"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("plain name"), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(work_ / "victim.avi"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::exists(work_ / "a" / "victim.avi"));
}

}  // namespace
}  // namespace deskcodec::tool

#else

TEST(ToolHostile, NotBuilt) { GTEST_SKIP() << "the deskcodec tool is not part of this build"; }

#endif  // DESKCODEC_NO_TOOL
