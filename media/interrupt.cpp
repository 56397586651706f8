#include "media/interrupt.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace deskcodec::tool {
namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

void OnSignal(int signal) { gSignal.store(signal); }

// No SA_RESTART: a blocking read returns, so that a stalled input does not
// hold the tool.
void Handle(std::initializer_list<int> signals, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int signal : signals) sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallInterruptHandlers() { Handle({SIGINT, SIGTERM}, OnSignal); }

void IgnoreWriteSignals() { Handle({SIGPIPE, SIGXFSZ}, SIG_IGN); }

int InterruptSignal() { return gSignal.load(); }

std::string InterruptName(int signal) {
  if (signal == SIGINT) return "SIGINT (Ctrl-C)";
  if (signal == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

void StopIfInterrupted(const std::string& what, const std::string& kept) {
  if (const int signal = InterruptSignal()) {
    throw InterruptedError(signal, what + " stopped by " + InterruptName(signal) + "; " + kept);
  }
}

}  // namespace deskcodec::tool
