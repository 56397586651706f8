// deskcodec: encode, decode, inspect and measure screen-video sessions.
// Each subcommand is a file of its own (cli/*_command.cpp) that registers
// itself; main parses, runs the chosen one and reports what it throws.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/subcommand.h"
#include "cli/tool_error.h"
#include "deskcodec/deskcodec.h"
#include "media/frame_io.h"
#include "media/interrupt.h"

namespace {

using namespace deskcodec::tool;

// Usage errors exit with 2 and say where the help is.
int UsageFailure(const std::string& message, const std::string& subcommand) {
  std::fprintf(stderr, "deskcodec: error: %s\n", message.c_str());
  std::fprintf(stderr, "(see deskcodec %s--help)\n", subcommand.empty() ? "" : (subcommand + " ").c_str());
  return 2;
}

bool IsSubcommand(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == name) return true;
  }
  return false;
}

int RunChosen(const std::vector<SubcommandRun>& subcommands, const std::string& name) {
  try {
    for (const SubcommandRun& subcommand : subcommands) {
      if (*subcommand.app) return subcommand.run();
    }
    return UsageFailure("name a subcommand", "");
  } catch (const InterruptedError& error) {
    std::fprintf(stderr, "deskcodec: %s\n", error.what());
    return error.ExitStatus();
  } catch (const UsageError& error) {
    return UsageFailure(error.what(), name);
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
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreWriteSignals();

  CLI::App app{
      "deskcodec: a screen-video codec for remote desktops.\n"
      "Frames are 32-bit B,G,R,X; sessions are AVI files of the codec's packets."};
  app.set_version_flag("--version", std::string("deskcodec ") + deskcodec::Version());
  app.require_subcommand(1);
  app.fallthrough(false);
  app.footer("Run  deskcodec help SUBCOMMAND  or  deskcodec SUBCOMMAND --help  for its options.");
  const std::vector<SubcommandRun> subcommands = AddSubcommands(app);

  const std::string first = argc > 1 ? argv[1] : "";
  if (argc < 2) return UsageFailure("name a subcommand: encode, decode, inspect, share, repair, bench, demo", "");
  if (first.empty() || first[0] != '-') {
    if (!IsSubcommand(app, first)) return UsageFailure("unknown subcommand '" + first + "'", "");
  }
  const std::string name = IsSubcommand(app, first) ? first : "";
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForAllHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForVersion& request) {
    return app.exit(request);
  } catch (const CLI::ParseError& error) {
    return UsageFailure(error.what(), name);
  }

  InstallInterruptHandlers();
  return RunChosen(subcommands, name);
}
