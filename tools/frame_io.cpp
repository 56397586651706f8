#include "tools/frame_io.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tools/child_process.h"
#include "tools/png_io.h"
#include "tools/scene_reader.h"
#include "tools/tool_error.h"

namespace deskcodec::tool {

std::atomic<bool> gInterrupted{false};

namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The comparison below reads as many characters of text as suffix has, so a shorter text must be
  // turned away first.
  if (text.size() < suffix.size()) return false;
  // Walks both strings from the end and ignores case, so "SHOT.PNG" ends with ".png".
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// Judges by name alone and never opens the file. OpenSource and OpenSink both ask it, so an
// extension added here changes reading and writing together.
bool LooksRaw(const std::string& name) {
  for (const char* ext : {".bgra", ".raw", ".bgra.zst", ".raw.zst", ".bgr0"}) {
    if (EndsWith(name, ext)) return true;
  }
  return false;
}

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

void FlipInPlace(std::vector<std::uint8_t>& frame, int width, int height) {
  corpus::FlipRows(frame, width, height);
}

// ---------------------------------------------------------------- raw

class RawFileSource : public FrameSource {
 public:
  // Raw data has no header, so the size must come from the options. On return exactly one of file_
  // and scene_ is set: file_ for standard input and plain files, scene_ for .zst files.
  RawFileSource(const std::string& input, const SourceOptions& options) : bottomUp_(options.bottomUp) {
    if (!options.size) {
      throw ToolError(input + ": raw frames need --size WxH (and --fps, default 10)");
    }
    info_.name = input == "-" ? "standard input" : input;
    info_.kind = "raw";
    info_.width = options.size->width;
    info_.height = options.size->height;
    info_.fps = options.fps.value_or(FrameRate{});
    // Each side is widened before multiplying so that the product is not computed in int. A
    // 1920x1080 frame takes 1920 * 1080 * 4 = 8294400 bytes.
    frameBytes_ = std::size_t(info_.width) * std::size_t(info_.height) * 4;
    if (input == "-") {
      // Standard input is borrowed: ownsFile_ stays false, so the destructor leaves it open. Its
      // length is unknown, so info_.frames stays unset.
      file_ = stdin;
      return;
    }
    std::error_code error;
    if (!fs::exists(input, error)) throw ToolError("cannot open " + input + ": no such file");
    // The size of a compressed file says nothing about its frame count, so this path returns
    // before the length checks and leaves info_.frames unset.
    if (EndsWith(input, ".zst")) {
      if (!corpus::CanReadCompressedFrames()) throw ToolError(input + ": this build cannot read .zst files");
      scene_ = std::make_unique<corpus::SceneReader>();
      if (!scene_->Open(input, info_.width, info_.height)) throw ToolError("cannot open " + input);
      return;
    }
    file_ = std::fopen(input.c_str(), "rb");
    if (!file_) throw ToolError("cannot open " + input + ": " + std::strerror(errno));
    ownsFile_ = true;
    const std::uintmax_t bytes = fs::file_size(input, error);
    // Only a regular file has a length worth checking; a pipe or device is read until it ends,
    // with the frame count left unknown.
    if (!error && fs::is_regular_file(input, error)) {
      // A remainder shows that the size does not fit the data. One 1920x1080 frame of 8294400
      // bytes read as 1280x1024, 5242880 bytes a frame, leaves 3051520 bytes over and is refused.
      if (bytes % frameBytes_ != 0) {
        throw ToolError(input + " holds " + std::to_string(bytes) + " bytes, not a whole number of " +
                        SizeText(info_.width, info_.height) + " frames (" + std::to_string(frameBytes_) +
                        " bytes each): wrong --size?");
      }
      // An empty file passes the remainder test, because 0 divides evenly, and so needs a test of
      // its own.
      if (bytes == 0) throw ToolError(input + " is empty");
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
        if (gInterrupted) return false;
        throw ToolError(info_.name + " ends inside frame " + std::to_string(FramesRead() + 1) + " (" +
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
  // Set only for .zst input; ReadNext uses it to decide which way to read.
  std::unique_ptr<corpus::SceneReader> scene_;
};

// ---------------------------------------------------------------- scene

class SceneSource : public FrameSource {
 public:
  SceneSource(const corpus::SceneInfo& scene, const SourceOptions& options) {
    if (!corpus::CanReadCompressedFrames() && EndsWith(scene.frameFile.string(), ".zst")) {
      throw ToolError(scene.frameFile.string() + ": this build cannot read .zst files");
    }
    // A scene states its own size, so --size can only confirm it; nothing is scaled here.
    if (options.size && (options.size->width != scene.width || options.size->height != scene.height)) {
      throw ToolError("wrong --size: scene " + scene.name + " is " + SizeText(scene.width, scene.height));
    }
    info_.name = scene.name;
    info_.kind = "scene";
    info_.width = scene.width;
    info_.height = scene.height;
    // An explicit --fps wins, then the scene's own rate, and 10 when the scene gives none above
    // zero.
    info_.fps = options.fps.value_or(FrameRate{std::uint32_t(scene.fps > 0 ? scene.fps : 10), 1});
    if (scene.frames > 0) info_.frames = scene.frames;
    if (!reader_.Open(scene.frameFile, scene.width, scene.height)) {
      throw ToolError("cannot open " + scene.frameFile.string());
    }
  }

 protected:
  bool ReadNext(std::vector<std::uint8_t>& frame) override {
    // A known count ends the scene even if the file holds more. OpenSource may have lowered that
    // count to the --frames limit, so this test honours the limit too.
    if (info_.frames && FramesRead() >= *info_.frames) return false;
    if (!reader_.ReadFrame(frame)) {
      // A frame that cannot be read before the known count is reached is an error. Without a
      // count, the same result is taken as the normal end.
      if (info_.frames && FramesRead() < *info_.frames) {
        throw ToolError(info_.name + ": frame file ends after " + std::to_string(FramesRead()) + " of " +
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
  // files must not be empty, because the first one is read at once; OpenSource checks that before
  // building this source.
  PngFolderSource(const std::string& folder, std::vector<fs::path> files, const SourceOptions& options)
      : files_(std::move(files)) {
    info_.name = folder;
    info_.kind = "png";
    info_.fps = options.fps.value_or(FrameRate{});
    // The first image supplies the frame size. Its pixels are kept so that ReadNext can hand them
    // out without decoding the file again.
    first_ = ReadPng(files_.front());
    info_.width = first_.width;
    info_.height = first_.height;
    if (options.size && (options.size->width != first_.width || options.size->height != first_.height)) {
      throw ToolError("wrong --size: " + files_.front().string() + " is " + SizeText(first_.width, first_.height));
    }
    info_.frames = long(files_.size());
  }

 protected:
  bool ReadNext(std::vector<std::uint8_t>& frame) override {
    // Next raises the count only after a successful read, so FramesRead() is the zero-based index
    // of the image wanted now. Index 0 comes up once, which is why first_ may be moved from.
    const std::size_t index = std::size_t(FramesRead());
    if (index >= files_.size()) return false;
    Picture picture = index == 0 ? std::move(first_) : ReadPng(files_[index]);
    if (picture.width != info_.width || picture.height != info_.height) {
      throw ToolError(files_[index].string() + " is " + SizeText(picture.width, picture.height) + ", the first image " +
                      SizeText(info_.width, info_.height) + ": all frames must have one size");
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

// Asks ffprobe about the first video stream and reads its key=value lines. inputArgs are the same
// ones ffmpeg gets later, so both programs open the input alike, for instance with "-f x11grab".
Probe ProbeWithFfprobe(const std::vector<std::string>& inputArgs, const std::string& input) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
  argv.insert(argv.end(), {"-select_streams", "v:0", "-show_entries",
                           "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames", "-of",
                           "default=noprint_wrappers=1", input});
  std::string text;
  try {
    text = RunAndCapture(argv);
  } catch (const ToolError&) {
    throw ToolError("ffprobe cannot read " + input + " (see its message above)");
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
      // Many containers store no frame count and ffprobe prints "N/A" for them; the count then
      // stays unset.
      if (key == "nb_frames" && !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
        probe.frames = std::stol(value);
      }
      // The average rate is preferred: it overwrites whatever is there, while r_frame_rate only
      // fills a gap, so the order of the lines does not matter. "0/0" is how ffprobe writes an
      // unknown rate.
      if ((key == "avg_frame_rate" || (key == "r_frame_rate" && !probe.fps)) && value != "0/0") {
        probe.fps = ParseRate(value);
      }
    } catch (const std::exception&) {
      // A field ffprobe could not fill ("N/A"): leave it unknown.
    }
  }
  // Both sides start at 0 and change only when ffprobe reports them, so this also catches files
  // with sound but no picture.
  if (probe.width <= 0 || probe.height <= 0) throw ToolError(input + ": ffprobe finds no video stream in it");
  return probe;
}

class FfmpegSource : public FrameSource {
 public:
  // live marks a screen capture. OpenSource has then already placed size and rate among inputArgs,
  // so no scaling or rate change is added on the output side.
  FfmpegSource(const std::string& input, std::vector<std::string> inputArgs, const SourceOptions& options,
               bool live) {
    const Probe probe = ProbeWithFfprobe(inputArgs, input);
    info_.name = input;
    info_.kind = "ffmpeg";
    info_.width = probe.width;
    info_.height = probe.height;
    info_.fps = options.fps.value_or(probe.fps.value_or(FrameRate{}));
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    // ffmpeg applies options to the next file named, so the input options must stand before "-i".
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", input, "-map", "0:v:0"});
    // When ffmpeg scales, info_ has to change with it, because frameBytes_ and the callers take
    // the size of the delivered frames from there.
    if (options.size && !live && (options.size->width != probe.width || options.size->height != probe.height)) {
      info_.width = options.size->width;
      info_.height = options.size->height;
      argv.insert(argv.end(), {"-vf", "scale=" + std::to_string(info_.width) + ":" + std::to_string(info_.height)});
    }
    // As an output option, -r drops or repeats frames to reach the rate, so the stream's own count
    // no longer holds and is not passed on. 300 frames at 30 a second become about 100 at 10.
    if (options.fps && !live) argv.insert(argv.end(), {"-r", RateText(*options.fps)});
    else if (probe.frames && !live) info_.frames = probe.frames;
    // Lets ffmpeg finish by itself at the limit, so it does not go on producing frames that Next
    // would never read.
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
    if (gInterrupted) return false;
    if (status != 0) throw ToolError("ffmpeg failed reading " + info_.name + " (exit status " + std::to_string(status) + ")");
    if (got != 0) throw ToolError("ffmpeg's output for " + info_.name + " ends inside a frame");
    return false;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::size_t frameBytes_ = 0;
};

std::vector<fs::path> PngFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && EndsWith(entry.path().string(), ".png")) files.push_back(entry.path());
  }
  if (error) throw ToolError("cannot list " + folder.string() + ": " + error.message());
  // Directories are listed in no particular order, and this order becomes the frame order. Names
  // compare as text, so "10.png" comes before "2.png" unless the numbers are padded with zeros.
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
    std::error_code error;
    if (fs::exists(output, error) && !options.force) throw ToolError(output + " exists; use --force to replace it");
    file_ = std::fopen(output.c_str(), "wb");
    if (!file_) throw ToolError("cannot create " + output + ": " + std::strerror(errno));
    owns_ = true;
    description_ = "raw BGRA frames in " + output;
  }
  ~RawSink() override {
    if (owns_ && file_) std::fclose(file_);
  }
  void Write(std::span<const std::uint8_t> frame) override {
    if (std::fwrite(frame.data(), 1, frame.size(), file_) != frame.size()) {
      throw ToolError("cannot write " + name_ + ": " + std::strerror(errno));
    }
  }
  void Finish() override {
    const bool failed = std::fflush(file_) != 0;
    if (owns_) {
      const bool closeFailed = std::fclose(file_) != 0;
      file_ = nullptr;
      if (closeFailed || failed) throw ToolError("cannot write " + name_ + ": " + std::strerror(errno));
    } else if (failed) {
      throw ToolError("cannot write " + name_ + ": " + std::strerror(errno));
    }
  }

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  bool owns_ = false;
};

class PngFolderSink : public FrameSink {
 public:
  PngFolderSink(const std::string& folder, int width, int height, const SinkOptions& options)
      : folder_(folder), width_(width), height_(height) {
    std::error_code error;
    if (fs::exists(folder_, error) && !fs::is_directory(folder_, error)) {
      throw ToolError(folder + " exists and is not a folder");
    }
    if (fs::is_directory(folder_, error) && !PngFiles(folder_).empty() && !options.force) {
      throw ToolError(folder + " already holds PNG files; use --force to replace them");
    }
    fs::create_directories(folder_, error);
    if (error) throw ToolError("cannot create " + folder + ": " + error.message());
    description_ = "PNG files in " + folder;
  }
  void Write(std::span<const std::uint8_t> frame) override {
    char name[32];
    std::snprintf(name, sizeof name, "%06ld.png", ++count_);
    WritePng(folder_ / name, width_, height_, frame);
  }

 private:
  fs::path folder_;
  int width_, height_;
  long count_ = 0;
};

class FfmpegSink : public FrameSink {
 public:
  FfmpegSink(const std::string& output, int width, int height, const FrameRate& fps, const SinkOptions& options)
      : output_(output) {
    if (!HaveFfmpeg()) {
      throw ToolError(output + ": writing videos needs ffmpeg, which is not installed; write PNG files "
                      "(a folder) or raw frames (.bgra) instead");
    }
    std::error_code error;
    if (fs::exists(output, error) && !options.force) throw ToolError(output + " exists; use --force to replace it");
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                                  "-pix_fmt", "bgra", "-video_size", SizeText(width, height), "-framerate",
                                  RateText(fps), "-i", "-"};
    argv.insert(argv.end(), options.ffmpegArgs.begin(), options.ffmpegArgs.end());
    argv.push_back(output);
    child_ = std::make_unique<ChildProcess>(argv, ChildProcess::Pipe::kWriteStdin);
    description_ = output + " (written by ffmpeg)";
  }
  void Write(std::span<const std::uint8_t> frame) override {
    if (!child_->Write(frame.data(), frame.size())) {
      const int status = child_->Wait();
      throw ToolError("ffmpeg stopped writing " + output_ + " (exit status " + std::to_string(status) + ")");
    }
  }
  void Finish() override {
    const int status = child_->Wait();
    if (status != 0) throw ToolError("ffmpeg failed writing " + output_ + " (exit status " + std::to_string(status) + ")");
  }

 private:
  std::string output_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace

FrameSize ParseSize(const std::string& text) {
  int width = 0, height = 0;
  char x = 0, extra = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &extra) != 3 || (x != 'x' && x != 'X') ||
      width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    throw ToolError("size '" + text + "' is not WIDTHxHEIGHT (e.g. 1920x1080)");
  }
  return FrameSize{width, height};
}

FrameRate ParseRate(const std::string& text) {
  unsigned long rate = 0, scale = 0;
  char slash = 0, extra = 0;
  if (std::sscanf(text.c_str(), "%lu%c%lu%c", &rate, &slash, &scale, &extra) == 3 && slash == '/' && rate > 0 &&
      scale > 0 && rate <= 0xFFFFFFFFul && scale <= 0xFFFFFFFFul) {
    return FrameRate{std::uint32_t(rate), std::uint32_t(scale)};
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end && *end == '\0' && !text.empty() && value > 0 && value <= 1000) {
    // Whole rates stay exact; others keep three decimals (29.97 -> 29970/1000).
    if (value == std::floor(value)) return FrameRate{std::uint32_t(value), 1};
    return FrameRate{std::uint32_t(std::lround(value * 1000)), 1000};
  }
  throw ToolError("frame rate '" + text + "' is not a positive number or fraction (e.g. 10 or 30000/1001)");
}

// Writes a rate in the form that ffmpeg accepts and ParseRate reads: 10/1 becomes "10", and
// 30000/1001 keeps its fraction.
std::string RateText(const FrameRate& rate) {
  if (rate.scale == 1) return std::to_string(rate.rate);
  return std::to_string(rate.rate) + "/" + std::to_string(rate.scale);
}

// Both programs are required because a video input is probed with ffprobe before ffmpeg starts.
bool HaveFfmpeg() { return FindProgram("ffmpeg").has_value() && FindProgram("ffprobe").has_value(); }

bool FrameSource::Next(std::vector<std::uint8_t>& frame) {
  if (maxFrames_ > 0 && read_ >= maxFrames_) return false;
  if (gInterrupted && read_ > 0) return false;
  if (!ReadNext(frame)) return false;
  ++read_;
  return true;
}

std::unique_ptr<FrameSource> OpenSource(const std::string& input, const SourceOptions& options) {
  std::unique_ptr<FrameSource> source;
  std::error_code error;
  const std::string x11 = "x11grab:";
  if (input == "-" || options.raw || LooksRaw(input)) {
    source = std::make_unique<RawFileSource>(input, options);
  } else if (input.rfind(x11, 0) == 0) {
    if (!HaveFfmpeg()) throw ToolError("screen capture needs ffmpeg, which is not installed");
    std::vector<std::string> args{"-f", "x11grab"};
    if (options.fps) args.insert(args.end(), {"-framerate", RateText(*options.fps)});
    if (options.size) args.insert(args.end(), {"-video_size", SizeText(options.size->width, options.size->height)});
    args.insert(args.end(), options.ffmpegArgs.begin(), options.ffmpegArgs.end());
    source = std::make_unique<FfmpegSource>(input.substr(x11.size()), args, options, true);
  } else if (fs::is_directory(input, error)) {
    if (fs::exists(fs::path(input) / "meta.json", error)) {
      source = std::make_unique<SceneSource>(corpus::ReadScene(input), options);
    } else {
      std::vector<fs::path> files = PngFiles(input);
      if (files.empty()) throw ToolError(input + " holds no PNG images");
      source = std::make_unique<PngFolderSource>(input, std::move(files), options);
    }
  } else if (!fs::exists(input, error)) {
    throw ToolError("cannot open " + input + ": no such file or folder");
  } else if (::access(input.c_str(), R_OK) != 0) {
    throw ToolError("cannot open " + input + ": " + std::strerror(errno));
  } else {
    if (!HaveFfmpeg()) {
      throw ToolError(input + " is not raw frames (.bgra, or give --raw) or a PNG folder, and ffmpeg is not "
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
  // With the automatic format, output must not be empty, since its last character is examined
  // below.
  SinkFormat format = options.format;
  if (format == SinkFormat::kAuto) {
    std::error_code error;
    if (output == "-" || LooksRaw(output)) {
      format = SinkFormat::kRaw;
    } else if (fs::is_directory(output, error) || output.back() == '/' || !fs::path(output).has_extension()) {
      // An existing folder, a trailing slash or a name without an extension means PNG files. A new
      // "frames" therefore becomes a folder, while a new "frames.mkv" is taken as a video.
      format = SinkFormat::kPng;
    } else {
      format = SinkFormat::kVideo;
    }
  }
  // The automatic format has been replaced by now, so the default case stands for video.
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
