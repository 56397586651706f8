#include "share/share_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/media_error.h"

namespace deskcodec::tool {

std::string MakeAccessToken() {
  std::uint8_t bytes[20];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw MediaError(std::string("cannot read the kernel's random source: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

bool SameToken(std::string_view offered, std::string_view expected) {
  // The length is not secret; the bytes are, so every byte is looked at.
  if (offered.size() != expected.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (offered[i] ^ expected[i]));
  }
  return difference == 0;
}

}  // namespace deskcodec::tool
