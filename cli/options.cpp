#include "cli/options.h"

#include <sstream>

#include "media/decimal_digits.h"
#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

// A check that runs `parse` on the text and reports what it throws.
template <typename Parse>
CLI::Validator Parsed(Parse parse) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
        } catch (const std::exception& error) {
          return error.what();
        }
        return {};
      },
      "");
}

}  // namespace

CLI::Validator WholeNumber(long least, long most) {
  return CLI::Validator(
      [least, most](std::string& text) -> std::string {
        const auto value = Digits(text, std::uint64_t(most));
        if (!value || long(*value) < least) {
          return "must be a whole number from " + std::to_string(least) + " to " + std::to_string(most) + ", not " +
                 text;
        }
        return {};
      },
      "");
}

CLI::Validator Seconds(double least, double most) {
  return CLI::Validator(
      [least, most](std::string& text) -> std::string {
        if (!Decimal(text, least, most)) {
          std::ostringstream range;
          range << least << " to " << most;
          return "must be a number of seconds from " + range.str() + " (e.g. 30 or 2.5), not " + text;
        }
        return {};
      },
      "");
}

void InputFlags::Add(CLI::App& app) {
  app.add_option("--size", size, "Frame size WxH of raw input (e.g. 1920x1080); scales ffmpeg input")
      ->type_name("WxH")
      ->check(Parsed([](const std::string& text) { ParseSize(text); }));
  app.add_option("--fps", fps, "Frame rate, e.g. 10, 29.97 or 30000/1001 (raw and PNG input: default 10)")
      ->type_name("RATE")
      ->check(Parsed([](const std::string& text) { ParseRate(text); }));
  app.add_option("--frames", frames, "Stop after this many frames")->type_name("N")->check(WholeNumber(1));
  app.add_flag("--raw", raw, "Read INPUT as raw BGRA frames whatever its name");
  app.add_flag("--bottom-up", bottomUp, "Raw input rows run bottom to top (a DIB's order)");
  app.add_option("--ffmpeg-args", ffmpegArgs, "Extra ffmpeg input options, e.g. \"-ss 10 -t 5\"")->type_name("ARGS");
}

SourceOptions InputFlags::Options() const {
  SourceOptions options;
  if (!size.empty()) options.size = ParseSize(size);
  if (!fps.empty()) options.fps = ParseRate(fps);
  options.maxFrames = frames;
  options.raw = raw;
  options.bottomUp = bottomUp;
  options.ffmpegArgs = SplitWords(ffmpegArgs);
  return options;
}

void AddCodecFlags(CLI::App& app, CodecChoice& codec) {
  EncoderOptions& encoder = codec.encoder;
  app.add_option("-q,--quality", encoder.quality,
                 "Quality level 1 (smallest) to 5 (exact colours); in lossless mode only the JPEG quality "
                 "(default 4)")
      ->type_name("1..5")
      ->check(WholeNumber(1, 5));
  app.add_flag("--adaptive", encoder.adaptive,
               "Send a half as JPEG when over 1/8 of it changed, then refresh it row by row");
  app.add_flag_callback(
      "--no-adaptive", [&encoder] { encoder.adaptive = false; }, "No JPEG halves unless a keyframe asks (default)");
  app.add_flag("--gray,--grey", encoder.grayscale, "Code grey pictures");
  app.add_flag_callback(
      "--lossless", [&encoder] { encoder.lossless = true, encoder.mixed = false; },
      "Exact pictures: what changed, and what moved as moves, packed with zstd (default)");
  app.add_flag_callback(
      "--mixed", [&encoder] { encoder.mixed = true, encoder.lossless = false; },
      "Exact pictures but for natural regions (a playing video, a photo), sent as VP9 streams at the level's "
      "quality and refined to exact pixels once still");
  app.add_flag_callback(
      "--compatible", [&encoder] { encoder.lossless = false, encoder.mixed = false; },
      "The packets every host of the codec module reads: delta and JPEG halves, not exact");
  app.add_flag("--whole-frame", encoder.wholeFrame, "Code each frame as one unit on one thread (reduced quality)");
  app.add_option_function<std::string>(
         "--stripes",
         [&codec](const std::string& text) {
           if (text == "auto") {
             codec.stripes.reset();
           } else {
             codec.stripes = text == "off" ? 0u : unsigned(*Digits(text, 64));
           }
         },
         "Lossless: code each half as N stripes on N threads (0 or off: none; default auto: above 2560x1440 on 4 or "
         "more processors)")
      ->type_name("N|off|auto")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (text == "auto" || text == "off" || Digits(text, 64)) return {};
            return "must be off, auto or a whole number from 0 to 64, not " + text;
          },
          ""));
  app.add_option("--keyframe-every", codec.keyframeEvery,
                 "Send every Nth frame as a keyframe that decodes on its own (default 0: never forced)")
      ->type_name("N")
      ->check(WholeNumber(0));
  app.add_option("--seed", codec.seed,
                 "Seed the adaptive refresh's row choice, for the same packets on every run (default: the clock)")
      ->type_name("N")
      ->check(WholeNumber(0, 0xFFFFFFFFl));
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace deskcodec::tool
