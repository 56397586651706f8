// `deskcodec bench INPUT`: encode and decode in one process and measure.
#include <cstdio>
#include <memory>

#include "cli/bench_run.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/subcommand.h"

namespace deskcodec::tool {
namespace {

SubcommandRun AddBench(CLI::App& tool) {
  auto command = std::make_shared<BenchCommand>();
  auto input = std::make_shared<InputFlags>();
  CLI::App* app = tool.add_subcommand("bench", "Encode and decode in one process and measure");
  app->add_option("INPUT", command->input, "Frames, as for encode")->required();
  input->Add(*app);
  AddCodecFlags(*app, command->codec);
  app->add_option("--threads", command->layout.threads,
                  "Run on this many of the processors it may use (Linux; default all)")
      ->type_name("N")
      ->check(WholeNumber(1, 4096));
  auto layout = std::make_shared<std::string>("top-down");
  app->add_option("--layout", *layout, "Rows handed to the codec: top-down (default) or bottom-up")
      ->type_name("ORDER")
      ->check(CLI::IsMember({"top-down", "bottom-up"}));
  app->add_flag("--json", command->json, "Print JSON instead of a table");
  app->add_flag("--quiet", command->quiet, "No progress on standard error");
  app->footer(
      "Examples:\n"
      "  deskcodec bench ../shared/corpus/browser-scroll\n"
      "  deskcodec bench capture.bgra --size 1280x1024 --compatible --adaptive --json\n"
      "  deskcodec bench ../shared/corpus/terminal-lsR --threads 2 --layout bottom-up");
  return {app, [command, input, layout] {
            command->source = input->Options();
            command->layout.rowOrder = *layout == "bottom-up" ? RowOrder::kBottomUp : RowOrder::kTopDown;
            return RunBench(*command);
          }};
}

const bool registered = RegisterSubcommand(60, AddBench);

}  // namespace

int RunBench(const BenchCommand& command) {
  std::unique_ptr<FrameSource> source = OpenSource(command.input, command.source);
  const BenchRun run = RunBenchmark(*source, command.codec, command.quiet, {}, command.layout);
  const std::string text = command.json ? BenchJson(run) : BenchTable(run);
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace deskcodec::tool
