#include "share/desktop_events.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace deskcodec::tool {
namespace {

std::string Base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                (left > 2 ? bytes[i + 2] : 0);
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    text += left > 1 ? kDigits[(group >> 6) & 63] : '=';
    text += left > 2 ? kDigits[group & 63] : '=';
  }
  return text;
}

}  // namespace

int DesktopEvents::Subscribe(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  const int id = ++nextId_;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void DesktopEvents::Unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void DesktopEvents::Publish(DesktopChannel channel, std::string text) {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    DesktopMessage& latest = latest_[int(channel)];
    ++latest.version;
    latest.text = std::make_shared<const std::string>(std::move(text));
    for (const auto& entry : listeners_) listeners.push_back(entry.second);
  }
  for (const auto& listener : listeners) listener();
}

DesktopMessage DesktopEvents::Latest(DesktopChannel channel) const {
  std::lock_guard lock(mutex_);
  return latest_[int(channel)];
}

std::string CursorMessage(int width, int height, int hotX, int hotY, std::span<const std::uint8_t> rgba) {
  return nlohmann::json{{"type", "cursor"}, {"width", width}, {"height", height},
                        {"hotX", hotX},     {"hotY", hotY},   {"rgba", Base64(rgba)}}
      .dump();
}

std::string PointerMessage(int x, int y) { return nlohmann::json{{"type", "pointer"}, {"x", x}, {"y", y}}.dump(); }

std::string ClipboardMessage(const std::string& utf8) {
  return nlohmann::json{{"type", "clipboard"}, {"text", utf8}}.dump();
}

}  // namespace deskcodec::tool
