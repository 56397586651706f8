#include "media/frame_io.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "media/child_process.h"
#include "media/decimal_digits.h"
#include "media/frame_limits.h"
#include "media/interrupt.h"
#include "media/media_error.h"
#include "media/pending_output.h"
#include "media/png_io.h"
#include "media/scene_reader.h"
#if DESKCODEC_HAVE_X11
#include "media/x11_capture.h"
#endif

namespace deskcodec::tool {

namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

bool LooksRaw(const std::string& name) {
  for (const char* ext : {".bgra", ".raw", ".bgra.zst", ".raw.zst", ".bgr0"}) {
    if (EndsWith(name, ext)) return true;
  }
  return false;
}

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

void FlipInPlace(std::vector<std::uint8_t>& frame, int width, int height) { corpus::FlipRows(frame, width, height); }

// ---------------------------------------------------------------- raw

class RawFileSource : public FrameSource {
 public:
  RawFileSource(const std::string& input, const SourceOptions& options) : bottomUp_(options.bottomUp) {
    if (!options.size) {
      throw MediaError(input + ": raw frames need --size WxH (and --fps, default 10)");
    }
    info_.name = input == "-" ? "standard input" : input;
    info_.kind = "raw";
    info_.width = options.size->width;
    info_.height = options.size->height;
    info_.fps = options.fps.value_or(FrameRate{});
    frameBytes_ = std::size_t(info_.width) * std::size_t(info_.height) * 4;
    if (input == "-") {
      file_ = stdin;
      return;
    }
    std::error_code error;
    if (!fs::exists(input, error)) throw MediaError("cannot open " + input + ": no such file");
    if (EndsWith(input, ".zst")) {
      if (!corpus::CanReadCompressedFrames()) throw MediaError(input + ": this build cannot read .zst files");
      scene_ = std::make_unique<corpus::SceneReader>();
      if (!scene_->Open(input, info_.width, info_.height)) throw MediaError("cannot open " + input);
      return;
    }
    file_ = std::fopen(input.c_str(), "rb");
    if (!file_) throw MediaError("cannot open " + input + ": " + std::strerror(errno));
    ownsFile_ = true;
    const std::uintmax_t bytes = fs::file_size(input, error);
    if (!error && fs::is_regular_file(input, error)) {
      if (bytes % frameBytes_ != 0) {
        throw MediaError(input + " holds " + std::to_string(bytes) + " bytes, not a whole number of " +
                         SizeText(info_.width, info_.height) + " frames (" + std::to_string(frameBytes_) +
                         " bytes each): wrong --size?");
      }
      if (bytes == 0) throw MediaError(input + " is empty");
      info_.frames = long(bytes / frameBytes_);
    }
  }
  ~RawFileSource() override {
    if (ownsFile_) std::fclose(file_);
  }

 protected:
  bool ReadNext(std::vector<std::uint8_t>& frame) override {
    if (scene_) {
      if (!scene_->ReadFrame(frame)) return false;
    } else {
      frame.resize(frameBytes_);
      const std::size_t got = std::fread(frame.data(), 1, frameBytes_, file_);
      if (got == 0 && std::feof(file_)) return false;
      if (got != frameBytes_) {
        if (InterruptSignal()) return false;
        throw MediaError(info_.name + " ends inside frame " + std::to_string(FramesRead() + 1) + " (" +
                         std::to_string(got) + " of " + std::to_string(frameBytes_) + " bytes): wrong --size?");
      }
    }
    if (bottomUp_) FlipInPlace(frame, info_.width, info_.height);
    return true;
  }

 private:
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  bool bottomUp_ = false;
  std::size_t frameBytes_ = 0;
  std::unique_ptr<corpus::SceneReader> scene_;
};

// ---------------------------------------------------------------- scene

class SceneSource : public FrameSource {
 public:
  SceneSource(const corpus::SceneInfo& scene, const SourceOptions& options) {
    if (!corpus::CanReadCompressedFrames() && EndsWith(scene.frameFile.string(), ".zst")) {
      throw MediaError(scene.frameFile.string() + ": this build cannot read .zst files");
    }
    if (options.size && (options.size->width != scene.width || options.size->height != scene.height)) {
      throw MediaError("wrong --size: scene " + scene.name + " is " + SizeText(scene.width, scene.height));
    }
    info_.name = scene.name;
    info_.kind = "scene";
    info_.width = scene.width;
    info_.height = scene.height;
    info_.fps = options.fps.value_or(FrameRate{std::uint32_t(scene.fps > 0 ? scene.fps : 10), 1});
    if (scene.frames > 0) info_.frames = scene.frames;
    if (!reader_.Open(scene.frameFile, scene.width, scene.height)) {
      throw MediaError("cannot open " + scene.frameFile.string());
    }
  }

 protected:
  bool ReadNext(std::vector<std::uint8_t>& frame) override {
    if (info_.frames && FramesRead() >= *info_.frames) return false;
    if (!reader_.ReadFrame(frame)) {
      if (info_.frames && FramesRead() < *info_.frames) {
        throw MediaError(info_.name + ": frame file ends after " + std::to_string(FramesRead()) + " of " +
                         std::to_string(*info_.frames) + " frames");
      }
      return false;
    }
    return true;
  }

 private:
  corpus::SceneReader reader_;
};

// ---------------------------------------------------------------- PNG folder

class PngFolderSource : public FrameSource {
 public:
  PngFolderSource(const std::string& folder, std::vector<fs::path> files, const SourceOptions& options)
      : files_(std::move(files)) {
    info_.name = folder;
    info_.kind = "png";
    info_.fps = options.fps.value_or(FrameRate{});
    first_ = ReadPng(files_.front());
    info_.width = first_.width;
    info_.height = first_.height;
    if (options.size && (options.size->width != first_.width || options.size->height != first_.height)) {
      throw MediaError("wrong --size: " + files_.front().string() + " is " + SizeText(first_.width, first_.height));
    }
    info_.frames = long(files_.size());
  }

 protected:
  bool ReadNext(std::vector<std::uint8_t>& frame) override {
    const std::size_t index = std::size_t(FramesRead());
    if (index >= files_.size()) return false;
    Picture picture = index == 0 ? std::move(first_) : ReadPng(files_[index]);
    if (picture.width != info_.width || picture.height != info_.height) {
      throw MediaError(files_[index].string() + " is " + SizeText(picture.width, picture.height) +
                       ", the first image " + SizeText(info_.width, info_.height) + ": all frames must have one size");
    }
    frame = std::move(picture.bgrx);
    return true;
  }

 private:
  std::vector<fs::path> files_;
  Picture first_;
};

// ---------------------------------------------------------------- ffmpeg

struct Probe {
  int width = 0;
  int height = 0;
  std::optional<FrameRate> fps;
  std::optional<long> frames;
};

Probe ProbeWithFfprobe(const std::vector<std::string>& inputArgs, const std::string& input) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
  argv.insert(argv.end(),
              {"-select_streams", "v:0", "-show_entries", "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames",
               "-of", "default=noprint_wrappers=1", input});
  std::string text;
  try {
    text = RunAndCapture(argv);
  } catch (const MediaError&) {
    throw MediaError("ffprobe cannot read " + input + " (see its message above)");
  }
  Probe probe;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    try {
      if (key == "width") probe.width = std::stoi(value);
      if (key == "height") probe.height = std::stoi(value);
      if (key == "nb_frames" && !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
        probe.frames = std::stol(value);
      }
      if ((key == "avg_frame_rate" || (key == "r_frame_rate" && !probe.fps)) && value != "0/0") {
        probe.fps = ParseRate(value);
      }
    } catch (const std::exception&) {
      // A field ffprobe could not fill ("N/A"): leave it unknown.
    }
  }
  if (probe.width <= 0 || probe.height <= 0) throw MediaError(input + ": ffprobe finds no video stream in it");
  return probe;
}

class FfmpegSource : public FrameSource {
 public:
  FfmpegSource(const std::string& input, std::vector<std::string> inputArgs, const SourceOptions& options, bool live) {
    const Probe probe = ProbeWithFfprobe(inputArgs, input);
    info_.name = input;
    info_.kind = "ffmpeg";
    info_.width = probe.width;
    info_.height = probe.height;
    info_.fps = options.fps.value_or(probe.fps.value_or(FrameRate{}));
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", input, "-map", "0:v:0"});
    if (options.size && !live && (options.size->width != probe.width || options.size->height != probe.height)) {
      info_.width = options.size->width;
      info_.height = options.size->height;
      argv.insert(argv.end(), {"-vf", "scale=" + std::to_string(info_.width) + ":" + std::to_string(info_.height)});
    }
    if (options.fps && !live)
      argv.insert(argv.end(), {"-r", RateText(*options.fps)});
    else if (probe.frames && !live)
      info_.frames = probe.frames;
    if (options.maxFrames > 0) argv.insert(argv.end(), {"-frames:v", std::to_string(options.maxFrames)});
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    frameBytes_ = std::size_t(info_.width) * std::size_t(info_.height) * 4;
    child_ = std::make_unique<ChildProcess>(argv, ChildProcess::Pipe::kReadStdout);
  }

 protected:
  bool ReadNext(std::vector<std::uint8_t>& frame) override {
    frame.resize(frameBytes_);
    const std::size_t got = child_->Read(frame.data(), frameBytes_);
    if (got == frameBytes_) return true;
    const int status = child_->Wait();
    if (InterruptSignal()) return false;
    if (status != 0)
      throw MediaError("ffmpeg failed reading " + info_.name + " (exit status " + std::to_string(status) + ")");
    if (got != 0) throw MediaError("ffmpeg's output for " + info_.name + " ends inside a frame");
    return false;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::size_t frameBytes_ = 0;
};

// A RIFF AVI whose first video stream is ours.
bool LooksLikeSession(const std::string& input) {
  std::ifstream in(input, std::ios::binary);
  char head[1024] = {};
  in.read(head, sizeof head);
  const std::string bytes(head, std::size_t(in.gcount()));
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "AVI ") == 0 &&
         bytes.find(std::string("vids") + kSessionFourcc) != std::string::npos;
}

std::vector<fs::path> PngFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && EndsWith(entry.path().string(), ".png")) files.push_back(entry.path());
  }
  if (error) throw MediaError("cannot list " + folder.string() + ": " + error.message());
  std::sort(files.begin(), files.end());
  return files;
}

// ---------------------------------------------------------------- sinks

class RawSink : public FrameSink {
 public:
  RawSink(const std::string& output, const SinkOptions& options) : name_(output) {
    if (output == "-") {
      file_ = stdout;
      description_ = "raw BGRA frames on standard output";
      return;
    }
    pending_.emplace(output, options.force);
    owned_ = pending_->TakeFile();
    file_ = owned_.get();
    description_ = "raw BGRA frames in " + output;
  }
  void Write(std::span<const std::uint8_t> frame) override {
    if (std::fwrite(frame.data(), 1, frame.size(), file_) != frame.size()) {
      throw MediaError("cannot write " + name_ + ": " + std::strerror(errno));
    }
  }
  void Finish() override {
    bool failed = std::fflush(file_) != 0;
    if (owned_) failed = std::fclose(owned_.release()) != 0 || failed;
    if (failed) throw MediaError("cannot write " + name_ + ": " + std::strerror(errno));
    if (pending_) pending_->Commit();
  }

 private:
  std::string name_;
  std::optional<PendingFile> pending_;
  UniqueFile owned_;
  std::FILE* file_ = nullptr;
};

bool IsPngFile(const fs::path& path) { return EndsWith(path.filename().string(), ".png"); }

// The frames come out as a whole folder or not at all.
class PngFolderSink : public FrameSink {
 public:
  PngFolderSink(const std::string& folder, int width, int height, const SinkOptions& options)
      : pending_(folder, options.force, IsPngFile), width_(width), height_(height) {
    description_ = "PNG files in " + folder;
  }
  void Write(std::span<const std::uint8_t> frame) override {
    char name[32];
    std::snprintf(name, sizeof name, "%06ld.png", ++count_);
    WritePng(pending_.path() / name, width_, height_, frame);
  }
  void Finish() override { pending_.Commit(); }

 private:
  PendingFolder pending_;
  int width_, height_;
  long count_ = 0;
};

// Players expect 4:2:0 in these containers; other outputs keep what ffmpeg
// picks for B, G, R input unless --ffmpeg-args says otherwise.
bool WantsPlayableDefault(const std::string& output, const std::vector<std::string>& args) {
  if (!EndsWith(output, ".mp4") && !EndsWith(output, ".mkv")) return false;
  for (const std::string& arg : args) {
    for (const char* chosen : {"-pix_fmt", "-c:v", "-codec:v", "-vcodec", "-c", "-codec", "-vf", "-filter:v"}) {
      if (arg == chosen) return false;
    }
  }
  return true;
}

class FfmpegSink : public FrameSink {
 public:
  FfmpegSink(const std::string& output, int width, int height, const FrameRate& fps, const SinkOptions& options)
      : output_(output) {
    if (!HaveFfmpeg()) {
      throw MediaError(output +
                       ": writing videos needs ffmpeg, which is not installed; write PNG files "
                       "(a folder) or raw frames (.bgra) instead");
    }
    pending_.emplace(output, options.force);
    std::vector<std::string> argv{"ffmpeg",     "-nostdin",    "-hide_banner", "-loglevel",
                                  "error",      "-y",          "-f",           "rawvideo",
                                  "-pix_fmt",   "bgra",        "-video_size",  SizeText(width, height),
                                  "-framerate", RateText(fps), "-i",           "-"};
    if (WantsPlayableDefault(output, options.ffmpegArgs)) {
      // 4:2:0 needs even sides: an odd last column or row is repeated.
      argv.insert(argv.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p"});
    }
    argv.insert(argv.end(), options.ffmpegArgs.begin(), options.ffmpegArgs.end());
    argv.push_back(pending_->path().string());
    child_ = std::make_unique<ChildProcess>(argv, ChildProcess::Pipe::kWriteStdin);
    description_ = output + " (written by ffmpeg)";
  }
  void Write(std::span<const std::uint8_t> frame) override {
    if (!child_->Write(frame.data(), frame.size())) {
      const int status = child_->Wait();
      throw MediaError("ffmpeg stopped writing " + output_ + " (exit status " + std::to_string(status) + ")");
    }
  }
  void Finish() override {
    const int status = child_->Wait();
    if (status != 0)
      throw MediaError("ffmpeg failed writing " + output_ + " (exit status " + std::to_string(status) + ")");
    pending_->Commit();
  }

 private:
  std::string output_;
  std::optional<PendingFile> pending_;  // declared first: removed after ffmpeg has stopped
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace

namespace {

// Rates the session header can carry: dwMicroSecPerFrame is 32-bit.
constexpr double kSlowestRate = 1.0 / 3600;
constexpr double kFastestRate = 1000;

}  // namespace

FrameSize ParseSize(const std::string& text) {
  const std::size_t x = text.find_first_of("xX");
  const auto width = x == std::string::npos ? std::nullopt : Digits(std::string_view(text).substr(0, x), kMaxFrameSide);
  const auto height =
      x == std::string::npos ? std::nullopt : Digits(std::string_view(text).substr(x + 1), kMaxFrameSide);
  if (!width || !height || *width == 0 || *height == 0) {
    throw MediaError("size '" + text + "' is not WIDTHxHEIGHT with sides from 1 to " + std::to_string(kMaxFrameSide) +
                     " (e.g. 1920x1080)");
  }
  CheckFrameSize(std::int64_t(*width), std::int64_t(*height), "--size " + text);
  return FrameSize{int(*width), int(*height)};
}

FrameRate ParseRate(const std::string& text) {
  const auto refuse = [&] {
    return MediaError("frame rate '" + text +
                      "' is not a number or fraction from 1/3600 to 1000 (e.g. 10 or 30000/1001)");
  };
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    const auto rate = Digits(std::string_view(text).substr(0, slash), 0xFFFFFFFFu);
    const auto scale = Digits(std::string_view(text).substr(slash + 1), 0xFFFFFFFFu);
    if (!rate || !scale || *rate == 0 || *scale == 0) throw refuse();
    const double value = double(*rate) / double(*scale);
    if (value < kSlowestRate || value > kFastestRate) throw refuse();
    return FrameRate{std::uint32_t(*rate), std::uint32_t(*scale)};
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || !end || *end != '\0' || !(value >= kSlowestRate && value <= kFastestRate)) throw refuse();
  // Whole rates stay exact; others keep three decimals (29.97 -> 29970/1000),
  // or six below one frame a second.
  if (value == std::floor(value)) return FrameRate{std::uint32_t(value), 1};
  const std::uint32_t scale = value < 1 ? 1000000 : 1000;
  return FrameRate{std::uint32_t(std::lround(value * scale)), scale};
}

std::string RateText(const FrameRate& rate) {
  if (rate.scale == 1) return std::to_string(rate.rate);
  return std::to_string(rate.rate) + "/" + std::to_string(rate.scale);
}

bool HaveFfmpeg() { return FindProgram("ffmpeg").has_value() && FindProgram("ffprobe").has_value(); }

bool FrameSource::Next(std::vector<std::uint8_t>& frame) {
  if (maxFrames_ > 0 && read_ >= maxFrames_) return false;
  if (InterruptSignal() && read_ > 0) return false;
  if (!ReadNext(frame)) return false;
  ++read_;
  return true;
}

std::optional<std::string> ScreenDisplayOf(const std::string& input) {
  for (const std::string prefix : {kNativeScreenPrefix, kFfmpegScreenPrefix}) {
    if (input.rfind(prefix, 0) == 0) return input.substr(prefix.size());
  }
  return std::nullopt;
}

bool IsLiveInput(const std::string& input) { return input == "-" || ScreenDisplayOf(input).has_value(); }

std::unique_ptr<FrameSource> OpenSource(const std::string& input, const SourceOptions& options) {
  std::unique_ptr<FrameSource> source;
  std::error_code error;
  const std::string x11 = kFfmpegScreenPrefix;
  if (input == "-" || options.raw || LooksRaw(input)) {
    source = std::make_unique<RawFileSource>(input, options);
  } else if (input.rfind(x11, 0) == 0) {
    if (!HaveFfmpeg()) throw MediaError("screen capture needs ffmpeg, which is not installed");
    std::vector<std::string> args{"-f", "x11grab"};
    if (options.fps) args.insert(args.end(), {"-framerate", RateText(*options.fps)});
    if (options.size) args.insert(args.end(), {"-video_size", SizeText(options.size->width, options.size->height)});
    args.insert(args.end(), options.ffmpegArgs.begin(), options.ffmpegArgs.end());
    source = std::make_unique<FfmpegSource>(input.substr(x11.size()), args, options, true);
  } else if (input.rfind(kNativeScreenPrefix, 0) == 0) {
#if DESKCODEC_HAVE_X11
    source = OpenX11Source(input.substr(sizeof kNativeScreenPrefix - 1), options);
#else
    throw MediaError(input +
                     ": this build has no native X capture (it needs libxcb-shm0-dev, libxcb-damage0-dev, "
                     "libxcb-xfixes0-dev and libxcb-xtest0-dev); x11grab:DISPLAY captures through ffmpeg");
#endif
  } else if (fs::is_directory(input, error)) {
    if (fs::exists(fs::path(input) / "meta.json", error)) {
      source = std::make_unique<SceneSource>(corpus::ReadScene(input), options);
    } else {
      std::vector<fs::path> files = PngFiles(input);
      if (files.empty()) throw MediaError(input + " holds no PNG images");
      source = std::make_unique<PngFolderSource>(input, std::move(files), options);
    }
  } else if (!fs::exists(input, error)) {
    throw MediaError("cannot open " + input + ": no such file or folder");
  } else if (::access(input.c_str(), R_OK) != 0) {
    throw MediaError("cannot open " + input + ": " + std::strerror(errno));
  } else if (LooksLikeSession(input)) {
    throw MediaError(input +
                     " is a deskcodec session, not frames: turn it into frames with 'deskcodec decode', "
                     "or list its packets with 'deskcodec inspect'");
  } else {
    if (!HaveFfmpeg()) {
      throw MediaError(input +
                       " is not raw frames (.bgra, or give --raw) or a PNG folder, and ffmpeg is not "
                       "installed to read it");
    }
    source = std::make_unique<FfmpegSource>(input, options.ffmpegArgs, options, false);
  }
  source->maxFrames_ = options.maxFrames;
  if (options.maxFrames > 0 && source->info_.frames) {
    source->info_.frames = std::min(*source->info_.frames, options.maxFrames);
  }
  return source;
}

std::unique_ptr<FrameSink> OpenSink(const std::string& output, int width, int height, const FrameRate& fps,
                                    const SinkOptions& options) {
  SinkFormat format = options.format;
  if (format == SinkFormat::kAuto) {
    std::error_code error;
    if (output == "-" || LooksRaw(output)) {
      format = SinkFormat::kRaw;
    } else if (fs::is_directory(output, error) || output.back() == '/' || !fs::path(output).has_extension()) {
      format = SinkFormat::kPng;
    } else {
      format = SinkFormat::kVideo;
    }
  }
  switch (format) {
    case SinkFormat::kRaw:
      return std::make_unique<RawSink>(output, options);
    case SinkFormat::kPng:
      return std::make_unique<PngFolderSink>(output, width, height, options);
    default:
      return std::make_unique<FfmpegSink>(output, width, height, fps, options);
  }
}

}  // namespace deskcodec::tool
