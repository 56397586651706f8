// Media reports failures by throwing MediaError with a message for the user
// (a file that cannot be read or written, input that is not what it claims);
// the tool prints it and exits non-zero. (The codec library never throws.)
#pragma once

#include <stdexcept>
#include <string>

namespace deskcodec::media {

class MediaError : public std::runtime_error {
 public:
  explicit MediaError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace deskcodec::media

// The media files and the tool share the tool's namespace.
namespace deskcodec::tool {
using media::MediaError;
}  // namespace deskcodec::tool
