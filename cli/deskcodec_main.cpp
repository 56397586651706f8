// deskcodec: encode, decode, inspect and measure screen-video sessions.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <sstream>

#include "cli/commands.h"
#include "cli/number_options.h"
#include "cli/share_command.h"
#include "cli/tool_error.h"
#include "deskcodec/deskcodec.h"
#include "media/frame_io.h"
#include "media/interrupt.h"

namespace {

using namespace deskcodec::tool;

// A whole number of at least `least`, with a message that says so (CLI11's
// own checks print the range up to the largest double).
CLI::Validator WholeNumberFrom(long least) {
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        std::size_t used = 0;
        long value = 0;
        try {
          value = std::stol(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used != text.size() || text.empty() || value < least) {
          return "must be a whole number from " + std::to_string(least) + " up, not " + text;
        }
        return {};
      },
      "INT>=" + std::to_string(least));
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Options shared by the commands that read frames.
struct InputFlags {
  std::string size;
  std::string fps;
  long frames = 0;
  bool raw = false;
  bool bottomUp = false;
  std::string ffmpegArgs;

  void Add(CLI::App& app) {
    app.add_option("--size", size, "Frame size WxH of raw input (e.g. 1920x1080); scales ffmpeg input");
    app.add_option("--fps", fps, "Frame rate, e.g. 10, 29.97 or 30000/1001 (raw and PNG input: default 10)")
        ->check(FrameRateOption());
    app.add_option("--frames", frames, "Stop after this many frames")->check(WholeNumberFrom(1));
    app.add_flag("--raw", raw, "Read INPUT as raw BGRA frames whatever its name");
    app.add_flag("--bottom-up", bottomUp, "Raw input rows run bottom to top (a DIB's order)");
    app.add_option("--ffmpeg-args", ffmpegArgs, "Extra ffmpeg input options, e.g. \"-ss 10 -t 5\"");
  }
  SourceOptions Options() const {
    SourceOptions options;
    if (!size.empty()) options.size = ParseSize(size);
    if (!fps.empty()) options.fps = ParseRate(fps);
    options.maxFrames = frames;
    options.raw = raw;
    options.bottomUp = bottomUp;
    options.ffmpegArgs = SplitWords(ffmpegArgs);
    return options;
  }
};

void AddCodecFlags(CLI::App& app, CodecChoice& codec) {
  app.add_option("-q,--quality", codec.quality, "Quality level 1 (smallest) to 5 (exact colours)")
      ->check(CLI::Range(1, 5))
      ->capture_default_str();
  app.add_flag("--adaptive,!--no-adaptive", codec.adaptive,
               "Send a half as JPEG when over 1/8 of it changed, then refresh it row by row (default off)");
  app.add_flag("--gray,--grey", codec.grayscale, "Code grey pictures");
  app.add_flag("--lossless", codec.lossless,
               "Exact pictures: send what changed, and what moved as moves, packed with zstd");
  app.add_flag("--whole-frame", codec.wholeFrame, "Code each frame as one unit on one thread (reduced quality)");
  app.add_option("--keyframe-every", codec.keyframeEvery, "Send every Nth frame as JPEG (0: never forced)")
      ->check(WholeNumberFrom(0))
      ->capture_default_str();
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreWriteSignals();

  CLI::App app{"deskcodec: a screen-video codec for remote desktops.\n"
               "Frames are 32-bit B,G,R,X; sessions are AVI files of the codec's packets."};
  app.set_version_flag("--version", std::string("deskcodec ") + deskcodec::Version());
  app.require_subcommand(1);
  app.fallthrough(false);

  // encode
  EncodeCommand encode;
  InputFlags encodeInput;
  CLI::App* encodeApp = app.add_subcommand("encode", "Code frames into a session file");
  encodeApp->add_option("INPUT", encode.input,
                        "Raw BGRA file or - (with --size), a PNG folder, a scene folder (meta.json), "
                        "x11grab:DISPLAY, or any video ffmpeg reads")
      ->required();
  encodeApp->add_option("-o,--output", encode.output, "Session file to write (.avi)")->required();
  encodeInput.Add(*encodeApp);
  AddCodecFlags(*encodeApp, encode.codec);
  encodeApp->add_flag("-f,--force", encode.force, "Replace an existing output");
  encodeApp->add_flag("--quiet", encode.quiet, "No progress or summary on standard error");
  encodeApp->footer(
      "Examples:\n"
      "  deskcodec encode capture.bgra --size 1920x1080 --fps 10 -o session.avi\n"
      "  deskcodec encode frames/ -o session.avi --quality 5\n"
      "  deskcodec encode x11grab::0.0 --fps 10 -o live.avi      (Ctrl-C ends the recording)");

  // share
  ShareCommand share;
  InputFlags shareInput;
  CLI::App* shareApp = app.add_subcommand("share", "Show frames live in any browser, over HTTP and WebSocket");
  shareApp->add_option("INPUT", share.input, "What to show, as for encode: x11grab:DISPLAY, a scene or PNG folder, "
                                             "raw frames, or a video")
      ->required();
  shareInput.Add(*shareApp);
  AddCodecFlags(*shareApp, share.codec);
  shareApp->add_option("--listen", share.listen,
                       "ADDRESS:PORT to listen on (default 127.0.0.1:8540, only this machine; port 0: any free one)");
  shareApp->add_option("--max-viewers", share.maxViewers, "Viewers at once; the next one is turned away")
      ->check(WholeNumberFrom(1))
      ->capture_default_str();
  shareApp->add_option("--idle-timeout", share.idleTimeoutSeconds,
                       "Seconds after which a viewer that answers nothing, or acknowledges no packet, is "
                       "disconnected (0.5 to 3600)")
      ->check(NumberBetween(kShortestIdleTimeout, kLongestIdleTimeout, "seconds"))
      ->capture_default_str();
  auto* tlsCert = shareApp->add_option("--tls-cert", share.tlsCertificate,
                                       "Serve HTTPS with this certificate (PEM, the chain after it)");
  auto* tlsKey = shareApp->add_option("--tls-key", share.tlsKey, "The certificate's private key (PEM)");
  shareApp->add_flag("--tls-self-signed", share.tlsSelfSigned,
                     "Serve HTTPS with a key and certificate made at start (its fingerprint is printed)")
      ->excludes(tlsCert)
      ->excludes(tlsKey);
  tlsCert->needs(tlsKey);
  tlsKey->needs(tlsCert);
  shareApp->add_flag("--quiet", share.quiet, "Print only the URL");
  shareApp->footer(
      "Prints a URL with a random access token; every request without it gets 403.\n"
      "Examples:\n"
      "  deskcodec share x11grab::0.0\n"
      "  deskcodec share data/terminal-lsR --quality 5\n"
      "  deskcodec share x11grab::0.0 --listen 0.0.0.0:8540      (other machines too: prints a warning)\n"
      "  deskcodec share x11grab::0.0 --listen 0.0.0.0:8540 --tls-self-signed");

  // decode
  DecodeCommand decode;
  std::string decodeFormat = "auto", decodeFfmpegArgs;
  CLI::App* decodeApp = app.add_subcommand("decode", "Restore the frames of a session file");
  decodeApp->add_option("SESSION", decode.session, "Session file (.avi)")->required();
  decodeApp->add_option("-o,--output", decode.output,
                        "A folder (PNG files 000001.png ...), a .bgra file or - (raw frames), or a video "
                        "file ffmpeg writes (.mp4, .mkv, ...)")
      ->required();
  decodeApp->add_option("--format", decodeFormat, "Output kind: auto, png, raw or video")
      ->check(CLI::IsMember({"auto", "png", "raw", "video"}))
      ->capture_default_str();
  decodeApp->add_option("--frames", decode.maxFrames, "Stop after this many frames")->check(WholeNumberFrom(1));
  decodeApp->add_option("--ffmpeg-args", decodeFfmpegArgs, "Extra ffmpeg output options, e.g. \"-c:v libx264\"");
  decodeApp->add_flag("-f,--force", decode.sink.force, "Replace existing output");
  decodeApp->add_flag("--quiet", decode.quiet, "No progress or summary on standard error");
  decodeApp->footer(
      "Examples:\n"
      "  deskcodec decode session.avi -o frames/\n"
      "  deskcodec decode session.avi -o - | ffplay -f rawvideo -pixel_format bgra -video_size 1920x1080 -\n"
      "  deskcodec decode session.avi -o session.mkv");

  // inspect
  InspectCommand inspect;
  CLI::App* inspectApp = app.add_subcommand("inspect", "List the packets of a session file");
  inspectApp->add_option("SESSION", inspect.session, "Session file (.avi)")->required();
  inspectApp->add_flag("--json", inspect.json, "Print JSON instead of a table");

  // repair
  RepairCommand repair;
  CLI::App* repairApp =
      app.add_subcommand("repair", "Save the complete packets of an unfinished or truncated session file");
  repairApp->add_option("SESSION", repair.session, "The damaged session file")->required();
  repairApp->add_option("-o,--output", repair.output, "The session file to write")->required();
  repairApp->add_flag("-f,--force", repair.force, "Replace an existing output");
  repairApp->add_flag("--quiet", repair.quiet, "No summary on standard error");
  repairApp->footer("Example:\n  deskcodec repair killed.avi -o saved.avi");

  // bench
  BenchCommand bench;
  InputFlags benchInput;
  CLI::App* benchApp = app.add_subcommand("bench", "Encode and decode in one process and measure");
  benchApp->add_option("INPUT", bench.input, "Frames, as for encode")->required();
  benchInput.Add(*benchApp);
  AddCodecFlags(*benchApp, bench.codec);
  benchApp->add_flag("--json", bench.json, "Print JSON instead of a table");
  benchApp->add_flag("--quiet", bench.quiet, "No progress on standard error");
  benchApp->footer(
      "Examples:\n"
      "  deskcodec bench ../shared/corpus/browser-scroll\n"
      "  deskcodec bench capture.bgra --size 1280x1024 --adaptive --json");

  // demo
  DemoCommand demo;
  CLI::App* demoApp = app.add_subcommand("demo", "Bench the bundled recording and write pictures to demo/");
  demoApp->add_option("--input", demo.input, "A scene folder (meta.json + frames) instead of the bundled one");
  demoApp->add_option("--output-dir", demo.outputDir, "Where the pictures go")->capture_default_str();
  demoApp->add_flag("--lossless", demo.lossless, "Bench, draw and record lossless mode (its line is printed either way)");
  demoApp->add_flag("--quiet", demo.quiet, "No progress on standard error");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }

  InstallInterruptHandlers();

  try {
    if (*encodeApp) {
      encode.source = encodeInput.Options();
      return RunEncode(encode);
    }
    if (*decodeApp) {
      decode.sink.format = decodeFormat == "png"   ? SinkFormat::kPng
                           : decodeFormat == "raw" ? SinkFormat::kRaw
                           : decodeFormat == "video" ? SinkFormat::kVideo
                                                     : SinkFormat::kAuto;
      decode.sink.ffmpegArgs = SplitWords(decodeFfmpegArgs);
      return RunDecode(decode);
    }
    if (*shareApp) {
      share.source = shareInput.Options();
      return RunShare(share);
    }
    if (*inspectApp) return RunInspect(inspect);
    if (*repairApp) return RunRepair(repair);
    if (*benchApp) {
      bench.source = benchInput.Options();
      return RunBench(bench);
    }
    if (*demoApp) return RunDemo(demo);
  } catch (const InterruptedError& error) {
    std::fprintf(stderr, "deskcodec: %s\n", error.what());
    return error.ExitStatus();
  } catch (const std::exception& error) {
    // A failure that a signal caused (ffmpeg stopped by the same Ctrl-C, a
    // write cut short) ends as the interrupt it is.
    if (const int signal = InterruptSignal()) {
      std::fprintf(stderr, "deskcodec: stopped by %s: %s\n", InterruptName(signal).c_str(), error.what());
      return 128 + signal;
    }
    std::fprintf(stderr, "deskcodec: error: %s\n", error.what());
    return 1;
  }
  return 2;
}
