// The control link: every input message checked before it is injected
// (kind, size, coordinates, keysyms, clipboard text, rate), what a viewer
// holds down released when it leaves, and, through the share server over
// loopback, the two links: the view link can never send input, the control
// link's input reaches the display, one controller at a time, and desktop
// messages reach viewers (the clipboard only the control link's). Also the
// frames of a capture that knows where they changed: a viewer that skips
// frames is coded against the changes of every frame it skipped.
#include <gtest/gtest.h>

#ifndef DESKCODEC_NO_TOOL

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/wait_until.h"
#include "deskcodec/deskcodec.hpp"
#include "share/control_link.h"
#include "share/desktop_events.h"
#include "share/input_message.h"
#include "share/share_frame_hub.h"
#include "share/share_server.h"

namespace deskcodec::tool {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes Key(std::uint32_t keysym, bool down) {
  return {1, std::uint8_t(down), std::uint8_t(keysym), std::uint8_t(keysym >> 8), std::uint8_t(keysym >> 16),
          std::uint8_t(keysym >> 24)};
}
Bytes Move(int x, int y) { return {2, 0, std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(y), std::uint8_t(y >> 8)}; }
Bytes Button(int button, bool down) { return {3, std::uint8_t(down), std::uint8_t(button)}; }
Bytes Wheel(int dx, int dy) {
  return {4, 0, std::uint8_t(dx), std::uint8_t(dx >> 8), std::uint8_t(dy), std::uint8_t(dy >> 8)};
}
Bytes Clipboard(const std::string& text) {
  Bytes bytes(1 + text.size());
  bytes[0] = 5;
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  return bytes;
}

// Records what would reach the display, one line per event.
class RecordingInjector : public InputInjector {
 public:
  void Key(std::uint32_t keysym, bool down) override { Add("key " + std::to_string(keysym) + (down ? " down" : " up")); }
  void Move(int x, int y) override { Add("move " + std::to_string(x) + "," + std::to_string(y)); }
  void Button(int button, bool down) override { Add("button " + std::to_string(button) + (down ? " down" : " up")); }
  void Wheel(int dx, int dy) override { Add("wheel " + std::to_string(dx) + "," + std::to_string(dy)); }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(InputMessageTest, EachKindIsCheckedBeforeItIsTaken) {
  constexpr int kWidth = 1920, kHeight = 1080;
  struct Case {
    const char* what;
    Bytes message;
    bool taken;
  } cases[] = {
      {"a letter", Key('a', true), true},
      {"Return released", Key(0xff0d, false), true},
      {"Unicode", Key(0x01000000 + 0x43b, true), true},
      {"Latin-1", Key(0xe9, true), true},
      {"keysym 0", Key(0, true), false},
      {"a control character", Key(0x0d, true), false},
      {"a surrogate", Key(0x0100d800, true), false},
      {"past Unicode", Key(0x01110000, true), false},
      {"a vendor keysym", Key(0x1008ff13, true), false},
      {"key neither down nor up", {1, 2, 'a', 0, 0, 0}, false},
      {"key a byte short", {1, 1, 'a', 0, 0}, false},
      {"key a byte long", {1, 1, 'a', 0, 0, 0, 0}, false},
      {"the last pixel", Move(kWidth - 1, kHeight - 1), true},
      {"right of the screen", Move(kWidth, 0), false},
      {"below the screen", Move(0, kHeight), false},
      {"a move with a flag", {2, 1, 0, 0, 0, 0}, false},
      {"left button", Button(1, true), true},
      {"forward button", Button(9, false), true},
      {"button 4 (the wheel's)", Button(4, true), false},
      {"button 0", Button(0, true), false},
      {"ten notches", Wheel(-10, 10), true},
      {"eleven notches", Wheel(0, 11), false},
      {"minus eleven", Wheel(-11, 0), false},
      {"clipboard text", Clipboard("héllo ✓"), true},
      {"empty clipboard", Clipboard(""), true},
      {"the largest clipboard", Clipboard(std::string(kMaxClipboardBytes, 'x')), true},
      {"a clipboard too large", Clipboard(std::string(kMaxClipboardBytes + 1, 'x')), false},
      {"clipboard with NUL", Clipboard(std::string("a\0b", 3)), false},
      {"clipboard cut inside a character", Clipboard("\xc3"), false},
      {"overlong UTF-8", Clipboard("\xc0\xaf"), false},
      {"UTF-8 surrogate", Clipboard("\xed\xa0\x80"), false},
      {"empty", {}, false},
      {"kind 0", {0, 0, 0, 0, 0, 0}, false},
      {"kind 6", {6, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& item : cases) {
    const ParsedInput parsed = ParseInputMessage(item.message, kWidth, kHeight);
    EXPECT_EQ(parsed.event.has_value(), item.taken) << item.what << ": " << parsed.refusal;
    if (!item.taken) {
      EXPECT_FALSE(parsed.refusal.empty()) << item.what;
    }
  }
  const ParsedInput move = ParseInputMessage(Move(700, 300), kWidth, kHeight);
  ASSERT_TRUE(move.event);
  EXPECT_EQ(move.event->x, 700);
  EXPECT_EQ(move.event->y, 300);
  const ParsedInput wheel = ParseInputMessage(Wheel(-3, 2), kWidth, kHeight);
  ASSERT_TRUE(wheel.event);
  EXPECT_EQ(wheel.event->dx, -3);
  EXPECT_EQ(wheel.event->dy, 2);
}

TEST(ControlLinkTest, TooManyMessagesAreRefusedAndTheBudgetComesBackWithTime) {
  RecordingInjector injector;
  ControlLink link(injector, nullptr, 100, 100);
  const auto start = ControlLink::Clock::now();
  int taken = 0;
  std::optional<std::string> refusal;
  while (!(refusal = link.Handle(Move(taken % 100, 1), start))) ++taken;
  EXPECT_EQ(taken, int(ControlLink::kBurstMessages));
  EXPECT_EQ(*refusal, "too many input messages");
  // A second later the sustained rate is there again, and no more.
  const auto later = start + 1s;
  int again = 0;
  while (!link.Handle(Move(again % 100, 2), later)) ++again;
  EXPECT_EQ(again, int(ControlLink::kMessagesPerSecond));
  EXPECT_EQ(injector.Events().size(), std::size_t(taken + again));
}

TEST(ControlLinkTest, WhatAViewerHoldsIsReleasedWhenItLeaves) {
  RecordingInjector injector;
  std::string clipboard;
  {
    ControlLink link(injector, [&](std::string text) { clipboard = std::move(text); }, 100, 100);
    for (const Bytes& message : {Key(0xffe1, true), Key('A', true), Key('A', false), Button(1, true), Key('b', true),
                                 Clipboard("copied")}) {
      EXPECT_FALSE(link.Handle(message));
    }
    EXPECT_TRUE(link.Handle(Move(100, 5)));  // refused; nothing injected
  }
  EXPECT_EQ(clipboard, "copied");
  // Shift and b were held (released in keysym order), and the button.
  EXPECT_EQ(injector.Events(), (std::vector<std::string>{"key 65505 down", "key 65 down", "key 65 up",
                                                          "button 1 down", "key 98 down", "key 98 up",
                                                          "key 65505 up", "button 1 up"}));
}

// ---------------------------------------------------------------- server

constexpr char kViewToken[] = "0123456789abcdef0123456789abcdef01234567";
constexpr char kControlToken[] = "fedcba9876543210fedcba9876543210fedcba98";

class ShareControlTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 48;

  void SetUp() override {
    ShareSettings settings;
    settings.port = 0;
    settings.token = kViewToken;
    settings.controlToken = kControlToken;
    server_ = std::make_unique<ShareServer>(settings, ShareStream{kWidth, kHeight, 10, "test"}, hub_, nullptr);
    ShareDesktop desktop;
    desktop.events = &events_;
    desktop.input = &injector_;
    desktop.setClipboard = [this](std::string text) {
      std::lock_guard lock(mutex_);
      clipboard_ = std::move(text);
    };
    server_->AttachDesktop(desktop);
    server_->Start(2);
    port_ = server_->Port();
  }

  void TearDown() override { server_->Stop(); }

  struct Viewer {
    asio::io_context context;
    websocket::stream<beast::tcp_stream> ws{context};
    beast::error_code error;
    beast::flat_buffer buffer;

    // The next text message, skipping packets (acknowledged).
    nlohmann::json NextText() {
      while (true) {
        buffer.clear();
        ws.read(buffer);
        if (ws.got_text()) return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
        ws.text(true);
        ws.write(asio::buffer(std::string("ack")));
      }
    }
    void Send(const Bytes& message) {
      ws.binary(true);
      ws.write(asio::buffer(message));
    }
    // Reads until the server closes; its close code.
    int ClosedWith() {
      beast::error_code error;
      while (!error) {
        buffer.clear();
        ws.read(buffer, error);
      }
      return error == websocket::error::closed ? int(ws.reason().code) : -1;
    }
  };

  std::unique_ptr<Viewer> Join(const char* token) {
    auto viewer = std::make_unique<Viewer>();
    beast::get_lowest_layer(viewer->ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    viewer->ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& request) { request.set(beast::http::field::origin, "http://" + host); }));
    viewer->ws.handshake(host, std::string("/") + token + "/stream", viewer->error);
    EXPECT_FALSE(viewer->error) << viewer->error.message();
    return viewer;
  }

  // Waits until the injector has seen `count` events.
  std::vector<std::string> Injected(std::size_t count) {
    test::WaitUntil([&] { return injector_.Events().size() >= count; });
    return injector_.Events();
  }

  FrameHub hub_;
  DesktopEvents events_;
  RecordingInjector injector_;
  std::mutex mutex_;
  std::string clipboard_;
  std::unique_ptr<ShareServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ShareControlTest, TheViewLinkCanNeverSendInput) {
  auto viewer = Join(kViewToken);
  const auto hello = viewer->NextText();
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["control"], false);
  viewer->Send(Key('a', true));
  EXPECT_EQ(viewer->ClosedWith(), int(websocket::close_code::policy_error));
  EXPECT_TRUE(injector_.Events().empty());
}

TEST_F(ShareControlTest, TheControlLinksInputReachesTheDisplayInOrder) {
  auto viewer = Join(kControlToken);
  EXPECT_EQ(viewer->NextText()["control"], true);
  for (const Bytes& message : {Move(10, 20), Button(1, true), Move(30, 40), Button(1, false), Wheel(0, 2),
                               Key('x', true), Key('x', false), Clipboard("from the page")}) {
    viewer->Send(message);
  }
  EXPECT_EQ(Injected(7), (std::vector<std::string>{"move 10,20", "button 1 down", "move 30,40", "button 1 up",
                                                   "wheel 0,2", "key 120 down", "key 120 up"}));
  test::WaitUntil([&] {
    std::lock_guard lock(mutex_);
    return !clipboard_.empty();
  });
  std::lock_guard lock(mutex_);
  EXPECT_EQ(clipboard_, "from the page");
}

TEST_F(ShareControlTest, AMessageThatFailsItsCheckClosesTheLinkAndReleasesWhatItHeld) {
  auto viewer = Join(kControlToken);
  viewer->NextText();
  viewer->Send(Key(0xffe3, true));    // Control held
  viewer->Send(Move(kWidth, 0));      // off the screen
  EXPECT_EQ(viewer->ClosedWith(), int(websocket::close_code::policy_error));
  EXPECT_EQ(Injected(2), (std::vector<std::string>{"key 65507 down", "key 65507 up"}));
}

TEST_F(ShareControlTest, OneViewerControlsAtATime) {
  auto first = Join(kControlToken);
  EXPECT_EQ(first->NextText()["control"], true);
  auto second = Join(kControlToken);
  EXPECT_EQ(second->ClosedWith(), int(websocket::close_code::try_again_later));
  // Watching is still open to anyone with the view link.
  auto watcher = Join(kViewToken);
  EXPECT_EQ(watcher->NextText()["control"], false);
  first->ws.close(websocket::close_code::normal);
  first.reset();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool admitted = false;
  while (!admitted && std::chrono::steady_clock::now() < deadline) {
    auto next = Join(kControlToken);
    beast::error_code error;
    next->buffer.clear();
    next->ws.read(next->buffer, error);
    admitted = !error && next->ws.got_text() &&
               nlohmann::json::parse(beast::buffers_to_string(next->buffer.data()))["control"] == true;
  }
  EXPECT_TRUE(admitted);
}

TEST_F(ShareControlTest, DesktopMessagesReachViewersAndTheClipboardOnlyTheControlLink) {
  auto watcher = Join(kViewToken);
  auto controller = Join(kControlToken);
  watcher->NextText();
  controller->NextText();
  events_.Publish(DesktopChannel::kClipboard, ClipboardMessage("secret"));
  events_.Publish(DesktopChannel::kPointer, PointerMessage(5, 6));
  const auto pointer = watcher->NextText();
  EXPECT_EQ(pointer["type"], "pointer");  // not the clipboard before it
  EXPECT_EQ(pointer["x"], 5);
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) seen.insert(controller->NextText()["type"]);
  EXPECT_EQ(seen, (std::set<std::string>{"clipboard", "pointer"}));
  const std::uint8_t rgba[4] = {1, 2, 3, 4};
  events_.Publish(DesktopChannel::kCursor, CursorMessage(1, 1, 0, 0, rgba));
  const auto cursor = watcher->NextText();
  EXPECT_EQ(cursor["type"], "cursor");
  EXPECT_EQ(cursor["rgba"], "AQIDBA==");
}

TEST(FrameHubTest, TheChangesBetweenTwoFramesAreThoseOfEveryFrameBetween) {
  FrameHub hub;
  const ChangedArea a{1, 2, 3, 4}, b{5, 6, 7, 8};
  const auto publish = [&](long number, std::optional<std::vector<ChangedArea>> changes) {
    auto frame = std::make_shared<CapturedFrame>();
    frame->number = number;
    frame->changes = std::move(changes);
    hub.Publish(frame);
  };
  publish(1, std::nullopt);
  publish(2, std::vector<ChangedArea>{a});
  publish(3, std::vector<ChangedArea>{b});
  publish(4, std::vector<ChangedArea>{});
  publish(5, std::nullopt);
  const auto between = [&](long from, long to) -> std::optional<std::vector<std::pair<int, int>>> {
    std::vector<ChangedArea> areas;
    if (!hub.ChangesBetween(from, to, areas)) return std::nullopt;
    std::vector<std::pair<int, int>> corners;
    for (const ChangedArea& area : areas) corners.emplace_back(area.x, area.y);
    return corners;
  };
  using Corners = std::vector<std::pair<int, int>>;
  EXPECT_EQ(between(1, 2), (Corners{{1, 2}}));
  EXPECT_EQ(between(1, 4), (Corners{{1, 2}, {5, 6}}));
  EXPECT_EQ(between(3, 4), Corners{});
  EXPECT_EQ(between(4, 4), Corners{});  // the same frame again
  EXPECT_EQ(between(0, 2), std::nullopt);  // nothing sent before
  EXPECT_EQ(between(4, 5), std::nullopt);  // frame 5's are unknown
  EXPECT_EQ(between(2, 1), std::nullopt);
}

TEST_F(ShareControlTest, AViewerThatSkipsFramesIsCodedAgainstTheChangesOfEveryFrameItSkipped) {
  auto viewer = Join(kViewToken);
  EXPECT_EQ(viewer->NextText()["type"], "hello");
  auto decoder = Decoder::Create(FrameGeometry{kWidth, kHeight, RowOrder::kTopDown});
  ASSERT_TRUE(decoder);
  std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4, 0x40), shown(pixels.size());
  long number = 0;
  const auto publish = [&](std::optional<std::vector<ChangedArea>> changes) {
    auto frame = std::make_shared<CapturedFrame>();
    frame->number = ++number;
    frame->pixels = pixels;
    frame->changes = std::move(changes);
    hub_.Publish(frame);
  };
  const auto receive = [&] {
    viewer->buffer.clear();
    viewer->ws.read(viewer->buffer);
    EXPECT_FALSE(viewer->ws.got_text());
    const std::string bytes = beast::buffers_to_string(viewer->buffer.data());
    const std::span<const std::uint8_t> packet(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 16,
                                               bytes.size() - 16);
    EXPECT_TRUE(decoder->DecodeInto(packet, shown));
  };
  const auto ack = [&] {
    viewer->ws.text(true);
    viewer->ws.write(asio::buffer(std::string("ack")));
  };
  // A few unchanged frames, one at a time, until every row has settled.
  publish(std::nullopt);
  for (int i = 0; i < 4; ++i) {
    receive();
    ack();
    publish(std::vector<ChangedArea>{});
  }
  receive();
  const auto paint = [&](int x, int y) {
    for (int row = y; row < y + 4; ++row) {
      for (int col = x; col < x + 4; ++col) pixels[(std::size_t(row) * kWidth + std::size_t(col)) * 4 + 1] = 0xee;
    }
    return std::vector<ChangedArea>{{x, y, 4, 4}};
  };
  for (int round = 0; round < 3; ++round) {
    // Two frames, each changing a corner of its own, while the viewer has
    // not acknowledged the last packet: the next one, made from the newest
    // frame, must show both.
    publish(paint(4 + 16 * round, 2 + 12 * round));
    publish(paint(8 + 16 * round, 30 - 8 * round));
    ack();
    receive();
    // A decoded picture keeps the colour mask's low bits: compare green only.
    for (std::size_t i = 1; i < pixels.size(); i += 4) {
      ASSERT_EQ(shown[i] & 0xf0, pixels[i] & 0xf0) << "round " << round << " pixel " << i / 4;
    }
  }
}

}  // namespace
}  // namespace deskcodec::tool

#endif  // DESKCODEC_NO_TOOL
