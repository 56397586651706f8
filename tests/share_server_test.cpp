// The share server in process, reached over loopback with Beast clients: who
// gets in (token, host, origin, viewer limit), what a viewer can send, the
// packets it receives and their decoding, the end of the input, idle and
// oversized connections, and a stalled viewer beside a busy one.
#include <gtest/gtest.h>

#ifndef DESKCODEC_NO_TOOL

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/share_command.h"
#include "cli/tool_error.h"
#include "deskcodec/deskcodec.h"
#include "share/share_assets.h"
#include "share/share_frame_hub.h"
#include "share/share_server.h"
#include "share/share_token.h"

namespace deskcodec::tool {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef01234567";

std::vector<std::uint8_t> NoiseFrame(int width, int height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> frame(std::size_t(width) * std::size_t(height) * 4);
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  return frame;
}

// Frames alive anywhere: the hub's, and those viewers are encoding.
std::atomic<int> gFramesAlive{0};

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

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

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
                   std::chrono::milliseconds timeout = 20s) {
    ShareSettings settings;
    settings.port = 0;
    settings.token = kToken;
    settings.maxViewers = maxViewers;
    settings.idleTimeout = timeout;
    settings.requestTimeout = timeout;
    server_ = std::make_unique<ShareServer>(settings, ShareStream{width, height, 10, "test"}, hub_, nullptr);
    server_->Start(2);
    port_ = server_->Port();
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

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

  // A viewer's connection; `handshake` is the upgrade's outcome.
  struct Viewer {
    asio::io_context context;
    websocket::stream<beast::tcp_stream> ws{context};
    beast::error_code handshake;
    beast::flat_buffer buffer;

    std::string ReadText() {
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
      if (bytes.size() < 16) return packet;
      std::memcpy(&packet.number, bytes.data(), 4);
      std::memcpy(&packet.captureMs, bytes.data() + 8, 8);
      packet.codec.assign(bytes.begin() + 16, bytes.end());
      return packet;
    }
    void Ack() {
      ws.text(true);
      ws.write(asio::buffer(std::string("ack")));
    }
  };

  std::unique_ptr<Viewer> Connect(const std::string& target, const std::string& origin) {
    auto viewer = std::make_unique<Viewer>();
    beast::get_lowest_layer(viewer->ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    viewer->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
    }));
    viewer->ws.handshake(Host(), target, viewer->handshake);
    return viewer;
  }

  std::unique_ptr<Viewer> ConnectViewer() {
    auto viewer = Connect(std::string("/") + kToken + "/stream", "http://" + Host());
    EXPECT_FALSE(viewer->handshake) << viewer->handshake.message();
    return viewer;
  }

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
      EXPECT_EQ(viewer->handshake, websocket::error::upgrade_declined);
    }
  }
}

TEST_F(ShareServerTest, AViewerGetsTheWholePictureThenOnlyTheNewestFrameAfterEachAck) {
  StartServer();
  const auto first = NoiseFrame(kWidth, kHeight, 1);
  hub_.Publish(MakeFrame(1, first));
  auto viewer = ConnectViewer();
  const auto hello = nlohmann::json::parse(viewer->ReadText());
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["width"], kWidth);
  EXPECT_EQ(hello["height"], kHeight);
  EXPECT_EQ(hello["wholeFrame"], false);

  auto decoder = Decoder::Create({kWidth, kHeight, RowOrder::kTopDown});
  ASSERT_TRUE(decoder);
  Packet packet = viewer->ReadPacket();
  EXPECT_EQ(packet.number, 1u);
  EXPECT_NEAR(packet.captureMs, WallClockMs(), 60000);
  auto shown = decoder->Decode(packet.codec);
  ASSERT_TRUE(shown);
  // Level 4 keeps all but the lowest colour bit; every leader pixel is exact.
  std::size_t close = 0;
  for (std::size_t i = 0; i < first.size(); i += 4) {
    close += (first[i] | 1) == (*shown)[i] && (first[i + 1] | 1) == (*shown)[i + 1] && (first[i + 2] | 1) == (*shown)[i + 2];
  }
  EXPECT_GE(close, first.size() / 8);

  // No ack yet: frames 2 to 5 come and go; after the ack only the newest.
  for (long number = 2; number <= 5; ++number) hub_.Publish(MakeFrame(number, NoiseFrame(kWidth, kHeight, 7)));
  std::this_thread::sleep_for(100ms);
  viewer->Ack();
  packet = viewer->ReadPacket();
  EXPECT_EQ(packet.number, 5u);
  ASSERT_TRUE(decoder->Decode(packet.codec));

  // The end: the last frame once more, so pair followers settle, then "end".
  hub_.End();
  viewer->Ack();
  packet = viewer->ReadPacket();
  EXPECT_EQ(packet.number, 5u);
  shown = decoder->Decode(packet.codec);
  ASSERT_TRUE(shown);
  const auto last = NoiseFrame(kWidth, kHeight, 7);
  for (std::size_t i = 0; i < last.size(); i += 4) {
    ASSERT_EQ((*shown)[i], last[i] | 1) << i;
    ASSERT_EQ((*shown)[i + 1], last[i + 1] | 1) << i;
    ASSERT_EQ((*shown)[i + 2], last[i + 2] | 1) << i;
  }
  viewer->Ack();
  const auto end = nlohmann::json::parse(viewer->ReadText());
  EXPECT_EQ(end["type"], "end");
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
    auto viewer = ConnectViewer();
    viewer->ReadText();
    viewer->ReadPacket();
    viewer->ws.binary(item.binary);
    viewer->ws.write(asio::buffer(item.message));
    beast::flat_buffer buffer;
    beast::error_code error;
    viewer->ws.read(buffer, error);
    EXPECT_EQ(error, websocket::error::closed) << item.message.substr(0, 10) << ": " << error.message();
    EXPECT_EQ(viewer->ws.reason().code, item.code) << item.message.substr(0, 10);
  }
  // An ack when no packet is waiting for one breaks the protocol too.
  auto viewer = ConnectViewer();
  viewer->ReadText();
  viewer->ReadPacket();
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
  for (int wait = 0; wait < 200 && server_->Viewers() > 0; ++wait) std::this_thread::sleep_for(10ms);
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
  for (int wait = 0; wait < 200 && server_->Viewers() > 1; ++wait) std::this_thread::sleep_for(10ms);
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
  for (int wait = 0; wait < 200 && server_->Viewers() > 0; ++wait) std::this_thread::sleep_for(10ms);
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
  for (int wait = 0; wait < 500 && !busyDone; ++wait) std::this_thread::sleep_for(10ms);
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
  EXPECT_FALSE(SameToken(a.substr(0, 39), a));
  EXPECT_FALSE(SameToken(a + "0", a));
  std::string last = a;
  last.back() = last.back() == '0' ? '1' : '0';
  EXPECT_FALSE(SameToken(last, a));
}

}  // namespace
}  // namespace deskcodec::tool

#endif  // DESKCODEC_NO_TOOL
