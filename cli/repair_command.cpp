// `deskcodec repair SESSION -o SAVED`: keep the complete packets of a damaged session.
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/subcommand.h"
#include "cli/tool_error.h"
#include "media/avi_session.h"
#include "media/counted.h"
#include "media/interrupt.h"
#include "media/pending_output.h"

namespace deskcodec::tool {
namespace {

SubcommandRun AddRepair(CLI::App& tool) {
  auto command = std::make_shared<RepairCommand>();
  CLI::App* app = tool.add_subcommand("repair", "Save the complete packets of an unfinished or truncated session file");
  app->add_option("SESSION", command->session, "The damaged session file")->required();
  app->add_option("-o,--output", command->output, "The session file to write")->required()->type_name("FILE");
  app->add_flag("-f,--force", command->force, "Replace an existing output");
  app->add_flag("--quiet", command->quiet, "No summary on standard error");
  app->footer("Example:\n  deskcodec repair killed.avi -o saved.avi");
  return {app, [command] { return RunRepair(*command); }};
}

const bool registered = RegisterSubcommand(50, AddRepair);

}  // namespace

int RunRepair(const RepairCommand& command) {
  SessionReader reader(command.session, SessionReader::Damage::kSalvage);
  const SessionInfo& info = reader.info();
  if (reader.frames().empty()) {
    throw ToolError(reader.damage().empty() ? command.session + " holds no packets"
                                            : reader.damage() + ": nothing to save");
  }
  RefuseOutputOverInput(command.session, command.output);
  PendingFile pending(command.output, command.force);
  SessionWriter writer(pending.TakeFile(), command.output, info);
  std::vector<std::uint8_t> packet;
  std::size_t kept = 0;
  std::string stop;
  for (; kept < reader.frames().size(); ++kept) {
    StopIfInterrupted("repair");
    reader.ReadPacket(kept, packet);
    // Packets after one that does not parse would decode against a broken
    // picture: the saved session ends before it.
    const Result<PacketInfo> parsed = InspectPacket(packet, info.wholeFrame);
    if (!parsed) {
      stop = "; packet " + std::to_string(kept + 1) + " is damaged (" + parsed.error().message + ") and ends it";
      break;
    }
    writer.Append(packet, kept == 0 || parsed->IsKeyframe());
  }
  if (kept == 0) throw ToolError(command.session + ": its first packet is damaged" + stop + "; nothing to save");
  writer.Finish();
  pending.Commit();
  if (!command.quiet) {
    std::fprintf(stderr, "%s: %s of %s (%s)%s\n", command.output.c_str(), Counted(long(kept), "packet").c_str(),
                 command.session.c_str(),
                 reader.damage().empty() ? "an intact session, copied" : reader.damage().c_str(), stop.c_str());
  }
  return 0;
}

}  // namespace deskcodec::tool
