#pragma once

#include <chrono>
#include <thread>

namespace deskcodec::test {

// Polls `done` every `poll` until it holds or `limit` passes; returns its
// last answer. The limit is only there to end a test that would hang: a
// passing run returns as soon as the state is reached, however slow the
// machine.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::microseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace deskcodec::test
