// Running the deskcodec tool as a user does, for the tool's tests: a child
// process with its output captured, small desktop-like frames, and a fixture
// with a work folder per test.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "media/avi_session.h"

extern char** environ;

namespace deskcodec::tool {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A tool process started by StartTool; FinishTool waits for it.
struct StartedTool {
  pid_t pid = -1;
  fs::path outFile, errFile;
};

// Starts the tool with `args`, standard input from `stdinFile` (or nothing),
// or from the descriptor `stdinFd` when it is not negative.
inline StartedTool StartTool(const std::vector<std::string>& args, const fs::path& work, const fs::path& stdinFile = {},
                             int stdinFd = -1) {
  StartedTool started{-1, work / "tool.stdout", work / "tool.stderr"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, started.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, started.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv{DESKCODEC_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  if (posix_spawn(&started.pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) started.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

struct ToolRun {
  int status = -1;  // the exit status, or 128 + the signal that killed it
  std::string out;
  std::string err;
  long peakKib = 0;  // largest resident set
};

inline ToolRun FinishTool(const StartedTool& started) {
  ToolRun run;
  if (started.pid > 0) {
    int raw = 0;
    struct rusage usage {};
    if (wait4(started.pid, &raw, 0, &usage) == started.pid) {
      run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      run.peakKib = usage.ru_maxrss;
    }
  }
  run.out = ReadText(started.outFile);
  run.err = ReadText(started.errFile);
  return run;
}

// Runs the tool with `args`, standard input from `stdinFile` (or nothing).
inline ToolRun RunTool(const std::vector<std::string>& args, const fs::path& work, const fs::path& stdinFile = {}) {
  return FinishTool(StartTool(args, work, stdinFile));
}

// Frames of a small desktop: a flat background, a "window" with noisy text
// that moves by a few pixels each frame, and a still frame at the end.
inline std::vector<Bytes> DesktopFrames(int width, int height, int count, unsigned seed = 1) {
  // Light grey text on a dark grey window, as terminals and editors show.
  std::mt19937 random(seed);
  Bytes text(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::uint8_t level = random() % 3 == 0 ? 0xD8 : 0x2A;
    text[i] = level;
    text[i + 1] = level;
    text[i + 2] = std::uint8_t(level + 2);
  }
  std::vector<Bytes> frames;
  for (int f = 0; f < count; ++f) {
    Bytes frame(std::size_t(width) * height * 4);
    const int shift = std::min(f, count - 2) * 3;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &frame[(std::size_t(y) * width + x) * 4];
        const bool inWindow = x >= 4 + shift && x < width / 2 + shift && y >= 3 && y < height - 3;
        if (inWindow) {
          std::memcpy(p, &text[(std::size_t(y) * width + x - shift) * 4], 4);
          p[3] = 0;
        } else {
          p[0] = 0x60;
          p[1] = 0x40;
          p[2] = std::uint8_t(0x20 + y);
          p[3] = 0;
        }
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

inline Bytes Concatenate(const std::vector<Bytes>& frames) {
  Bytes all;
  for (const Bytes& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
  return all;
}

inline std::vector<Bytes> Split(const Bytes& all, std::size_t frameBytes) {
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + frameBytes <= all.size(); at += frameBytes) {
    frames.emplace_back(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + frameBytes));
  }
  return frames;
}

inline double Psnr(const Bytes& a, const Bytes& b) {
  double sse = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (int c = 0; c < 3; ++c) sse += std::pow(double(a[i + c]) - double(b[i + c]), 2);
  return sse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size() / 4 * 3) / sse);
}

class ToolTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64, kHeight = 36, kFrames = 6;

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    work_ = fs::path(::testing::TempDir()) / ("deskcodec_tool_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    static const std::vector<Bytes> frames = DesktopFrames(kWidth, kHeight, kFrames);
    frames_ = frames;
    raw_ = work_ / "input.bgra";
    WriteBytes(raw_, Concatenate(frames_));
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(work_);
  }

  ToolRun Tool(const std::vector<std::string>& args, const fs::path& stdinFile = {}) {
    return RunTool(args, work_, stdinFile);
  }
  std::string Size() const { return std::to_string(kWidth) + "x" + std::to_string(kHeight); }
  std::string Path(const std::string& name) const { return (work_ / name).string(); }
  // Arguments of a case table: "{work}" becomes the work folder, "{size}" WxH.
  std::vector<std::string> Expand(const std::vector<std::string>& args) const {
    std::vector<std::string> expanded;
    for (std::string arg : args) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{work}", work_.string()},
                                       std::pair<std::string, std::string>{"{size}", Size()}}) {
        if (const std::size_t at = arg.find(key); at != std::string::npos) arg.replace(at, key.size(), value);
      }
      expanded.push_back(arg);
    }
    return expanded;
  }

  // Packets of `frames` through the library with `options`, with keyframes
  // forced every `keyframeEvery` frames.
  std::vector<Bytes> LibraryPackets(const std::vector<Bytes>& frames, const EncoderOptions& options,
                                    int keyframeEvery = 0) {
    auto encoder = Encoder::Create({kWidth, kHeight}, options);
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const bool key = keyframeEvery > 0 && i % std::size_t(keyframeEvery) == 0;
      packets.push_back(encoder->Encode(frames[i], {.forceKeyframe = key}).value());
    }
    return packets;
  }

  std::vector<Bytes> SessionPackets(const std::string& session) {
    SessionReader reader(session);
    std::vector<Bytes> packets(reader.frames().size());
    for (std::size_t i = 0; i < packets.size(); ++i) reader.ReadPacket(i, packets[i]);
    return packets;
  }

  fs::path work_;
  std::vector<Bytes> frames_;
  fs::path raw_;
};

}  // namespace deskcodec::tool
