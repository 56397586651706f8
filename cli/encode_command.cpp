// `deskcodec encode INPUT -o SESSION`: code frames into a session file.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report_text.h"
#include "cli/subcommand.h"
#include "cli/tool_error.h"
#include "media/avi_session.h"
#include "media/interrupt.h"
#include "media/pending_output.h"

namespace deskcodec::tool {
namespace {

namespace fs = std::filesystem;

SubcommandRun AddEncode(CLI::App& tool) {
  auto command = std::make_shared<EncodeCommand>();
  auto input = std::make_shared<InputFlags>();
  CLI::App* app = tool.add_subcommand("encode", "Code frames into a session file");
  app->add_option("INPUT", command->input,
                  "Raw BGRA file or - (with --size), a PNG folder, a scene folder (meta.json), "
                  "x11:DISPLAY (the screen, natively), x11grab:DISPLAY (through ffmpeg), or any video ffmpeg reads")
      ->required();
  app->add_option("-o,--output", command->output, "Session file to write (.avi)")->required()->type_name("FILE");
  input->Add(*app);
  AddCodecFlags(*app, command->codec);
  app->add_flag("-f,--force", command->force, "Replace an existing output");
  app->add_flag("--quiet", command->quiet, "No progress or summary on standard error");
  app->footer(
      "Examples:\n"
      "  deskcodec encode capture.bgra --size 1920x1080 --fps 10 -o session.avi\n"
      "  deskcodec encode frames/ -o session.avi --compatible --quality 5\n"
      "  deskcodec encode x11::0 --fps 30 -o live.avi            (Ctrl-C ends the recording)");
  return {app, [command, input] {
            command->source = input->Options();
            return RunEncode(*command);
          }};
}

const bool registered = RegisterSubcommand(10, AddEncode);

}  // namespace

int RunEncode(const EncodeCommand& command) {
  if (command.output == "-") throw ToolError("a session file must be a file (it is rewritten at the end), not -");
  RefuseOutputOverInput(command.input, command.output);
  // Checked before the input is opened (an ffmpeg child, a capture).
  PendingFile pending(command.output, command.force);
  std::unique_ptr<FrameSource> source = OpenSource(command.input, command.source);
  const SourceInfo& info = source->info();
  const FrameGeometry geometry{info.width, info.height, RowOrder::kTopDown};
  Encoder encoder = CreateEncoder(geometry, command.codec, info.name);

  SessionInfo session;
  session.width = info.width;
  session.height = info.height;
  session.fps = info.fps;
  session.wholeFrame = command.codec.encoder.wholeFrame;
  session.adaptive = command.codec.encoder.adaptive;
  session.grayscale = command.codec.encoder.grayscale;
  session.lossless = command.codec.encoder.lossless;
  session.mixed = command.codec.encoder.mixed;
  session.quality = command.codec.encoder.quality;
  session.keyframeEvery = command.codec.keyframeEvery;
  SessionWriter writer(pending.TakeFile(), command.output, session);
  std::vector<std::uint8_t> frame, packet(encoder.MaxPacketBytes());
  std::vector<ChangedRect> rects;
  Progress progress("encode", info.frames, command.quiet);
  long index = 0;
  while (source->Next(frame)) {
    const FrameFlags flags{.forceKeyframe =
                               command.codec.keyframeEvery > 0 && index % command.codec.keyframeEvery == 0};
    // A live capture that knows where the frame changed spares the encoder
    // comparing the rest.
    const std::vector<ChangedArea>* changes = source->Changes();
    if (changes) {
      rects.clear();
      for (const ChangedArea& area : *changes) rects.push_back({area.x, area.y, area.width, area.height});
    }
    const std::size_t length = Unwrap(
        changes ? encoder.EncodeChangedInto(frame, rects, packet, flags) : encoder.EncodeInto(frame, packet, flags),
        "frame " + std::to_string(index + 1));
    const std::span<const std::uint8_t> bytes(packet.data(), length);
    const PacketInfo packetInfo =
        Unwrap(InspectPacket(bytes, command.codec.encoder.wholeFrame), "frame " + std::to_string(index + 1));
    writer.Append(bytes, index == 0 || packetInfo.IsKeyframe());
    ++index;
    progress.Update(index);
  }
  progress.Finish();
  const int signal = InterruptSignal();
  if (index == 0) {
    StopIfInterrupted("encode");
    throw ToolError(info.name + " holds no frames");
  }
  // An interrupted run still ends with a whole session of the frames so far.
  writer.Finish();
  pending.Commit();
  const std::string summary = command.output + ": " + FrameCount(index) + " " + std::to_string(info.width) + "x" +
                              std::to_string(info.height) + " at " + RateText(info.fps) + " fps";
  if (signal) {
    throw InterruptedError(signal, summary + " - partial: stopped by " + InterruptName(signal) + " after frame " +
                                       std::to_string(index) + "; the session is complete up to there");
  }
  if (!command.quiet) {
    std::error_code error;
    const double bytes = double(fs::file_size(command.output, error));
    const double raw = double(geometry.FrameBytes()) * double(index);
    std::fprintf(stderr, "%s, %s (%s/frame, %.1f:1 against raw)\n", summary.c_str(), ByteCount(bytes).c_str(),
                 ByteCount(bytes / double(index)).c_str(), raw / bytes);
  }
  return 0;
}

}  // namespace deskcodec::tool
