// The demo: bench on the bundled recording, and pictures to look at.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>

#include "cli/bench_run.h"
#include "cli/commands.h"
#include "cli/subcommand.h"
#include "cli/tool_error.h"
#include "media/avi_session.h"
#include "media/contained_path.h"
#include "media/pending_output.h"
#include "media/png_io.h"
#include "media/scene_reader.h"

namespace deskcodec::tool {
namespace {

namespace fs = std::filesystem;

constexpr char kBundledScene[] = "terminal-lsR";

std::optional<fs::path> BundledScene() {
  std::vector<fs::path> candidates;
#ifdef DESKCODEC_DATA_DIR
  candidates.push_back(fs::path(DESKCODEC_DATA_DIR) / kBundledScene);
#endif
#ifdef DESKCODEC_INSTALL_DATA_DIR
  candidates.push_back(fs::path(DESKCODEC_INSTALL_DATA_DIR) / kBundledScene);
#endif
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(self.parent_path().parent_path() / "share" / "deskcodec" / kBundledScene);
  for (const fs::path& candidate : candidates) {
    if (fs::exists(candidate / "meta.json", error)) return candidate;
  }
  return std::nullopt;
}

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kBackground{24, 24, 28};
constexpr Rgb kJpeg{240, 140, 20};
constexpr Rgb kDelta{50, 110, 210};
constexpr Rgb kUnknown{220, 30, 30};
constexpr Rgb kBar{170, 170, 170};

Rgb KindColour(PayloadKind kind) {
  return kind == PayloadKind::kJpeg ? kJpeg : kind == PayloadKind::kDelta ? kDelta : kUnknown;
}

class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), bgrx_(std::size_t(width) * height * 4) {
    Fill(0, 0, width, height, kBackground);
  }
  void Fill(int x0, int y0, int x1, int y1, Rgb colour) {
    for (int y = std::max(0, y0); y < std::min(height_, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width_, x1); ++x) {
        std::uint8_t* p = &bgrx_[(std::size_t(y) * width_ + x) * 4];
        p[0] = colour.b;
        p[1] = colour.g;
        p[2] = colour.r;
        p[3] = 0;
      }
    }
  }
  void Save(const fs::path& path) const { WritePng(path, width_, height_, bgrx_, false); }

 private:
  int width_, height_;
  std::vector<std::uint8_t> bgrx_;
};

// One column per frame and one strip per run: a bar of the packet size (log
// scale, the same scale for every strip) over one band per half, the top half
// of the screen above the bottom half, orange for JPEG and blue for delta.
void DrawHalfMap(const std::vector<const BenchRun*>& runs, const fs::path& path) {
  std::size_t frames = 1;
  std::uint32_t largest = 10;
  for (const BenchRun* run : runs) {
    frames = std::max(frames, run->frames.size());
    for (const BenchFrame& frame : run->frames) largest = std::max(largest, frame.bytes);
  }
  const int column = std::clamp(1200 / int(frames), 3, 12);
  const int barHeight = 60, bandHeight = 28, gap = 4, margin = 8;
  const int stripHeight = barHeight + gap + bandHeight * 2 + 2;
  const int width = margin * 2 + column * int(frames);
  const int height = margin * 2 + stripHeight * int(runs.size()) + 3 * margin * (int(runs.size()) - 1);
  Canvas canvas(width, height);
  const double top = std::log10(double(largest));
  const double bottom = 1.0;  // 10 bytes
  int y = margin;
  for (const BenchRun* run : runs) {
    for (std::size_t i = 0; i < run->frames.size(); ++i) {
      const BenchFrame& frame = run->frames[i];
      const int x0 = margin + int(i) * column, x1 = x0 + column - (column > 3 ? 1 : 0);
      const double level =
          top > bottom ? (std::log10(std::max(10.0, double(frame.bytes))) - bottom) / (top - bottom) : 1;
      const int bar = std::max(1, int(level * barHeight));
      canvas.Fill(x0, y + barHeight - bar, x1, y + barHeight, kBar);
      const int bands = y + barHeight + gap;
      if (frame.packet.wholeFrame) {
        canvas.Fill(x0, bands, x1, bands + bandHeight * 2 + 2, KindColour(frame.packet.halves[0].kind));
      } else {
        // halves[1] is the second half in memory order: the top of a bottom-up frame.
        canvas.Fill(x0, bands, x1, bands + bandHeight, KindColour(frame.packet.halves[1].kind));
        canvas.Fill(x0, bands + bandHeight + 2, x1, bands + bandHeight * 2 + 2,
                    KindColour(frame.packet.halves[0].kind));
      }
    }
    y += stripHeight + 3 * margin;
  }
  canvas.Save(path);
}

int WriteDemo(const fs::path& scene, const fs::path& out, bool lossless, bool mixed, bool quiet);

SubcommandRun AddDemo(CLI::App& tool) {
  auto command = std::make_shared<DemoCommand>();
  CLI::App* app = tool.add_subcommand("demo", "Bench the bundled recording and write pictures to demo/");
  app->add_option("--input", command->input, "A scene folder (meta.json + frames) instead of the bundled one")
      ->type_name("FOLDER");
  app->add_option("--output-dir", command->outputDir, "Where the pictures go (default demo)")->type_name("FOLDER");
  app->add_flag_callback(
      "--lossless", [command] { command->lossless = true; },
      "Bench, draw and record lossless mode (the default; the other mode's line is printed either way)");
  app->add_flag_callback(
      "--compatible", [command] { command->lossless = false, command->mixed = false; },
      "Bench, draw and record the compatible packets");
  app->add_flag_callback(
      "--mixed", [command] { command->mixed = true, command->lossless = false; },
      "Bench, draw and record mixed mode (natural regions as VP9 streams, the rest exact)");
  app->add_flag("--quiet", command->quiet, "No progress on standard error");
  return {app, [command] { return RunDemo(*command); }};
}

const bool registered = RegisterSubcommand(80, AddDemo);

}  // namespace

int RunDemo(const DemoCommand& command) {
  fs::path scene;
  if (!command.input.empty()) {
    scene = command.input;
  } else if (const auto bundled = BundledScene()) {
    scene = *bundled;
  } else {
    throw ToolError(std::string("the bundled recording (data/") + kBundledScene +
                    ") is missing; give a scene folder with --input");
  }
  std::error_code error;
  const fs::path out(command.outputDir);
  // A folder made here goes again when the demo fails or is interrupted.
  const bool made = !fs::exists(out, error) && fs::create_directories(out, error);
  if (error) throw ToolError("cannot create " + out.string() + ": " + error.message());
  try {
    return WriteDemo(scene, out, command.lossless, command.mixed, command.quiet);
  } catch (...) {
    if (made) fs::remove_all(out, error);
    throw;
  }
}

namespace {

// One line for a run beside the table: bytes, JPEG share and PSNR.
void PrintRunLine(const char* what, const BenchRun& run) {
  const BenchSummary s = run.Summarize();
  char psnr[32] = "inf";
  if (s.psnr) std::snprintf(psnr, sizeof psnr, "%.2f dB", *s.psnr);
  std::printf("%s: %.0f bytes/frame (max %u), %.1f %% JPEG halves, PSNR %s, %.1f %% of frames bit-exact\n", what,
              s.bytesMean, s.bytesMax, s.jpegHalfShare * 100, psnr, s.exactShare * 100);
}

// How to run this program from the current folder: "deskcodec" when that
// finds it on PATH, else its path.
std::string ToolCommand() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "deskcodec";
  if (const char* path = std::getenv("PATH")) {
    std::string folders = path;
    for (std::size_t start = 0; start <= folders.size();) {
      const std::size_t end = std::min(folders.find(':', start), folders.size());
      const fs::path candidate = fs::path(folders.substr(start, end - start)) / "deskcodec";
      if (fs::equivalent(candidate, self, error)) return "deskcodec";
      start = end + 1;
    }
  }
  const fs::path relative = fs::relative(self, fs::current_path(error), error);
  if (error || relative.empty()) return self.string();
  return relative.has_parent_path() ? relative.string() : "./" + relative.string();
}

int WriteDemo(const fs::path& scene, const fs::path& out, bool lossless, bool mixed, bool quiet) {
  SourceOptions sourceOptions;
  std::unique_ptr<FrameSource> source = OpenSource(scene.string(), sourceOptions);
  CodecChoice defaults;
  defaults.encoder.lossless = lossless;
  defaults.encoder.mixed = mixed;
  const SourceInfo info = source->info();

  SessionInfo sessionInfo;
  sessionInfo.width = info.width;
  sessionInfo.height = info.height;
  sessionInfo.fps = info.fps;
  sessionInfo.quality = defaults.encoder.quality;
  sessionInfo.adaptive = defaults.encoder.adaptive;
  sessionInfo.lossless = defaults.encoder.lossless;
  sessionInfo.mixed = defaults.encoder.mixed;
  // The name comes from the input: it must not lead out of the folder.
  const fs::path sessionPath = PathInside(out, info.name + ".avi", "the session file named after the input");
  PendingFile pendingSession(sessionPath, true);
  SessionWriter session(pendingSession.TakeFile(), sessionPath.string(), sessionInfo);

  // Keep the busiest frame after the first (the first codes everything).
  long shownIndex = -1;
  std::uint32_t shownBytes = 0;
  std::vector<std::uint8_t> shownInput, shownDecoded;
  const FrameObserver observer = [&](long index, std::span<const std::uint8_t> input,
                                     std::span<const std::uint8_t> packet, std::span<const std::uint8_t> decoded,
                                     const BenchFrame& frame) {
    session.Append(packet, index == 0 || frame.packet.IsKeyframe());
    if (shownIndex < 0 || (index > 0 && (shownIndex == 0 || frame.bytes > shownBytes))) {
      shownIndex = index;
      shownBytes = frame.bytes;
      shownInput.assign(input.begin(), input.end());
      shownDecoded.assign(decoded.begin(), decoded.end());
    }
  };
  const BenchRun run = RunBenchmark(*source, defaults, quiet, observer);
  session.Finish();
  pendingSession.Commit();
  std::fputs(BenchTable(run).c_str(), stdout);

  WritePng(out / "input.png", info.width, info.height, shownInput, false);
  WritePng(out / "decoded.png", info.width, info.height, shownDecoded, false);
  std::vector<std::uint8_t> difference(shownInput.size());
  for (std::size_t i = 0; i < difference.size(); ++i) {
    difference[i] = std::uint8_t(std::min(255, 8 * std::abs(int(shownInput[i]) - int(shownDecoded[i]))));
  }
  WritePng(out / "difference.png", info.width, info.height, difference, false);
  // The same frames in adaptive mode, for contrast: where it picks JPEG.
  CodecChoice adaptive = defaults;
  adaptive.encoder.adaptive = true;
  std::unique_ptr<FrameSource> again = OpenSource(scene.string(), sourceOptions);
  const BenchRun adaptiveRun = RunBenchmark(*again, adaptive, quiet);
  std::printf("\n");
  PrintRunLine("with --adaptive", adaptiveRun);
  // And the other side of lossless mode: exact pictures, or the default's.
  CodecChoice other = defaults;
  other.encoder.lossless = !lossless;
  other.encoder.mixed = false;
  std::unique_ptr<FrameSource> third = OpenSource(scene.string(), sourceOptions);
  PrintRunLine(lossless ? "with --compatible (delta halves)" : "lossless (the default)",
               RunBenchmark(*third, other, quiet));
  DrawHalfMap({&run, &adaptiveRun}, out / "halves.png");
  {
    std::ofstream json(out / "bench.json");
    json << BenchJson(run);
    if (!json) throw ToolError("cannot write " + (out / "bench.json").string());
  }

  const std::string dir = out.string();
  std::printf("\nwrote %s/:\n", dir.c_str());
  std::printf("  input.png       frame %ld of the recording, the busiest after the first (%u-byte packet)\n",
              shownIndex + 1, shownBytes);
  std::printf("  decoded.png     the same frame as the decoder shows it\n");
  std::printf("  difference.png  |input - decoded| x 8 per colour (black: exact)\n");
  std::printf(
      "  halves.png      one column per frame, default settings above, --adaptive below: packet\n"
      "                  size (log scale), then the top and bottom half of the screen,\n"
      "                  orange = JPEG, blue = delta\n");
  std::printf("  %s  the packets as a session file: try  %s inspect %s\n", sessionPath.filename().c_str(),
              ToolCommand().c_str(), sessionPath.c_str());
  std::printf("  bench.json      the table above as JSON\n");
  return 0;
}

}  // namespace

}  // namespace deskcodec::tool
