// Follows an X display's cursor: its shape whenever XFIXES says it changed,
// and the pointer's position, looked at 60 times a second and published
// when it moved, so that a pointer move costs viewers no picture.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "share/desktop_events.h"

struct xcb_connection_t;

namespace deskcodec::tool {

class CursorWatch {
 public:
  // Throws MediaError when the display cannot be opened or lacks XFIXES.
  CursorWatch(const std::string& display, DesktopEvents& events);
  ~CursorWatch();
  CursorWatch(const CursorWatch&) = delete;
  CursorWatch& operator=(const CursorWatch&) = delete;

 private:
  void Run();
  void PublishShape();

  DesktopEvents& events_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint8_t firstEvent_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace deskcodec::tool
