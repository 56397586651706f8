#include "cli/subcommand.h"

#include <algorithm>
#include <utility>

namespace deskcodec::tool {
namespace {

std::vector<std::pair<int, AddSubcommand>>& Registered() {
  static std::vector<std::pair<int, AddSubcommand>> registered;
  return registered;
}

}  // namespace

bool RegisterSubcommand(int order, AddSubcommand add) {
  Registered().emplace_back(order, add);
  return true;
}

std::vector<SubcommandRun> AddSubcommands(CLI::App& tool) {
  auto registered = Registered();
  std::stable_sort(registered.begin(), registered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SubcommandRun> runs;
  for (const auto& [order, add] : registered) runs.push_back(add(tool));
  return runs;
}

}  // namespace deskcodec::tool
