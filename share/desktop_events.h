// What a shared X display tells its viewers besides the picture: the
// cursor's shape, the pointer's position and the clipboard's text, each a
// JSON text message. Only the latest of each kind is kept: a viewer that is
// busy sends the newest once it is free, and nothing queues up.
//
//   {"type":"cursor", "width", "height", "hotX", "hotY", "rgba"}
//        rgba: width * height * 4 bytes, R, G, B, A not premultiplied, base64
//   {"type":"pointer", "x", "y"}
//   {"type":"clipboard", "text"}      control links only
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "share/input_injector.h"

namespace deskcodec::tool {

enum class DesktopChannel { kCursor = 0, kPointer = 1, kClipboard = 2 };
inline constexpr int kDesktopChannels = 3;

struct DesktopMessage {
  long version = 0;  // 0: nothing yet; grows with every message of the channel
  std::shared_ptr<const std::string> text;
};

class DesktopEvents {
 public:
  // Listeners follow FrameHub's rules: called from the publishing thread,
  // they must not block, and may run once after Unsubscribe.
  int Subscribe(std::function<void()> listener);
  void Unsubscribe(int id);

  void Publish(DesktopChannel channel, std::string text);
  DesktopMessage Latest(DesktopChannel channel) const;

 private:
  mutable std::mutex mutex_;
  DesktopMessage latest_[kDesktopChannels];
  int nextId_ = 0;
  std::map<int, std::function<void()>> listeners_;
};

// The JSON messages.
std::string CursorMessage(int width, int height, int hotX, int hotY, std::span<const std::uint8_t> rgba);
std::string PointerMessage(int x, int y);
std::string ClipboardMessage(const std::string& utf8);

// What the share server takes of a live display.
struct ShareDesktop {
  DesktopEvents* events = nullptr;                // sent to viewers; null: none
  InputInjector* input = nullptr;                 // where control links inject; null: no control
  std::function<void(std::string)> setClipboard;  // text a control link sent
};

}  // namespace deskcodec::tool
