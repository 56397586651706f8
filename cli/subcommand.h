// Subcommands register themselves: a new subcommand is one new file in cli/
// that calls RegisterSubcommand from a static initialiser.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace deskcodec::tool {

// What a subcommand added to the tool's parser, and what runs it once the
// command line has parsed (it returns the exit status).
struct SubcommandRun {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

// Adds a subcommand's options to the tool's parser.
using AddSubcommand = SubcommandRun (*)(CLI::App& tool);

// `order` sorts the subcommands in the tool's help. Returns true, so that a
// file can write `const bool registered = RegisterSubcommand(...)`.
bool RegisterSubcommand(int order, AddSubcommand add);

// The registered subcommands added to `tool`, in order.
std::vector<SubcommandRun> AddSubcommands(CLI::App& tool);

}  // namespace deskcodec::tool
