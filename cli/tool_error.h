// The tool reports failures by throwing ToolError with a message for the user;
// main() prints it and exits non-zero. (The library itself never throws.)
#pragma once

#include <stdexcept>
#include <string>

namespace deskcodec::tool {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace deskcodec::tool
