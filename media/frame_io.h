// Where frames come from and where they go: raw BGRA files or pipes, PNG
// folders, recorded scenes (a folder with meta.json), and anything ffmpeg
// reads or writes, through an ffmpeg child process.
//
// Frames are always 32-bit B, G, R, X with rows top to bottom.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/avi_session.h"

namespace deskcodec::tool {

struct FrameSize {
  int width = 0;
  int height = 0;
};

// "1920x1080"; throws MediaError for anything else.
FrameSize ParseSize(const std::string& text);
// "10", "29.97" or "30000/1001"; throws MediaError for anything else.
FrameRate ParseRate(const std::string& text);
std::string RateText(const FrameRate& rate);

struct SourceOptions {
  std::optional<FrameSize> size;        // required for raw input; scales ffmpeg input
  std::optional<FrameRate> fps;         // raw and PNG input default to 10
  long maxFrames = 0;                   // 0: all
  bool raw = false;                     // the input is raw BGRA whatever its name
  bool bottomUp = false;                // raw input rows run bottom to top
  std::vector<std::string> ffmpegArgs;  // extra options before ffmpeg's -i
};

// A rectangle of a frame, in pixels, top row 0.
struct ChangedArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct SourceInfo {
  std::string name;  // for messages
  std::string kind;  // "raw", "png", "scene", "ffmpeg"
  int width = 0;
  int height = 0;
  FrameRate fps;
  std::optional<long> frames;  // when known in advance
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  const SourceInfo& info() const { return info_; }
  // The next frame (width * height * 4 bytes, top row first); false at the
  // end, and after an interrupt (see interrupt.h) once a frame was read.
  // Throws MediaError for unreadable or malformed input.
  bool Next(std::vector<std::uint8_t>& frame);
  long FramesRead() const { return read_; }
  // The areas where the frame Next() gave last differs from the one before,
  // when the source knows (live capture); nullptr when it does not, and for
  // the first frame. Pixels outside them are equal in the two frames.
  virtual const std::vector<ChangedArea>* Changes() const { return nullptr; }

 protected:
  friend std::unique_ptr<FrameSource> OpenSource(const std::string& input, const SourceOptions& options);
  virtual bool ReadNext(std::vector<std::uint8_t>& frame) = 0;
  SourceInfo info_;
  long maxFrames_ = 0;

 private:
  long read_ = 0;
};

// Picks the reader for `input`:
//   "-" or *.bgra, *.raw (optionally .zst), or --raw: raw frames, --size needed
//   a folder with meta.json: a recorded scene
//   a folder of *.png: one frame per image, in name order
//   "x11:DISPLAY" (e.g. x11::0): the live screen, read natively (x11_capture.h)
//   "x11grab:DISPLAY" (e.g. x11grab::0.0): the live screen through ffmpeg
//   any other file: decoded by ffmpeg, when it is installed
std::unique_ptr<FrameSource> OpenSource(const std::string& input, const SourceOptions& options);

// The live screens OpenSource reads: "x11:DISPLAY" natively, "x11grab:DISPLAY"
// through ffmpeg.
inline constexpr char kNativeScreenPrefix[] = "x11:";
inline constexpr char kFfmpegScreenPrefix[] = "x11grab:";
// The X display of a live screen input ("x11::0" -> ":0"), or nothing.
std::optional<std::string> ScreenDisplayOf(const std::string& input);
// A live screen, or standard input: frames come as they are made.
bool IsLiveInput(const std::string& input);

enum class SinkFormat { kAuto, kPng, kRaw, kVideo };

struct SinkOptions {
  SinkFormat format = SinkFormat::kAuto;
  bool force = false;                   // replace existing output
  std::vector<std::string> ffmpegArgs;  // extra output options for ffmpeg
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Write(std::span<const std::uint8_t> frame) = 0;
  virtual void Finish() {}
  const std::string& description() const { return description_; }

 protected:
  std::string description_;
};

// "-" or *.bgra / *.raw: raw frames; an existing folder, a name ending in
// "/" or without extension: PNG files 000001.png, 000002.png, ...; any other
// name: a video written by ffmpeg.
std::unique_ptr<FrameSink> OpenSink(const std::string& output, int width, int height, const FrameRate& fps,
                                    const SinkOptions& options);

// True when ffmpeg (and ffprobe) can be run.
bool HaveFfmpeg();

}  // namespace deskcodec::tool
