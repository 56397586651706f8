#include "tools/interrupt.h"

#include <atomic>
#include <csignal>

namespace deskcodec::tool {
namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

void OnSignal(int signal) { gSignal.store(signal); }

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read returns, so that a stalled input does not
  // hold the tool.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void IgnoreWriteSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
}

int InterruptSignal() { return gSignal.load(); }

std::string InterruptName(int signal) {
  if (signal == SIGINT) return "SIGINT (Ctrl-C)";
  if (signal == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

void StopIfInterrupted(const std::string& what) {
  if (const int signal = InterruptSignal()) {
    throw InterruptedError(signal, what + " stopped by " + InterruptName(signal) + "; nothing was written");
  }
}

}  // namespace deskcodec::tool
