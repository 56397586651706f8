// `deskcodec share INPUT`: serve the input live to browsers.
#pragma once

#include <string>

#include "cli/commands.h"
#include "media/frame_io.h"

namespace deskcodec::tool {

struct ShareCommand {
  std::string input;
  SourceOptions source;
  CodecChoice codec;
  std::string listen;  // ADDR:PORT; empty: 127.0.0.1:8540
  int maxViewers = 16;
  bool control = false;  // a second link, whose viewers may send input
  int maxControllers = 1;
  double idleTimeoutSeconds = 30;
  std::string tlsCertificate;  // PEM files; with --tls-self-signed, neither
  std::string tlsKey;
  bool tlsSelfSigned = false;
  bool quiet = false;
};

// Serves until SIGINT or SIGTERM; returns 128 + the signal's number then.
int RunShare(const ShareCommand& command);

struct ListenAddress {
  std::string address;
  std::uint16_t port = 0;
};
// "127.0.0.1:8540", "[::1]:8540", "0.0.0.0:0"; throws ToolError otherwise.
ListenAddress ParseListenAddress(const std::string& text);

}  // namespace deskcodec::tool
