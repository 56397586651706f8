// The X display's CLIPBOARD selection, as text both ways: text another X
// program copies is published to the control links, and text a control link
// sends becomes the clipboard's (this program owns the selection and answers
// requests for it until another program copies something).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "share/desktop_events.h"

struct xcb_connection_t;

namespace deskcodec::tool {

class ClipboardBridge {
 public:
  // Throws MediaError when the display cannot be opened or lacks XFIXES.
  ClipboardBridge(const std::string& display, DesktopEvents& events);
  ~ClipboardBridge();
  ClipboardBridge(const ClipboardBridge&) = delete;
  ClipboardBridge& operator=(const ClipboardBridge&) = delete;

  // Makes `utf8` the clipboard's text (checked UTF-8, at most 256 KiB).
  void SetText(std::string utf8);

 private:
  void Run();
  std::uint32_t Atom(const char* name);
  void Answer(const void* request);
  void Fetch();

  DesktopEvents& events_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t window_ = 0;
  std::uint8_t firstEvent_ = 0;
  std::uint32_t clipboard_ = 0, utf8_ = 0, targets_ = 0, text_ = 0, string_ = 0, property_ = 0, incr_ = 0;
  std::mutex mutex_;
  std::string owned_;  // the text served while this program owns the clipboard
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace deskcodec::tool
