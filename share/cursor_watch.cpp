#include "share/cursor_watch.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

constexpr int kPollMs = 16;
constexpr int kMaxSide = 256;

}  // namespace

CursorWatch::CursorWatch(const std::string& display, DesktopEvents& events) : events_(events) {
  int screenNumber = 0;
  connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  const auto fail = [&](const std::string& why) {
    xcb_disconnect(connection_);
    return MediaError(why);
  };
  if (xcb_connection_has_error(connection_)) throw fail("cannot open X display " + display + " to follow its cursor");
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) throw fail("X display " + display + " has no screen " + std::to_string(screenNumber));
  root_ = screens.data->root;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_xfixes_id);
  xcb_xfixes_query_version_reply_t* version =
      xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr);
  if (!extension || !extension->present || !version || version->major_version < 2) {
    std::free(version);
    throw fail("X display " + display + " lacks XFIXES: its cursor cannot be followed");
  }
  std::free(version);
  firstEvent_ = extension->first_event;
  xcb_xfixes_select_cursor_input(connection_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  PublishShape();
  xcb_flush(connection_);
  thread_ = std::thread([this] { Run(); });
}

CursorWatch::~CursorWatch() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  xcb_disconnect(connection_);
}

void CursorWatch::PublishShape() {
  xcb_xfixes_get_cursor_image_reply_t* image =
      xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), nullptr);
  if (!image) return;
  const int width = image->width, height = image->height;
  if (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
      xcb_xfixes_get_cursor_image_cursor_image_length(image) >= width * height) {
    // X gives premultiplied A, R, G, B words; the page wants R, G, B, A.
    const std::uint32_t* words = xcb_xfixes_get_cursor_image_cursor_image(image);
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
      const std::uint32_t word = words[i];
      const std::uint32_t alpha = word >> 24;
      const auto plain = [&](int shift) {
        const std::uint32_t value = (word >> shift) & 0xff;
        return std::uint8_t(alpha ? std::min<std::uint32_t>(255, (value * 255 + alpha / 2) / alpha) : 0);
      };
      rgba[4 * i] = plain(16);
      rgba[4 * i + 1] = plain(8);
      rgba[4 * i + 2] = plain(0);
      rgba[4 * i + 3] = std::uint8_t(alpha);
    }
    events_.Publish(DesktopChannel::kCursor, CursorMessage(width, height, image->xhot, image->yhot, rgba));
  }
  std::free(image);
}

void CursorWatch::Run() {
  int lastX = -1, lastY = -1;
  pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
  while (!stop_ && !xcb_connection_has_error(connection_)) {
    ::poll(&descriptor, 1, kPollMs);
    bool shapeChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == firstEvent_ + XCB_XFIXES_CURSOR_NOTIFY) shapeChanged = true;
      std::free(event);
    }
    if (shapeChanged) PublishShape();
    xcb_query_pointer_reply_t* pointer =
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    if (!pointer) continue;
    if (pointer->same_screen && (pointer->root_x != lastX || pointer->root_y != lastY)) {
      lastX = pointer->root_x;
      lastY = pointer->root_y;
      events_.Publish(DesktopChannel::kPointer, PointerMessage(lastX, lastY));
    }
    std::free(pointer);
  }
}

}  // namespace deskcodec::tool
