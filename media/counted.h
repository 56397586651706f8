// Counts in messages: "1 frame", "2 frames".
#pragma once

#include <string>

namespace deskcodec::tool {

inline std::string Counted(long long count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace deskcodec::tool
