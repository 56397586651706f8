// Failures the user should read about. The tool prints each one as
// "deskcodec: error: ..." and exits with 1, or with 2 for a UsageError.
#pragma once

#include <stdexcept>
#include <string>

#include "deskcodec/deskcodec.hpp"

namespace deskcodec::tool {

class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line the tool cannot run: a bad option value or combination.
class UsageError : public ToolError {
 public:
  using ToolError::ToolError;
};

// The value of a library result, or a ToolError naming `what`.
template <typename T>
T Unwrap(Result<T> result, const std::string& what) {
  if (!result) throw ToolError(what + ": " + result.error().message);
  return std::move(result).value();
}

}  // namespace deskcodec::tool
