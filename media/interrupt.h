// SIGINT and SIGTERM stop the tool's work without killing it: the handler
// only records the signal, and the loops over frames look at it between
// frames, so that outputs are closed or removed properly. The process then
// exits with 128 + the signal's number (130, 143), as a shell reports it.
#pragma once

#include <string>

#include "media/media_error.h"

namespace deskcodec::tool {

void InstallInterruptHandlers();
// A closed pipe (SIGPIPE) or a file past its size limit (SIGXFSZ) shows up as
// a write error, which the tool reports, instead of killing it.
void IgnoreWriteSignals();
// The signal that asked the tool to stop, or 0.
int InterruptSignal();
// "SIGINT (Ctrl-C)" or "SIGTERM".
std::string InterruptName(int signal);

// Thrown by work that stops for a signal: the message says what was kept.
class InterruptedError : public MediaError {
 public:
  InterruptedError(int signal, const std::string& message) : MediaError(message), signal_(signal) {}
  int ExitStatus() const { return 128 + signal_; }

 private:
  int signal_;
};

// Throws InterruptedError ("`what` stopped by SIGINT (Ctrl-C); `kept`")
// once a signal came.
void StopIfInterrupted(const std::string& what, const std::string& kept = "nothing was written");

}  // namespace deskcodec::tool
