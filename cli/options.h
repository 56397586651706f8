// Options that several subcommands share, and their checks: a bad value is
// a usage error (exit status 2) found while the command line is parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/codec_choice.h"
#include "media/frame_io.h"

namespace deskcodec::tool {

// A whole number from `least` to `most`.
CLI::Validator WholeNumber(long least, long most = 1'000'000'000);
// A number of seconds such as 30 or 0.5, from `least` to `most`.
CLI::Validator Seconds(double least, double most);

// --size, --fps, --frames, --raw, --bottom-up, --ffmpeg-args.
struct InputFlags {
  std::string size;
  std::string fps;
  long frames = 0;
  bool raw = false;
  bool bottomUp = false;
  std::string ffmpegArgs;

  void Add(CLI::App& app);
  SourceOptions Options() const;
};

// --quality, --adaptive, --gray, --lossless, --compatible, --whole-frame,
// --keyframe-every and --seed, into `codec`.
void AddCodecFlags(CLI::App& app, CodecChoice& codec);

// The words of an option such as --ffmpeg-args "-ss 10 -t 5".
std::vector<std::string> SplitWords(const std::string& text);

}  // namespace deskcodec::tool
