// `deskcodec help [SUBCOMMAND]` and `deskcodec version`.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/subcommand.h"
#include "cli/tool_error.h"
#include "deskcodec/deskcodec.h"

namespace deskcodec::tool {
namespace {

SubcommandRun AddHelp(CLI::App& tool) {
  auto topic = std::make_shared<std::string>();
  CLI::App* app = tool.add_subcommand("help", "Print this help, or a subcommand's");
  app->add_option("SUBCOMMAND", *topic, "The subcommand to explain");
  CLI::App* root = &tool;
  return {app, [root, topic] {
            if (topic->empty()) {
              std::fputs(root->get_formatter()->make_help(root, root->get_name(), CLI::AppFormatMode::Normal).c_str(),
                         stdout);
              return 0;
            }
            for (const CLI::App* sub : root->get_subcommands({})) {
              if (sub->get_name() == *topic) {
                std::fputs(sub->get_formatter()
                               ->make_help(sub, "deskcodec " + sub->get_name(), CLI::AppFormatMode::Normal)
                               .c_str(),
                           stdout);
                return 0;
              }
            }
            throw UsageError("no subcommand '" + *topic + "' (see deskcodec help)");
          }};
}

SubcommandRun AddVersion(CLI::App& tool) {
  CLI::App* app = tool.add_subcommand("version", "Print the version");
  return {app, [] {
            std::printf("deskcodec %s\n", deskcodec::Version());
            return 0;
          }};
}

const bool registeredHelp = RegisterSubcommand(90, AddHelp);
const bool registeredVersion = RegisterSubcommand(91, AddVersion);

}  // namespace
}  // namespace deskcodec::tool
