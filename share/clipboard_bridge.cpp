#include "share/clipboard_bridge.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "share/input_message.h"
#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

constexpr int kPollMs = 100;

// Latin-1 (the STRING type) to UTF-8.
std::string FromLatin1(std::string_view text) {
  std::string utf8;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += char(0xc0 | (byte >> 6));
      utf8 += char(0x80 | (byte & 0x3f));
    }
  }
  return utf8;
}

// UTF-8 to Latin-1, '?' for what it lacks.
std::string ToLatin1(std::string_view utf8) {
  std::string text;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      text += char(byte);
      ++i;
      continue;
    }
    const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
    if (length == 2 && i + 1 < utf8.size() && byte <= 0xc3) {
      text += char(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f));
    } else {
      text += '?';
    }
    i += length;
  }
  return text;
}

}  // namespace

ClipboardBridge::ClipboardBridge(const std::string& display, DesktopEvents& events) : events_(events) {
  int screenNumber = 0;
  connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  const auto fail = [&](const std::string& why) {
    xcb_disconnect(connection_);
    return MediaError(why);
  };
  if (xcb_connection_has_error(connection_)) throw fail("cannot open X display " + display + " for its clipboard");
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) throw fail("X display " + display + " has no screen " + std::to_string(screenNumber));
  const xcb_screen_t& screen = *screens.data;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_xfixes_id);
  xcb_xfixes_query_version_reply_t* version =
      xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 2, 0), nullptr);
  if (!extension || !extension->present || !version) {
    std::free(version);
    throw fail("X display " + display + " lacks XFIXES: its clipboard cannot be followed");
  }
  std::free(version);
  firstEvent_ = extension->first_event;
  clipboard_ = Atom("CLIPBOARD");
  utf8_ = Atom("UTF8_STRING");
  targets_ = Atom("TARGETS");
  text_ = Atom("TEXT");
  string_ = 31;  // XA_STRING
  property_ = Atom("DESKCODEC_CLIPBOARD");
  incr_ = Atom("INCR");
  window_ = xcb_generate_id(connection_);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_xfixes_select_selection_input(connection_, window_, clipboard_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(connection_);
  thread_ = std::thread([this] { Run(); });
}

ClipboardBridge::~ClipboardBridge() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  xcb_disconnect(connection_);
}

std::uint32_t ClipboardBridge::Atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  if (!reply) throw MediaError(std::string("cannot name the X atom ") + name);
  const std::uint32_t atom = reply->atom;
  std::free(reply);
  return atom;
}

void ClipboardBridge::SetText(std::string utf8) {
  if (utf8.size() > kMaxClipboardBytes || !IsUtf8(utf8)) return;
  {
    std::lock_guard lock(mutex_);
    owned_ = std::move(utf8);
  }
  xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

void ClipboardBridge::Run() {
  pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
  while (!stop_ && !xcb_connection_has_error(connection_)) {
    ::poll(&descriptor, 1, kPollMs);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        // Another program copied: ask it for the text as UTF-8.
        if (notify->owner != window_ && notify->owner != XCB_NONE) {
          xcb_convert_selection(connection_, window_, clipboard_, utf8_, property_, notify->selection_timestamp);
        }
      } else if (type == XCB_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (notify->property != XCB_NONE) Fetch();
      } else if (type == XCB_SELECTION_REQUEST) {
        Answer(event);
      } else if (type == XCB_SELECTION_CLEAR) {
        std::lock_guard lock(mutex_);
        owned_.clear();
      }
      std::free(event);
    }
    xcb_flush(connection_);
  }
}

void ClipboardBridge::Fetch() {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxClipboardBytes / 4 + 1),
      nullptr);
  if (!reply) return;
  // Text sent in pieces (INCR) is longer than a clipboard message may be.
  if (reply->format == 8 && reply->bytes_after == 0 && (reply->type == utf8_ || reply->type == string_)) {
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     std::size_t(xcb_get_property_value_length(reply)));
    if (reply->type == string_) text = FromLatin1(text);
    if (text.size() <= kMaxClipboardBytes && text.find('\0') == std::string::npos && IsUtf8(text)) {
      events_.Publish(DesktopChannel::kClipboard, ClipboardMessage(text));
    }
  }
  std::free(reply);
}

void ClipboardBridge::Answer(const void* event) {
  const auto* request = static_cast<const xcb_selection_request_event_t*>(event);
  xcb_selection_notify_event_t answer{};
  answer.response_type = XCB_SELECTION_NOTIFY;
  answer.time = request->time;
  answer.requestor = request->requestor;
  answer.selection = request->selection;
  answer.target = request->target;
  // Clients older than ICCCM 2 give no property: the target names it.
  const xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
  answer.property = XCB_NONE;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = owned_;
  }
  if (request->selection == clipboard_ && request->owner == window_) {
    if (request->target == targets_) {
      const xcb_atom_t offered[] = {targets_, utf8_, text_, string_};
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property, 4 /* ATOM */, 32, 4,
                          offered);
      answer.property = property;
    } else if (request->target == utf8_ || request->target == text_ || request->target == string_) {
      if (request->target == string_) text = ToLatin1(text);
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property,
                          request->target == string_ ? string_ : utf8_, 8, std::uint32_t(text.size()), text.data());
      answer.property = property;
    }
  }
  xcb_send_event(connection_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
}

}  // namespace deskcodec::tool
