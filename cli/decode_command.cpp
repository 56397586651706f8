// `deskcodec decode SESSION -o OUTPUT`: restore the frames of a session.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report_text.h"
#include "cli/subcommand.h"
#include "cli/tool_error.h"
#include "format/fastlz2.h"
#include "media/avi_session.h"
#include "media/counted.h"
#include "media/interrupt.h"
#include "media/pending_output.h"

namespace deskcodec::tool {
namespace {

SubcommandRun AddDecode(CLI::App& tool) {
  auto command = std::make_shared<DecodeCommand>();
  auto format = std::make_shared<std::string>("auto");
  auto ffmpegArgs = std::make_shared<std::string>();
  CLI::App* app = tool.add_subcommand("decode", "Restore the frames of a session file");
  app->add_option("SESSION", command->session, "Session file (.avi)")->required();
  app->add_option("-o,--output", command->output,
                  "A folder (PNG files 000001.png ...), a .bgra file or - (raw frames), or a video "
                  "file ffmpeg writes (.mp4, .mkv, ...)")
      ->required()
      ->type_name("OUTPUT");
  app->add_option("--format", *format, "Output kind: auto, png, raw or video (default auto: from OUTPUT's name)")
      ->type_name("KIND")
      ->check(CLI::IsMember({"auto", "png", "raw", "video"}));
  app->add_option("--frames", command->maxFrames, "Stop after this many frames")->type_name("N")->check(WholeNumber(1));
  app->add_option("--max-pixels", command->maxPixels,
                  "Decode frames of up to N pixels (width x height; default 33177600, an 8K screen's)")
      ->type_name("N")
      ->check(WholeNumber(1, 0xFFFFFFFFl));
  app->add_option("--ffmpeg-args", *ffmpegArgs, "Extra ffmpeg output options, e.g. \"-c:v libx264\"")
      ->type_name("ARGS");
  app->add_flag("-f,--force", command->sink.force, "Replace existing output");
  app->add_flag("--quiet", command->quiet, "No progress or summary on standard error");
  app->footer(
      "Examples:\n"
      "  deskcodec decode session.avi -o frames/\n"
      "  deskcodec decode session.avi -o - | ffplay -f rawvideo -pixel_format bgra -video_size 1920x1080 -\n"
      "  deskcodec decode session.avi -o session.mkv");
  return {app, [command, format, ffmpegArgs] {
            command->sink.format = *format == "png"     ? SinkFormat::kPng
                                   : *format == "raw"   ? SinkFormat::kRaw
                                   : *format == "video" ? SinkFormat::kVideo
                                                        : SinkFormat::kAuto;
            command->sink.ffmpegArgs = SplitWords(*ffmpegArgs);
            return RunDecode(*command);
          }};
}

const bool registered = RegisterSubcommand(20, AddDecode);

// Throws when a delta half of `packet` is too short to unpack to one byte for
// each pixel of its half of a width x height frame, the least a delta stream
// holds: a session that declares a huge frame and carries a few bytes of
// packet is refused before a frame is allocated.
void CheckPacketCanFillFrame(const PacketInfo& packet, std::int64_t width, std::int64_t height,
                             const std::string& what) {
  const std::int64_t halfPixels = packet.wholeFrame ? width * height : height / 2 * width;
  for (int i = 0; i < packet.HalfCount(); ++i) {
    const HalfInfo& half = packet.halves[i];
    if (half.kind == PayloadKind::kDelta && std::int64_t(half.bytes) * kFastlz2MaxExpansion < halfPixels) {
      throw ToolError(what + ": a delta half of " + std::to_string(half.bytes) + " bytes cannot fill the " +
                      std::to_string(halfPixels) + " pixels of a half of the declared " + std::to_string(width) + "x" +
                      std::to_string(height) + " frame");
    }
  }
}

// Output names the tool refuses before reading anything.
void CheckOutputName(const DecodeCommand& command) {
  if (command.output == "-" && isatty(STDOUT_FILENO)) {
    throw UsageError("-o -: standard output is a terminal; send the raw frames to a pipe or a file (| or >)");
  }
  std::string lower = command.output;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const bool pngName = lower.size() > 4 && lower.ends_with(".png");
  if (pngName && (command.sink.format == SinkFormat::kAuto || command.sink.format == SinkFormat::kPng)) {
    throw UsageError("-o " + command.output +
                     ": PNG output is a folder of one file per frame (000001.png, ...); give a folder, e.g. -o " +
                     command.output.substr(0, command.output.size() - 4) + "/");
  }
}

}  // namespace

int RunDecode(const DecodeCommand& command) {
  CheckOutputName(command);
  SessionReader reader(command.session);
  const SessionInfo& info = reader.info();
  if (reader.frames().empty()) throw ToolError(command.session + " holds no packets");
  // Decoding holds a few frames of the declared size: a header may declare
  // far more than the file could ever picture.
  const std::uint64_t declaredPixels = std::uint64_t(info.width) * std::uint64_t(info.height);
  if (declaredPixels > command.maxPixels) {
    throw ToolError(command.session + " declares " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                    " frames (" + std::to_string(declaredPixels) + " pixels); decode makes frames of at most " +
                    std::to_string(command.maxPixels) + " pixels unless --max-pixels " +
                    std::to_string(declaredPixels) + " allows them");
  }
  if (command.output != "-") RefuseOutputOverInput(command.session, command.output);
  std::unique_ptr<FrameSink> sink = OpenSink(command.output, info.width, info.height, info.fps, command.sink);

  std::size_t count = reader.frames().size();
  if (command.maxFrames > 0) count = std::min<std::size_t>(count, std::size_t(command.maxFrames));
  // The decoder and the frame are made for the first packet that parses: a
  // header alone (a huge declared size, no packets) allocates nothing.
  std::optional<Decoder> decoder;
  std::vector<std::uint8_t> packet, frame;
  Progress progress("decode", long(count), command.quiet);
  const auto stopIfInterrupted = [&](std::size_t done) {
    StopIfInterrupted("decode", command.output == "-" ? Counted(long(done), "frame") + " went to standard output"
                                                      : "nothing was written");
  };
  for (std::size_t i = 0; i < count; ++i) {
    stopIfInterrupted(i);
    const std::string where = command.session + ": frame " + std::to_string(i + 1);
    reader.ReadPacket(i, packet);
    if (!decoder) {
      CheckPacketCanFillFrame(Unwrap(InspectPacket(packet, info.wholeFrame), where), info.width, info.height, where);
      const FrameGeometry geometry{info.width, info.height, RowOrder::kTopDown};
      decoder.emplace(Unwrap(
          Decoder::Create(geometry, {.wholeFrame = info.wholeFrame, .maxPixels = command.maxPixels, .frameKept = true}),
          command.session));
      frame.resize(geometry.FrameBytes());
    }
    const Status status = decoder->DecodeInto(packet, frame);
    if (!status) throw ToolError(where + ": " + status.error().message);
    sink->Write(frame);
    progress.Update(long(i + 1));
  }
  stopIfInterrupted(count);
  sink->Finish();
  progress.Finish();
  if (!command.quiet) {
    std::fprintf(stderr, "%s: %s %dx%d -> %s\n", command.session.c_str(), FrameCount(long(count)).c_str(), info.width,
                 info.height, sink->description().c_str());
  }
  return 0;
}

}  // namespace deskcodec::tool
