#include "share/control_link.h"

#include <algorithm>
#include <utility>

#include "share/input_message.h"

namespace deskcodec::tool {

bool ControlSeats::Take() {
  int free = free_.load();
  while (free > 0 && !free_.compare_exchange_weak(free, free - 1)) {
  }
  return free > 0;
}

void ControlSeats::Give() { free_.fetch_add(1); }

ControlLink::ControlLink(InputInjector& injector, std::function<void(std::string)> setClipboard, int width, int height)
    : injector_(injector), setClipboard_(std::move(setClipboard)), width_(width), height_(height) {}

ControlLink::~ControlLink() {
  // A viewer that leaves with keys or buttons down (its tab closed while a
  // key was held) must not leave them stuck on the display.
  for (const std::uint32_t keysym : keysDown_) injector_.Key(keysym, false);
  for (const int button : buttonsDown_) injector_.Button(button, false);
}

std::optional<std::string> ControlLink::Handle(std::span<const std::uint8_t> message, Clock::time_point now) {
  if (last_) {
    const double seconds = std::chrono::duration<double>(now - *last_).count();
    budget_ = std::min(kBurstMessages, budget_ + std::max(0.0, seconds) * kMessagesPerSecond);
  }
  last_ = now;
  ParsedInput parsed = ParseInputMessage(message, width_, height_);
  if (!parsed.event) return parsed.refusal;
  InputEvent& event = *parsed.event;
  const double cost = event.kind == InputKind::kClipboard ? kClipboardCost : 1;
  if (budget_ < cost) return std::string("too many input messages");
  budget_ -= cost;
  ++taken_;
  switch (event.kind) {
    case InputKind::kKey:
      if (event.down)
        keysDown_.insert(event.keysym);
      else
        keysDown_.erase(event.keysym);
      injector_.Key(event.keysym, event.down);
      break;
    case InputKind::kMove:
      injector_.Move(event.x, event.y);
      break;
    case InputKind::kButton:
      if (event.down)
        buttonsDown_.insert(event.button);
      else
        buttonsDown_.erase(event.button);
      injector_.Button(event.button, event.down);
      break;
    case InputKind::kWheel:
      injector_.Wheel(event.dx, event.dy);
      break;
    case InputKind::kClipboard:
      if (setClipboard_) setClipboard_(std::move(event.text));
      break;
  }
  return std::nullopt;
}

}  // namespace deskcodec::tool
