// One viewer's control of a shared display: every message it sends is
// checked (kind, size, rate, coordinates inside the screen) before it is
// injected, and whatever it holds down is released when it leaves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "share/input_injector.h"

namespace deskcodec::tool {

// How many viewers may control at once.
class ControlSeats {
 public:
  explicit ControlSeats(int seats) : free_(seats) {}
  bool Take();
  void Give();

 private:
  std::atomic<int> free_;
};

class ControlLink {
 public:
  using Clock = std::chrono::steady_clock;
  // Sustained input messages a second, and the burst allowed above it.
  static constexpr double kMessagesPerSecond = 250;
  static constexpr double kBurstMessages = 500;
  // What one clipboard message costs of that budget.
  static constexpr double kClipboardCost = 50;

  ControlLink(InputInjector& injector, std::function<void(std::string)> setClipboard, int width, int height);
  ~ControlLink();
  ControlLink(const ControlLink&) = delete;
  ControlLink& operator=(const ControlLink&) = delete;

  // Checks one message and injects it; returns why it was refused (the
  // viewer is then closed) or nothing.
  std::optional<std::string> Handle(std::span<const std::uint8_t> message, Clock::time_point now = Clock::now());

  long MessagesTaken() const { return taken_; }

 private:
  InputInjector& injector_;
  std::function<void(std::string)> setClipboard_;
  const int width_;
  const int height_;
  double budget_ = kBurstMessages;
  std::optional<Clock::time_point> last_;
  std::set<std::uint32_t> keysDown_;
  std::set<int> buttonsDown_;
  long taken_ = 0;
};

}  // namespace deskcodec::tool
