// The share server in process, reached over loopback with Beast clients: who
// gets in (token, host, origin, viewer limit), what a viewer can send, the
// packets it receives and their decoding, the end of the input, idle and
// oversized connections, and a stalled viewer beside a busy one.
#include <gtest/gtest.h>

#ifndef DESKCODEC_NO_TOOL

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"
#include "cli/share_command.h"
#include "cli/tool_error.h"
#include "deskcodec/deskcodec.h"
#include "share/connection_limits.h"
#include "share/flow_window.h"
#include "share/share_assets.h"
#include "share/share_frame_hub.h"
#include "share/share_server.h"
#include "share/share_token.h"
#include "share/tls_context.h"
#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Forty lowercase hex digits, the length that the token test expects of MakeAccessToken. A fixed
// value lets the cases below spell out near misses by hand, such as the same digits ending in 8 or
// 0 instead of 7.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef01234567";

// Fills four bytes per pixel from a seeded mt19937, whose sequence the C++ standard fixes. The
// same size and seed therefore give the same bytes, and a test can build an expected picture again
// instead of keeping it. A 64 by 48 frame is 12288 bytes.
std::vector<std::uint8_t> NoiseFrame(int width, int height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> frame(std::size_t(width) * std::size_t(height) * 4);
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  return frame;
}

// Frames alive anywhere: the hub's, and those viewers are encoding.
std::atomic<int> gFramesAlive{0};

// The count goes up here and down in the deleter, which runs when the last shared_ptr to the frame
// goes, on whatever thread that happens. That is why the counter is atomic. If shared_ptr fails to
// allocate its own bookkeeping it calls the deleter, so the count stays balanced.
std::shared_ptr<const CapturedFrame> MakeFrame(long number, std::vector<std::uint8_t> pixels) {
  ++gFramesAlive;
  std::shared_ptr<CapturedFrame> frame(new CapturedFrame, [](CapturedFrame* gone) {
    --gFramesAlive;
    delete gone;
  });
  frame->number = number;
  frame->captureMs = WallClockMs();
  frame->pixels = std::move(pixels);
  return frame;
}

// Takes the number after "VmRSS:"; stol skips the blanks before it and stops at the unit. Where
// the file or the line is absent the result is -1 each time, so a difference of two readings is 0
// and a growth check passes without measuring.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A binary message taken apart: the number in bytes 0 to 3, the capture time as a double in bytes
// 8 to 15, the codec's data from byte 16 on. Bytes 4 to 7 are not looked at.
struct Packet {
  std::uint32_t number = 0;
  double captureMs = 0;
  std::vector<std::uint8_t> codec;  // the codec packet after the prefix
};

class ShareServerTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 48;

  void StartServer(int maxViewers = 16, int width = kWidth, int height = kHeight,
                   std::chrono::milliseconds timeout = 20s, double fps = 10,
                   const std::function<void(ShareSettings&)>& adjust = {}) {
    ShareSettings settings;
    settings.port = 0;
    settings.token = kToken;
    settings.maxViewers = maxViewers;
    settings.idleTimeout = timeout;
    settings.requestTimeout = timeout;
    if (adjust) adjust(settings);
    server_ = std::make_unique<ShareServer>(settings, ShareStream{width, height, fps, "test"}, hub_, nullptr);
    server_->Start(2);
    port_ = server_->Port();
  }

  // Runs after the test body's own viewers are destroyed and before the fixture's members are. The
  // check covers a test that ended before it made a server.
  void TearDown() override {
    if (server_) server_->Stop();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Opens a new connection for each request and blocks until the whole response is in. The target
  // goes out exactly as given, so a path with ".." reaches the server unresolved. An empty host
  // stands for the server's real address and port.
  http::response<http::string_body> Get(const std::string& target, const std::string& host = "",
                                        http::verb verb = http::verb::get) {
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, host.empty() ? Host() : host);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  }

public:
  // A viewer's connection; `handshake` is the upgrade's outcome.
  struct Viewer {
    // Declared before the stream that is built on it, so it is also destroyed after it. The
    // blocking calls below never run this context: between reads nothing on the viewer's side
    // handles incoming messages, pings included.
    asio::io_context context;
    websocket::stream<beast::tcp_stream> ws{context};
    beast::error_code handshake;
    beast::flat_buffer buffer;

    std::string ReadText() {
      // A read appends to the buffer, so without clearing it the previous message would stand in
      // front of this one. This overload of read throws on failure, which ends the test.
      buffer.clear();
      ws.read(buffer);
      EXPECT_TRUE(ws.got_text());
      return beast::buffers_to_string(buffer.data());
    }
    Packet ReadPacket() {
      buffer.clear();
      ws.read(buffer);
      EXPECT_FALSE(ws.got_text()) << beast::buffers_to_string(buffer.data());
      const std::string bytes = beast::buffers_to_string(buffer.data());
      Packet packet;
      EXPECT_GE(bytes.size(), 16u);
      // EXPECT_GE records the failure but goes on, so this return keeps the copies below from
      // reading past a short message.
      if (bytes.size() < 16) return packet;
      std::memcpy(&packet.number, bytes.data(), 4);
      std::memcpy(&packet.captureMs, bytes.data() + 8, 8);
      packet.codec.assign(bytes.begin() + 16, bytes.end());
      return packet;
    }
    void Ack() {
      // The message type is a setting that stays on the stream, so it is set before each ack. The
      // server refuses the same three letters sent as binary.
      ws.text(true);
      ws.write(asio::buffer(std::string("ack")));
    }
  };

 protected:

  std::unique_ptr<Viewer> Connect(const std::string& target, const std::string& origin, std::uint16_t port = 0) {
    auto viewer = std::make_unique<Viewer>();
    beast::get_lowest_layer(viewer->ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port ? port : port_));
    viewer->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
    }));
    viewer->ws.handshake(port ? "127.0.0.1:" + std::to_string(port) : Host(), target, viewer->handshake);
    return viewer;
  }

  // A viewer of the server, or of whatever listens on `port` in its place.
  std::unique_ptr<Viewer> ConnectViewer(std::uint16_t port = 0) {
    const std::string host = port ? "127.0.0.1:" + std::to_string(port) : Host();
    auto viewer = Connect(std::string("/") + kToken + "/stream", "http://" + host, port);
    EXPECT_FALSE(viewer->handshake) << viewer->handshake.message();
    return viewer;
  }

  // Declared before the server that is given it, so it is destroyed after the server.
  FrameHub hub_;
  std::unique_ptr<ShareServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ShareServerTest, HttpRequestsNeedTheTokenAndGetOnlyThePagesOwnFiles) {
  StartServer();
  const std::string page = std::string("/") + kToken + "/";
  struct Case {
    std::string target;
    std::string host;
    http::status status;
  } cases[] = {
      {"/", "", http::status::forbidden},
      {"/index.html", "", http::status::forbidden},
      {"/0123456789abcdef0123456789abcdef01234568/", "", http::status::forbidden},  // last digit differs
      {std::string("/") + kToken + "0/", "", http::status::forbidden},               // longer
      {"/0123456789abcdef/", "", http::status::forbidden},                           // a prefix
      {page + "?x=1", "evil.example:80", http::status::forbidden},                    // rebound name
      {page, "", http::status::ok},
      {page + "viewer.js", "", http::status::ok},
      {page + "decoders/delta.js", "", http::status::ok},
      {page + "../../etc/passwd", "", http::status::not_found},
      {page + "missing.js", "", http::status::not_found},
      {std::string("/") + kToken, "", http::status::permanent_redirect},
      {page, "localhost:" + std::to_string(port_), http::status::ok},
      {page, "localhost", http::status::ok},
      {page, "[::1]:" + std::to_string(port_), http::status::ok},
      {page, "[::1]", http::status::ok},
      {page, "127.0.0.1:" + std::to_string(port_), http::status::ok},
      {page, "[::1]evil.example", http::status::forbidden},       // text after the brackets
      {page, "[::1]:80evil.example", http::status::forbidden},
      {page, "[127.0.0.1]", http::status::forbidden},               // brackets only around IPv6
      {page, "[evil.example]", http::status::forbidden},
      {page, "localhost.evil.example", http::status::forbidden},
      {page, "127.0.0.1.evil.example", http::status::forbidden},
      {page, "127.0.0.1:80:80", http::status::forbidden},
      {page, "127.0.0.1:", http::status::forbidden},
      {page, "127.0.0.1:99999", http::status::forbidden},
      {page, "127.0.0.1@evil.example", http::status::forbidden},
      {page, "[::1", http::status::forbidden},
  };
  for (const Case& item : cases) {
    const auto response = Get(item.target, item.host);
    EXPECT_EQ(response.result(), item.status) << item.target << " host " << item.host;
    if (item.status == http::status::forbidden) {
      EXPECT_EQ(response.body(), "forbidden\n");
    }
  }
  const auto page_ = Get(page);
  EXPECT_NE(page_.body().find("main.js"), std::string::npos);
  // The page compiles its WebAssembly decoder, and nothing else.
  EXPECT_NE(std::string(page_["Content-Security-Policy"]).find("script-src 'self' 'wasm-unsafe-eval';"),
            std::string::npos);
  if (FindViewerAsset("wasm/viewer_decoder.wasm")) {
    EXPECT_EQ(Get(page + "wasm/viewer_decoder.wasm")[http::field::content_type], "application/wasm");
  }
  EXPECT_EQ(page_[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(Get(page + "viewer.js")[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(Get(page, "", http::verb::post).result(), http::status::method_not_allowed);
}

// Browsers let any page open a WebSocket to any host and report the page in the Origin header, so
// the token alone does not show that the request comes from the server's own page. Both a foreign
// and an absent origin must be refused.
TEST_F(ShareServerTest, WebSocketsNeedTheTokenAndTheServersOwnOrigin) {
  StartServer();
  const std::string origin = "http://" + Host();
  struct Case {
    std::string target;
    std::string origin;
    bool accepted;
  } cases[] = {
      {"/stream", origin, false},
      {"/0123456789abcdef0123456789abcdef01234560/stream", origin, false},
      {std::string("/") + kToken + "/stream", "http://evil.example", false},
      {std::string("/") + kToken + "/stream", "", false},
      {std::string("/") + kToken + "/other", origin, false},
      {std::string("/") + kToken + "/stream", origin, true},
  };
  for (const Case& item : cases) {
    auto viewer = Connect(item.target, item.origin);
    EXPECT_EQ(!viewer->handshake, item.accepted) << item.target << " origin " << item.origin << ": "
                                                 << viewer->handshake.message();
    if (!item.accepted) {
      // This error means that the server answered the upgrade with an ordinary HTTP response, as
      // opposed to dropping the connection.
      EXPECT_EQ(viewer->handshake, websocket::error::upgrade_declined);
    }
  }
}

TEST_F(ShareServerTest, AViewerGetsTheWholePictureThenOnlyTheNewestFrameAfterEachAck) {
  StartServer();
  const auto first = NoiseFrame(kWidth, kHeight, 1);
  // Published before the viewer connects, so a picture is ready for it right after the hello.
  hub_.Publish(MakeFrame(1, first));
  auto viewer = ConnectViewer();
  const auto hello = nlohmann::json::parse(viewer->ReadText());
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["width"], kWidth);
  EXPECT_EQ(hello["height"], kHeight);
  EXPECT_EQ(hello["wholeFrame"], false);

  // This one decoder takes all three packets in the order they arrive, as a real viewer's would.
  auto decoder = Decoder::Create({kWidth, kHeight, RowOrder::kTopDown});
  ASSERT_TRUE(decoder);
  Packet packet = viewer->ReadPacket();
  EXPECT_EQ(packet.number, 1u);
  // Both times are wall clock milliseconds, so a minute of difference is allowed.
  EXPECT_NEAR(packet.captureMs, WallClockMs(), 60000);
  auto shown = decoder->Decode(packet.codec);
  ASSERT_TRUE(shown);
  // Level 4 keeps all but the lowest colour bit; every leader pixel is exact.
  std::size_t close = 0;
  // One step is one pixel of four bytes, and the fourth is not compared. The decoded colours have
  // their lowest bit set, so 100 comes back as 101 and 101 stays 101.
  for (std::size_t i = 0; i < first.size(); i += 4) {
    close += (first[i] | 1) == (*shown)[i] && (first[i + 1] | 1) == (*shown)[i + 1] && (first[i + 2] | 1) == (*shown)[i + 2];
  }
  // The frame has size / 4 pixels, so size / 8 is half of them: 1536 of 3072.
  EXPECT_GE(close, first.size() / 8);

  // No ack yet: frames 2 to 5 come and go; after the ack only the newest.
  for (long number = 2; number <= 5; ++number) hub_.Publish(MakeFrame(number, NoiseFrame(kWidth, kHeight, 7)));
  // Gives a server that did not wait for the ack time to send one of the frames in between; the
  // next packet would then not be number 5.
  std::this_thread::sleep_for(100ms);
  viewer->Ack();
  packet = viewer->ReadPacket();
  EXPECT_EQ(packet.number, 5u);
  ASSERT_TRUE(decoder->Decode(packet.codec));

  // The end: the last frame once more, so pair followers settle, then "end".
  hub_.End();
  // The hub has ended by the time this ack goes out, so it is answered with frame 5 once more
  // although nothing newer exists.
  viewer->Ack();
  packet = viewer->ReadPacket();
  EXPECT_EQ(packet.number, 5u);
  shown = decoder->Decode(packet.codec);
  ASSERT_TRUE(shown);
  // Frames 2 to 5 were all made from seed 7, so this is the last one's picture again.
  const auto last = NoiseFrame(kWidth, kHeight, 7);
  // Now every pixel has to match, not just half. ASSERT stops at the first wrong one instead of
  // reporting thousands.
  for (std::size_t i = 0; i < last.size(); i += 4) {
    ASSERT_EQ((*shown)[i], last[i] | 1) << i;
    ASSERT_EQ((*shown)[i + 1], last[i + 1] | 1) << i;
    ASSERT_EQ((*shown)[i + 2], last[i + 2] | 1) << i;
  }
  viewer->Ack();
  const auto end = nlohmann::json::parse(viewer->ReadText());
  EXPECT_EQ(end["type"], "end");
  // Five frames were published, though this viewer received packets for only the first and the
  // last.
  EXPECT_EQ(end["frames"], 5);
}

TEST_F(ShareServerTest, AViewerThatSendsAnythingButAnAckIsClosed) {
  StartServer();
  hub_.Publish(MakeFrame(1, NoiseFrame(kWidth, kHeight, 1)));
  struct Case {
    std::string message;
    bool binary;
    websocket::close_code code;
  } cases[] = {
      {"key a", false, websocket::close_code::policy_error},
      {"ack", true, websocket::close_code::policy_error},
      {std::string(100, 'a'), false, websocket::close_code::too_big},
  };
  for (const Case& item : cases) {
    // Each case ends with its connection closed, so each needs a new viewer. The hello and the
    // first packet are read first, so that the next thing to arrive is the answer to the bad
    // message.
    auto viewer = ConnectViewer();
    viewer->ReadText();
    viewer->ReadPacket();
    viewer->ws.binary(item.binary);
    viewer->ws.write(asio::buffer(item.message));
    beast::flat_buffer buffer;
    beast::error_code error;
    // Once the server's close message is in, read reports closed and reason() holds the code that
    // the server gave.
    viewer->ws.read(buffer, error);
    EXPECT_EQ(error, websocket::error::closed) << item.message.substr(0, 10) << ": " << error.message();
    EXPECT_EQ(viewer->ws.reason().code, item.code) << item.message.substr(0, 10);
  }
  // An ack when no packet is waiting for one breaks the protocol too.
  auto viewer = ConnectViewer();
  viewer->ReadText();
  viewer->ReadPacket();
  // The first ack answers the packet just read. No second frame was published, so nothing is sent
  // in return and the next ack has no packet to belong to.
  viewer->Ack();
  viewer->Ack();
  beast::flat_buffer buffer;
  beast::error_code error;
  viewer->ws.read(buffer, error);
  EXPECT_EQ(error, websocket::error::closed);
}

TEST_F(ShareServerTest, AStoppedShareTellsEveryViewerSoBeforeItGoes) {
  StartServer();
  hub_.Publish(MakeFrame(1, NoiseFrame(kWidth, kHeight, 1)));
  // One viewer owes an acknowledgement, the other waits for a frame.
  auto owing = ConnectViewer();
  auto waiting = ConnectViewer();
  for (auto* viewer : {owing.get(), waiting.get()}) {
    viewer->ReadText();
    viewer->ReadPacket();
  }
  waiting->Ack();
  std::this_thread::sleep_for(50ms);
  hub_.Stop();
  for (auto* viewer : {owing.get(), waiting.get()}) {
    beast::flat_buffer buffer;
    beast::error_code error;
    viewer->ws.read(buffer, error);
    EXPECT_EQ(error, websocket::error::closed) << error.message();
    EXPECT_EQ(viewer->ws.reason().code, websocket::close_code::going_away);
    EXPECT_EQ(std::string(viewer->ws.reason().reason.c_str()), "the share was stopped");
  }
  test::WaitUntil([&] { return server_->Viewers() == 0; });
  EXPECT_EQ(server_->Viewers(), 0);
}

TEST_F(ShareServerTest, TheViewerPastTheLimitIsTurnedAwayWithAReason) {
  StartServer(2);
  hub_.Publish(MakeFrame(1, NoiseFrame(kWidth, kHeight, 1)));
  auto one = ConnectViewer();
  auto two = ConnectViewer();
  one->ReadText();
  two->ReadText();
  auto three = ConnectViewer();
  beast::flat_buffer buffer;
  beast::error_code error;
  three->ws.read(buffer, error);
  EXPECT_EQ(error, websocket::error::closed);
  EXPECT_EQ(three->ws.reason().code, websocket::close_code::try_again_later);
  EXPECT_NE(std::string(three->ws.reason().reason.c_str()).find("viewer limit reached (2 viewers)"), std::string::npos);

  // A place that frees up can be taken again.
  one->ws.close(websocket::close_code::normal);
  test::WaitUntil([&] { return server_->Viewers() <= 1; });
  auto four = ConnectViewer();
  EXPECT_EQ(nlohmann::json::parse(four->ReadText())["type"], "hello");
}

TEST_F(ShareServerTest, IdleAndOversizedConnectionsAreClosed) {
  StartServer(16, kWidth, kHeight, 600ms);
  hub_.Publish(MakeFrame(1, NoiseFrame(kWidth, kHeight, 1)));
  // Reads whatever comes until the server closes (true), or gives up at the
  // limit (false); the stream's context runs only here.
  const auto closedWithin = [](asio::io_context& context, auto& stream, std::chrono::milliseconds limit) {
    bool closed = false;
    std::vector<char> bytes(1 << 16);
    std::function<void(beast::error_code, std::size_t)> onRead = [&](beast::error_code error, std::size_t) {
      if (error) {
        closed = true;
        return;
      }
      stream.async_read_some(asio::buffer(bytes), onRead);
    };
    stream.async_read_some(asio::buffer(bytes), onRead);
    context.run_for(limit);
    return closed;
  };

  // A request that never ends, and a connection that never sends one.
  {
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    stream.write_some(asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x")));
    EXPECT_TRUE(closedWithin(context, stream, 5s)) << "a request that never ends is still read";
  }
  {
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    EXPECT_TRUE(closedWithin(context, stream, 5s)) << "a silent connection is kept";
  }
  // A header past the limit is answered 413, whatever its path.
  {
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::empty_body> request(http::verb::get, std::string("/") + kToken + "/", 11);
    request.set(http::field::host, Host());
    request.set("X-Filler", std::string(10000, 'x'));
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result(), http::status::payload_too_large);
  }
  // A viewer that reads nothing answers no ping: it is let go.
  auto viewer = ConnectViewer();
  viewer->ReadText();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(closedWithin(viewer->context, beast::get_lowest_layer(viewer->ws), 5s)) << "the idle viewer is still served";
  test::WaitUntil([&] { return server_->Viewers() == 0; });
  EXPECT_EQ(server_->Viewers(), 0);
}

TEST_F(ShareServerTest, AStalledViewerSlowsNoOtherAndHoldsNoFrames) {
  constexpr int kBigWidth = 640, kBigHeight = 360;
  StartServer(16, kBigWidth, kBigHeight);
  hub_.Publish(MakeFrame(1, NoiseFrame(kBigWidth, kBigHeight, 1)));
  auto stalled = ConnectViewer();
  stalled->ReadText();  // and never reads again

  std::atomic<long> busyFrames{0};
  std::atomic<bool> busyDone{false};
  std::thread busy([&] {
    auto viewer = ConnectViewer();
    viewer->ReadText();
    for (;;) {
      viewer->buffer.clear();
      beast::error_code error;
      viewer->ws.read(viewer->buffer, error);
      if (error || viewer->ws.got_text()) break;  // the end message
      ++busyFrames;
      viewer->Ack();
    }
    busyDone = true;
  });

  // Noise at 20 fps for 3 s: every packet is about as large as the frame.
  const long before = ResidentKiB();
  long peak = before;
  int peakFrames = 0;
  constexpr long kFrames = 60;
  const auto start = std::chrono::steady_clock::now();
  for (long number = 2; number <= kFrames + 1; ++number) {
    std::this_thread::sleep_until(start + (number - 1) * 50ms);
    hub_.Publish(MakeFrame(number, NoiseFrame(kBigWidth, kBigHeight, std::uint32_t(number))));
    peak = std::max(peak, ResidentKiB());
    peakFrames = std::max(peakFrames, gFramesAlive.load());
  }
  hub_.End();
  test::WaitUntil([&] { return bool(busyDone); });
  stalled.reset();  // its socket closes; the server drops it
  busy.join();

  // The busy viewer kept up with a good part of the frames, as if alone;
  // the stalled one cost no queue of frames (each is 0.9 MB): at most the
  // newest and one that each viewer is encoding stay alive.
  EXPECT_GE(busyFrames.load(), kFrames / 3) << "busy viewer got " << busyFrames.load() << " of " << kFrames;
  EXPECT_LE(peakFrames, 3);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (The sanitizers' allocators hold freed memory back, so only without them.)
  EXPECT_LT(peak - before, 24 * 1024) << "resident memory grew from " << before << " to " << peak << " KiB";
#endif
}

// Every byte a connection gets for `request` until the server closes it (or
// 5 s pass).
std::string Exchange(std::uint16_t port, const std::string& request) {
  asio::io_context context;
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const timeval wait{5, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  asio::write(socket, asio::buffer(request));
  std::string got;
  char bytes[4096];
  for (;;) {
    const ssize_t n = ::read(socket.native_handle(), bytes, sizeof bytes);
    if (n <= 0) break;
    got.append(bytes, std::size_t(n));
  }
  return got;
}

TEST_F(ShareServerTest, HeadResponsesOfAnyStatusHaveNoBody) {
  StartServer();
  const std::string page = std::string("/") + kToken + "/";
  struct Case {
    std::string target;
    std::string host;
    std::string status;
  } cases[] = {
      {page, Host(), "200"},
      {page + "missing.js", Host(), "404"},
      {"/", Host(), "403"},
      {page, "evil.example", "403"},
      {std::string("/") + kToken, Host(), "308"},
  };
  for (const Case& item : cases) {
    const std::string got =
        Exchange(port_, "HEAD " + item.target + " HTTP/1.1\r\nHost: " + item.host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + item.status) << item.target;
    const std::size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    EXPECT_EQ(end + 4, got.size()) << item.target << ": a body follows the headers: " << got.substr(end + 4);
  }
  // On a kept-alive connection the response after a HEAD starts where the
  // HEAD response's headers end.
  const std::string got = Exchange(port_, "HEAD " + page + "missing.js HTTP/1.1\r\nHost: " + Host() +
                                              "\r\n\r\nGET " + page + " HTTP/1.1\r\nHost: " + Host() +
                                              "\r\nConnection: close\r\n\r\n");
  const std::size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << got;
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 404");
  EXPECT_EQ(got.substr(end + 4, 12), "HTTP/1.1 200") << got.substr(end + 4, 40);
}

TEST_F(ShareServerTest, AViewerThatAnswersPingsButAcknowledgesNothingIsClosed) {
  constexpr auto kIdle = 600ms;
  StartServer(16, kWidth, kHeight, kIdle);
  hub_.Publish(MakeFrame(1, NoiseFrame(kWidth, kHeight, 1)));
  auto viewer = ConnectViewer();
  viewer->ReadText();
  viewer->ReadPacket();
  // Reading answers every ping the server sends; no ack ever goes back.
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  std::chrono::steady_clock::duration closedAfter{};
  std::function<void()> readNext = [&] {
    viewer->ws.async_read(viewer->buffer, [&](beast::error_code error, std::size_t) {
      if (error) {
        closed = true;
        closedAfter = std::chrono::steady_clock::now() - start;
        return;
      }
      viewer->buffer.clear();
      readNext();
    });
  };
  readNext();
  viewer->context.run_for(8s);
  ASSERT_TRUE(closed) << "a viewer that never acknowledges is still served after 8 s";
  // Within the idle timeout and one ping interval (half of it), with room
  // for a busy machine.
  EXPECT_LT(closedAfter, kIdle * 3 / 2 + 2s);
  test::WaitUntil([&] { return server_->Viewers() == 0; });
  EXPECT_EQ(server_->Viewers(), 0);
}

// True when the server closed `socket` within `wait` (EOF or reset), false
// when it is still open.
bool ClosedByServer(tcp::socket& socket, std::chrono::milliseconds wait) {
  const timeval limit{long(wait.count() / 1000), long(wait.count() % 1000) * 1000};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  const ssize_t n = ::read(socket.native_handle(), &byte, 1);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

tcp::socket OpenFrom(asio::io_context& context, const char* from, std::uint16_t port) {
  tcp::socket socket(context);
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

TEST_F(ShareServerTest, ConnectionsWithoutTheTokenGiveWayOldestFirstAndAViewerGetsIn) {
  StartServer(16, kWidth, kHeight, 20s, 10, [](ShareSettings& settings) {
    settings.maxPending = 6;
    settings.maxPendingPerAddress = 4;
  });
  hub_.Publish(MakeFrame(1, NoiseFrame(kWidth, kHeight, 1)));
  const auto settle = [&](std::size_t count) {
    test::WaitUntil([&] { return server_->Pending() == count; });
    return server_->Pending();
  };
  asio::io_context context;
  std::vector<tcp::socket> first;
  for (int i = 0; i < 10; ++i) {
    first.push_back(OpenFrom(context, "127.0.0.1", port_));
    settle(std::min<std::size_t>(i + 1, 4));  // in order, so that "oldest" is well defined
  }
  EXPECT_EQ(settle(4), 4u) << "one address holds more than its places";
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ClosedByServer(first[std::size_t(i)], i < 6 ? 3000ms : 100ms), i < 6) << "connection " << i;
  }
  // Three more from a second address fill the places; one from a third
  // takes the oldest place of the address with the most.
  std::vector<tcp::socket> second;
  for (int i = 0; i < 3; ++i) second.push_back(OpenFrom(context, "127.0.0.2", port_));
  EXPECT_EQ(settle(6), 6u);
  tcp::socket third = OpenFrom(context, "127.0.0.3", port_);
  EXPECT_TRUE(ClosedByServer(first[6], 3000ms)) << "the oldest of the heaviest address kept its place";
  EXPECT_FALSE(ClosedByServer(second[0], 100ms));
  EXPECT_FALSE(ClosedByServer(third, 100ms));

  // More strangers come right before a viewer: the viewer, whose request
  // follows its connection at once, gets in and gets pictures, and holds no
  // pending place once it presented the token.
  for (int i = 0; i < 10; ++i) first.push_back(OpenFrom(context, "127.0.0.1", port_));
  auto viewer = ConnectViewer();
  EXPECT_EQ(nlohmann::json::parse(viewer->ReadText())["type"], "hello");
  EXPECT_EQ(viewer->ReadPacket().number, 1u);
  EXPECT_LE(server_->Pending(), 6u);
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(ShareServerTest, OutOfDescriptorsTheServerShedsAConnectionInsteadOfSpinning) {
#ifdef DESKCODEC_VPTR_CHECKED
  GTEST_SKIP() << "UBSan's vptr check needs free descriptors for itself: out of them it reports objects as invalid";
#endif
  StartServer(16, kWidth, kHeight, 20s, 10, [](ShareSettings& settings) { settings.maxPending = 100000; });
  hub_.Publish(MakeFrame(1, NoiseFrame(kWidth, kHeight, 1)));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = OpenDescriptors() + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  // A client socket made while there is room; then no descriptor is left
  // for the server to accept its connection with.
  asio::io_context context;
  tcp::socket waiting(context);
  waiting.open(tcp::v4());
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int fillError = errno;
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  waiting.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  const bool shed = ClosedByServer(waiting, 3000ms);
  std::this_thread::sleep_until(wallBefore + 1s);
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  for (const int fd : fillers) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(fillError, EMFILE);
  EXPECT_TRUE(shed) << "the connection waiting for a descriptor is neither served nor closed";
  // A loop that retries accept at once keeps a core busy all the time.
  EXPECT_LT(cpu, 0.5 * wall) << "the server used " << cpu << " s of CPU in " << wall << " s out of descriptors";

  auto viewer = ConnectViewer();
  EXPECT_EQ(nlohmann::json::parse(viewer->ReadText())["type"], "hello");
  EXPECT_EQ(viewer->ReadPacket().number, 1u);
}

// A link between a viewer and the server: every chunk arrives `oneWay`
// after it was sent (each way), and towards the viewer at most
// `bytesPerSecond` pass (0: no limit); what the link cannot pass yet waits
// in it, as in a router's queue. One connection.
class DelayProxy {
 public:
  DelayProxy(std::uint16_t target, std::chrono::milliseconds oneWay, double bytesPerSecond)
      : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        viewer_(context_),
        server_(context_),
        oneWay_(oneWay) {
    acceptor_.async_accept(viewer_, [this, target, bytesPerSecond](beast::error_code error) {
      if (error) return;
      server_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target), error);
      if (error) return;
      const tcp::no_delay noDelay(true);
      viewer_.set_option(noDelay, error);
      server_.set_option(noDelay, error);
      up_ = std::make_unique<Direction>(context_, viewer_, server_, oneWay_, 0);
      down_ = std::make_unique<Direction>(context_, server_, viewer_, oneWay_, bytesPerSecond);
      up_->Read();
      down_->Read();
    });
    thread_ = std::thread([this] { context_.run(); });
  }
  ~DelayProxy() {
    context_.stop();
    thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    std::vector<char> bytes;
    Clock::time_point due;
  };
  struct Direction {
    Direction(asio::io_context& context, tcp::socket& from, tcp::socket& to, std::chrono::milliseconds oneWay,
              double rate)
        : from(from), to(to), timer(context), oneWay(oneWay), rate(rate) {}
    void Read() {
      incoming.resize(64 * 1024);
      from.async_read_some(asio::buffer(incoming), [this](beast::error_code error, std::size_t n) {
        if (error) {
          beast::error_code ignored;
          to.shutdown(tcp::socket::shutdown_send, ignored);
          return;
        }
        const auto now = Clock::now();
        Clock::time_point sent = now;
        if (rate > 0) {
          linkFree = std::max(linkFree, now) + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(double(n) / rate));
          sent = linkFree;
        }
        queue.push_back({std::vector<char>(incoming.begin(), incoming.begin() + std::ptrdiff_t(n)), sent + oneWay});
        if (!writing) Write();
        Read();
      });
    }
    void Write() {
      if (queue.empty()) {
        writing = false;
        return;
      }
      writing = true;
      timer.expires_at(queue.front().due);
      timer.async_wait([this](beast::error_code error) {
        if (error) return;
        asio::async_write(to, asio::buffer(queue.front().bytes), [this](beast::error_code error, std::size_t) {
          if (error) return;
          queue.pop_front();
          Write();
        });
      });
    }
    tcp::socket& from;
    tcp::socket& to;
    asio::steady_timer timer;
    std::chrono::milliseconds oneWay;
    double rate;
    Clock::time_point linkFree{};
    std::vector<char> incoming;
    std::deque<Chunk> queue;
    bool writing = false;
  };

  asio::io_context context_;
  tcp::acceptor acceptor_;
  tcp::socket viewer_;
  tcp::socket server_;
  std::chrono::milliseconds oneWay_;
  std::unique_ptr<Direction> up_;
  std::unique_ptr<Direction> down_;
  std::thread thread_;
};

struct LinkRun {
  long published = 0;
  std::vector<long> numbers;        // of the packets the viewer got, in order
  std::vector<double> latenciesMs;  // capture to arrival, per packet
};

// Publishes `frames` frames at `fps` while a viewer behind `proxy` acks
// every packet as soon as it arrives.
LinkRun RunOverLink(FrameHub& hub, DelayProxy& proxy, int width, int height, double fps, long frames,
                    const std::function<std::unique_ptr<ShareServerTest::Viewer>(std::uint16_t)>& connect) {
  LinkRun run;
  auto viewer = connect(proxy.Port());
  viewer->ReadText();
  std::thread reader([&] {
    for (;;) {
      viewer->buffer.clear();
      beast::error_code error;
      viewer->ws.read(viewer->buffer, error);
      if (error || viewer->ws.got_text()) break;  // the end message
      std::uint32_t number;
      double captureMs;
      std::memcpy(&number, static_cast<const char*>(viewer->buffer.data().data()), 4);
      std::memcpy(&captureMs, static_cast<const char*>(viewer->buffer.data().data()) + 8, 8);
      // (The last frame comes once more after the end; it was not waited for.)
      if (run.numbers.empty() || run.numbers.back() != number) {
        run.numbers.push_back(number);
        run.latenciesMs.push_back(WallClockMs() - captureMs);
      }
      viewer->ws.text(true);
      viewer->ws.write(asio::buffer(std::string("ack")));
    }
  });
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1 / fps));
  const auto start = std::chrono::steady_clock::now();
  for (long number = 1; number <= frames; ++number) {
    std::this_thread::sleep_until(start + period * (number - 1));
    hub.Publish(MakeFrame(number, NoiseFrame(width, height, std::uint32_t(number))));
  }
  run.published = frames;
  hub.End();
  reader.join();
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST_F(ShareServerTest, AcrossALongRoundTripTheViewerKeepsTheFrameRate) {
  // 50 ms round trip, 30 fps: one packet at a time would give at most one
  // frame in two.
  StartServer(16, kWidth, kHeight, 20s, 30);
  DelayProxy proxy(port_, 25ms, 0);
  const LinkRun run = RunOverLink(hub_, proxy, kWidth, kHeight, 30, 90, [this](std::uint16_t port) { return ConnectViewer(port); });
  ASSERT_FALSE(run.numbers.empty());
  EXPECT_TRUE(std::is_sorted(run.numbers.begin(), run.numbers.end()));
  EXPECT_GE(run.numbers.size(), std::size_t(run.published * 8 / 10))
      << "got " << run.numbers.size() << " of " << run.published << " frames";
  // One way, an encode and a frame's wait, with room for a busy machine.
  EXPECT_LT(Median(run.latenciesMs), 25 + 2 * 33 + 60) << "median latency";
}

TEST_F(ShareServerTest, BehindASlowLinkFramesAreDroppedAndLatencyDoesNotGrow) {
  // Noise of 320x240 is about 200 KB a frame: 30 fps of it would be 6 MB/s
  // into a link of 1 MB/s.
  constexpr int kBigWidth = 320, kBigHeight = 240;
  StartServer(16, kBigWidth, kBigHeight, 20s, 30);
  DelayProxy proxy(port_, 25ms, 1e6);
  const LinkRun run =
      RunOverLink(hub_, proxy, kBigWidth, kBigHeight, 30, 120, [this](std::uint16_t port) { return ConnectViewer(port); });
  ASSERT_GE(run.numbers.size(), 6u);
  EXPECT_LT(run.numbers.size(), std::size_t(run.published / 2)) << "the link cannot carry this many";
  // The link drops nothing, so a queue would show as latency growing with
  // every frame; instead the last packets come as fast as the first ones.
  const std::size_t third = run.latenciesMs.size() / 3;
  const std::vector<double> early(run.latenciesMs.begin() + 1, run.latenciesMs.begin() + std::ptrdiff_t(third) + 1);
  const std::vector<double> late(run.latenciesMs.end() - std::ptrdiff_t(third), run.latenciesMs.end());
  EXPECT_LT(Median(late), 1000) << "latency grew to " << Median(late) << " ms";
  EXPECT_LT(Median(late), Median(early) + 300) << "early " << Median(early) << " ms, late " << Median(late) << " ms";
}

TEST_F(ShareServerTest, WithTlsPagesAndStreamGoOverTlsOnlyToATrustingClient) {
  auto identity = TlsIdentity::SelfSigned({"localhost", "127.0.0.1"});
  EXPECT_EQ(identity->Fingerprint().size(), 32u * 3 - 1);  // AB:CD:... of 32 bytes
  EXPECT_EQ(identity->PublicKeyHash().size(), 44u);         // base64 of 32 bytes
  EXPECT_EQ(identity->CertificatePem().find("PRIVATE"), std::string::npos);
  StartServer(16, kWidth, kHeight, 20s, 10, [&](ShareSettings& settings) { settings.tls = identity; });
  hub_.Publish(MakeFrame(1, NoiseFrame(kWidth, kHeight, 1)));
  const std::string page = std::string("/") + kToken + "/";

  asio::ssl::context trusting(asio::ssl::context::tls_client);
  trusting.add_certificate_authority(asio::buffer(identity->CertificatePem()));
  trusting.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::context other(asio::ssl::context::tls_client);
  other.set_verify_mode(asio::ssl::verify_peer);
  other.set_default_verify_paths();

  using Tls = beast::ssl_stream<beast::tcp_stream>;
  asio::io_context context;
  const auto open = [&](asio::ssl::context& client, beast::error_code& error) {
    auto stream = std::make_unique<Tls>(context, client);
    beast::get_lowest_layer(*stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    stream->handshake(asio::ssl::stream_base::client, error);
    return stream;
  };
  {
    beast::error_code error;
    auto stream = open(trusting, error);
    ASSERT_FALSE(error) << error.message();
    http::request<http::string_body> request(http::verb::get, page, 11);
    request.set(http::field::host, Host());
    http::write(*stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(*stream, buffer, response);
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_NE(response.body().find("main.js"), std::string::npos);
  }
  {
    beast::error_code error;
    open(other, error);
    EXPECT_TRUE(error) << "a client that does not trust the certificate finished the handshake";
  }
  // The stream over TLS, from the page's own https:// origin only.
  for (const std::string scheme : {"https://", "http://"}) {
    beast::error_code error;
    auto stream = open(trusting, error);
    ASSERT_FALSE(error) << error.message();
    websocket::stream<Tls> ws(std::move(*stream));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      request.set(http::field::origin, scheme + Host());
    }));
    ws.handshake(Host(), page + "stream", error);
    if (scheme == "http://") {
      EXPECT_EQ(error, websocket::error::upgrade_declined) << "an http:// origin on a TLS server";
      continue;
    }
    ASSERT_FALSE(error) << error.message();
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(nlohmann::json::parse(beast::buffers_to_string(buffer.data()))["type"], "hello");
    buffer.clear();
    ws.read(buffer);
    EXPECT_FALSE(ws.got_text());
    auto decoder = Decoder::Create({kWidth, kHeight, RowOrder::kTopDown});
    const std::string bytes = beast::buffers_to_string(buffer.data());
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_TRUE(decoder->Decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 16, bytes.size() - 16)));
  }
  // Plain HTTP to the TLS port gets no HTTP answer, and nothing of the page.
  const std::string plain = Exchange(port_, "GET " + page + " HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  EXPECT_EQ(plain.find("HTTP/"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("main.js"), std::string::npos);
}

TEST(TlsIdentity, ReadsACertificateAndItsKeyFromPemFilesAndSaysWhatIsWrong) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / ("deskcodec_tls_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string(),
                    otherKey = (folder / "other.pem").string();
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=test "
                           "-days 1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1 && "
                           "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + otherKey +
                           " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    fs::remove_all(folder);
    GTEST_SKIP() << "the openssl program is not installed, so there are no PEM files to read";
  }
  const auto identity = TlsIdentity::FromFiles(cert, key);
  EXPECT_EQ(identity->Fingerprint().size(), 95u);
  struct Case {
    std::string cert, key, message;
  } cases[] = {
      {(folder / "missing.pem").string(), key, "--tls-cert"},
      {key, key, "--tls-cert"},  // a key where the certificate should be
      {cert, (folder / "missing.pem").string(), "--tls-key"},
      {cert, otherKey, "is not the key of the certificate"},
  };
  for (const Case& item : cases) {
    try {
      TlsIdentity::FromFiles(item.cert, item.key);
      ADD_FAILURE() << item.cert << " and " << item.key << " were taken";
    } catch (const MediaError& error) {
      EXPECT_NE(std::string(error.what()).find(item.message), std::string::npos) << error.what();
    }
  }
  fs::remove_all(folder);
}

TEST(FlowWindow, OpensToTheRoundTripAndClosesToWhatTheLinkDelivers) {
  using Clock = FlowWindow::Clock;
  const Clock::time_point t0 = Clock::time_point{} + 10s;
  struct Case {
    double fps;
    std::chrono::milliseconds roundTrip;
    std::size_t bytes;  // per packet
    int packets;        // allowed in flight after one sample
    int sendable;       // packets of `bytes` the byte bound then lets out
  } cases[] = {
      {30, 2ms, 10000, 1, 1},      // loopback: one at a time, as fast as frames come
      {30, 50ms, 10000, 2, 2},     // 50 ms at 30 fps: two in flight
      {60, 120ms, 10000, 8, 2},    // the byte bound: twice what one round trip delivered
      {30, 550ms, 50000, 16, 2},   // a slow link: packets are capped, bytes bind
  };
  for (const Case& item : cases) {
    FlowWindow window(item.fps);
    EXPECT_FALSE(window.Acknowledged(t0)) << "nothing in flight";
    ASSERT_TRUE(window.MaySend());
    window.Sent(item.bytes, t0);
    EXPECT_FALSE(window.MaySend()) << "before any sample, one packet at a time";
    ASSERT_TRUE(window.Acknowledged(t0 + item.roundTrip));
    EXPECT_EQ(window.PacketLimit(), item.packets) << item.roundTrip.count() << " ms";
    int sent = 0;
    while (window.MaySend() && sent < 100) {
      window.Sent(item.bytes, t0 + item.roundTrip);
      ++sent;
    }
    EXPECT_EQ(sent, item.sendable) << item.roundTrip.count() << " ms";
    EXPECT_EQ(window.InFlight(), sent);
  }
  // A queue that builds on the link lengthens round trips but not the
  // shortest one, so the window does not widen with it.
  FlowWindow window(30);
  Clock::time_point at = t0;
  for (int i = 0; i < 10; ++i) {
    window.Sent(1000, at);
    at += 50ms + i * 20ms;
    window.Acknowledged(at);
  }
  EXPECT_EQ(window.PacketLimit(), 2);
  EXPECT_NEAR(window.ShortestRoundTripMs(), 50, 0.5);
}

TEST(PendingConnections, TheOldestGiveWayOfTheirAddressOrOfTheBusiestOne) {
  PendingConnections pending(PendingLimits{4, 3});
  std::vector<std::string> evicted;
  const auto admit = [&](const std::string& name, const std::string& address) {
    return pending.Admit(address, [&evicted, name] { evicted.push_back(name); });
  };
  auto a1 = admit("a1", "A"), a2 = admit("a2", "A"), a3 = admit("a3", "A");
  auto a4 = admit("a4", "A");  // past the address's three
  EXPECT_EQ(evicted, std::vector<std::string>{"a1"});
  auto b1 = admit("b1", "B");
  EXPECT_EQ(pending.Count(), 4u);
  EXPECT_TRUE(pending.Full());
  auto c1 = admit("c1", "C");  // past the four in all: A has the most
  EXPECT_EQ(evicted, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(pending.CountFrom("A"), 2u);
  a3.Release();  // presented the token
  a1.Release();  // evicted already: counts nothing twice
  EXPECT_EQ(pending.Count(), 3u);
  { auto gone = std::move(b1); }
  EXPECT_EQ(pending.CountFrom("B"), 0u);
  EXPECT_EQ(pending.Count(), 2u);

  struct Limits {
    std::uint64_t descriptors;
    std::size_t total;
    std::size_t perAddress;
  } limits[] = {{1024, 896, 672}, {20000, 16384, 12288}, {100, 16, 12}};
  for (const Limits& item : limits) {
    const PendingLimits got = DefaultPendingLimits(item.descriptors, 16);
    EXPECT_EQ(got.total, item.total) << item.descriptors;
    EXPECT_EQ(got.perAddress, item.perAddress) << item.descriptors;
  }
}

// An IPv6 address loses its brackets, and a name such as localhost is passed on as text. The
// refused ports include 65536, one past the largest, and "80x", where a number is followed by
// something else.
TEST(ShareListen, TakesAnAddressAndAPortAndNothingElse) {
  struct Case {
    std::string text;
    std::string address;
    int port;  // -1: refused
  } cases[] = {
      {"127.0.0.1:8540", "127.0.0.1", 8540}, {"[::1]:0", "::1", 0},    {"0.0.0.0:65535", "0.0.0.0", 65535},
      {"localhost:80", "localhost", 80},     {"127.0.0.1", "", -1},     {":8540", "", -1},
      {"127.0.0.1:", "", -1},                {"127.0.0.1:65536", "", -1}, {"127.0.0.1:80x", "", -1},
      {"[::1:80", "", -1},                   {"127.0.0.1:-1", "", -1},
  };
  for (const Case& item : cases) {
    if (item.port < 0) {
      EXPECT_THROW(ParseListenAddress(item.text), ToolError) << item.text;
      continue;
    }
    const ListenAddress listen = ParseListenAddress(item.text);
    EXPECT_EQ(listen.address, item.address) << item.text;
    EXPECT_EQ(listen.port, item.port) << item.text;
  }
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.2"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("192.0.2.1"));
}

TEST(ShareToken, IsLongRandomHexAndComparesOnlyEqualTokens) {
  const std::string a = MakeAccessToken(), b = MakeAccessToken();
  EXPECT_EQ(a.size(), 40u);  // 160 bits
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(SameToken(a, a));
  EXPECT_FALSE(SameToken(b, a));
  // One digit short and one digit long: a shared beginning must not be enough in either direction.
  EXPECT_FALSE(SameToken(a.substr(0, 39), a));
  EXPECT_FALSE(SameToken(a + "0", a));
  std::string last = a;
  // Picks a digit sure to differ from the present one: a final 0 becomes 1, anything else becomes
  // 0. The two tokens then have the same length and differ only at the very end.
  last.back() = last.back() == '0' ? '1' : '0';
  EXPECT_FALSE(SameToken(last, a));
}

}  // namespace
}  // namespace deskcodec::tool

#endif  // DESKCODEC_NO_TOOL
