#include "share/share_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "format/little_endian.h"
#include "media/media_error.h"
#include "share/connection_limits.h"
#include "share/flow_window.h"
#include "share/http_host.h"
#include "share/control_link.h"
#include "share/input_message.h"
#include "share/share_assets.h"
#include "share/share_token.h"
#include "share/tls_context.h"

namespace deskcodec::tool {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

constexpr std::size_t kPrefixBytes = 16;
constexpr std::size_t kMaxViewerMessage = 64;  // an acknowledgement is 3 bytes
constexpr std::size_t kMaxRequestHeader = 8 * 1024;
constexpr std::size_t kMaxRequestBody = 1024;

void StoreLeDouble(std::uint8_t* at, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  StoreLe32(at, static_cast<std::uint32_t>(bits));
  StoreLe32(at + 4, static_cast<std::uint32_t>(bits >> 32));
}

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// What a request's target asks for, once the token has been checked.
struct Target {
  bool tokenOk = false;
  bool control = false;    // the control link's token
  bool bareToken = false;  // "/TOKEN" without the slash: redirect
  std::string rest;        // the path after "/TOKEN/", query removed
};

Target ParseTarget(std::string_view target, const std::string& token) {
  Target parsed;
  target = target.substr(0, target.find_first_of("?#"));
  if (target.size() < 1 + token.size() || target.front() != '/') return parsed;
  const std::string_view segment = target.substr(1, token.size());
  const std::string_view after = target.substr(1 + token.size());
  if (!after.empty() && after.front() != '/') return parsed;
  if (!SameToken(segment, token)) return parsed;
  parsed.tokenOk = true;
  parsed.bareToken = after.empty();
  if (!after.empty()) parsed.rest = std::string(after.substr(1));
  return parsed;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost") return true;
  boost::system::error_code error;
  const auto parsed = asio::ip::make_address(address, error);
  return !error && parsed.is_loopback();
}

template <class Stream>
class ViewerSession;

struct ShareServer::Impl {
  ShareSettings settings;
  ShareStream stream;
  FrameHub& hub;
  Log log;
  std::mutex callbackMutex;
  std::function<void(const ViewerReport&)> onViewerLeft;
  std::atomic<int> viewers{0};
  std::atomic<int> nextViewerId{0};
  ShareDesktop desktop;
  ControlSeats controlSeats{settings.maxControllers};
  std::mutex logMutex;
  // Declared last: destroying the context destroys the sessions, which use
  // everything above.
  std::optional<PendingConnections> pending;
  int spareDescriptor = -1;        // given up to accept-and-close when none is left
  double acceptTokens = 0;         // accepts allowed while the pending places are full
  bool lastAcceptEvicted = false;  // written and read by the accept loop only
  std::chrono::steady_clock::time_point tokensAt;
  asio::io_context context;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptPause;
  std::vector<std::thread> threads;

  Impl(ShareSettings s, ShareStream st, FrameHub& h, Log l)
      : settings(std::move(s)), stream(std::move(st)), hub(h), log(std::move(l)) {}

  ~Impl() {
    if (spareDescriptor >= 0) ::close(spareDescriptor);
  }

  void Say(const std::string& line) {
    if (!log) return;
    std::lock_guard lock(logMutex);
    log(line);
  }

  bool HostAllowed(std::string_view host) const {
    boost::system::error_code ignored;
    // Bound to loopback, only loopback names reach us honestly; any other
    // name is a page that had its own name resolved to 127.0.0.1.
    if (!IsLoopbackAddress(settings.address)) return true;
    const auto parsed = ParseHttpHost(host);
    if (!parsed) return false;
    if (!parsed->bracketed) return IsLoopbackAddress(parsed->name);
    const auto address = asio::ip::make_address(parsed->name, ignored);
    return !ignored && address.is_v6() && address.is_loopback();
  }

  void Accept();
  void AcceptLater(std::chrono::milliseconds pause);
  bool MayAcceptNow();
  void ShedOneConnection();
};

// ---------------------------------------------------------------- viewer

template <class Stream>
class ViewerSession : public std::enable_shared_from_this<ViewerSession<Stream>> {
 public:
  ViewerSession(ShareServer::Impl& server, Stream stream, bool counted, bool control)
      : server_(server),
        ws_(std::move(stream)),
        counted_(counted),
        wantsControl_(control),
        id_(++server.nextViewerId),
        flow_(server.stream.fps),
        ackTimer_(ws_.get_executor()) {}

  ~ViewerSession() {
    if (subscription_) server_.hub.Unsubscribe(subscription_);
    if (desktopSubscription_) server_.desktop.events->Unsubscribe(desktopSubscription_);
    if (control_) {
      const long messages = control_->MessagesTaken();
      control_.reset();  // releases what it held down
      server_.controlSeats.Give();
      server_.Say("control viewer " + std::to_string(id_) + " left after " + std::to_string(messages) +
                  " input messages");
    }
    if (!counted_) return;
    server_.viewers.fetch_sub(1);
    if (!encoder_) return;
    ViewerReport report;
    report.id = id_;
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    report.frames = framesSent_;
    report.bytes = bytesSent_;
    report.encodeMs = encodeMs_;
    char line[200];
    std::snprintf(line, sizeof line,
                  "viewer %d left after %.1f s: %ld frames (%.1f fps), %.0f kbit/s, encode %.2f ms a frame", id_,
                  report.seconds, report.frames, report.seconds > 0 ? report.frames / report.seconds : 0.0,
                  report.seconds > 0 ? report.bytes * 8.0 / 1000.0 / report.seconds : 0.0,
                  report.frames ? report.encodeMs / report.frames : 0.0);
    server_.Say(line);
    std::lock_guard lock(server_.callbackMutex);
    if (server_.onViewerLeft) server_.onViewerLeft(report);
  }

  void Start(http::request<http::string_body> request) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = server_.settings.requestTimeout;
    timeout.idle_timeout = server_.settings.idleTimeout;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(kMaxViewerMessage);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "deskcodec share"); }));
    ws_.async_accept(request, beast::bind_front_handler(&ViewerSession::OnAccept, this->shared_from_this()));
  }

 private:
  void OnAccept(beast::error_code error) {
    if (error) return;
    if (!counted_) {
      const std::string reason =
          "viewer limit reached (" + std::to_string(server_.settings.maxViewers) + " viewers); try again later";
      Close(websocket::close_code::try_again_later, reason);
      return;
    }
    const FrameGeometry geometry{server_.stream.width, server_.stream.height, RowOrder::kTopDown};
    auto encoder = Encoder::Create(geometry, server_.settings.encoder);
    if (!encoder) {
      Close(websocket::close_code::internal_error, "cannot start an encoder");
      return;
    }
    if (wantsControl_ && !TakeControl()) return;
    encoder_.emplace(std::move(*encoder));
    message_.resize(kPrefixBytes + encoder_->MaxPacketBytes());
    start_ = std::chrono::steady_clock::now();
    server_.Say("viewer " + std::to_string(id_) + " joined (" + std::to_string(server_.viewers.load()) + " watching)");

    std::weak_ptr<ViewerSession<Stream>> weak = this->shared_from_this();
    const auto pump = [weak] {
      if (auto self = weak.lock()) asio::post(self->ws_.get_executor(), [self] { self->Pump(); });
    };
    subscription_ = server_.hub.Subscribe(pump);
    if (server_.desktop.events) desktopSubscription_ = server_.desktop.events->Subscribe(pump);

    nlohmann::json hello{{"type", "hello"},
                         {"width", server_.stream.width},
                         {"height", server_.stream.height},
                         {"wholeFrame", server_.settings.encoder.wholeFrame},
                         {"lossless", server_.settings.encoder.lossless},
                         {"control", control_ != nullptr},
                         {"mixed", server_.settings.encoder.mixed},
                         {"fps", server_.stream.fps},
                         {"name", server_.stream.name},
                         {"serverTime", WallClockMs()}};
    SendText(hello.dump());
    Read();
  }

  // A control link's viewer takes a seat, or is turned away with the reason.
  bool TakeControl() {
    if (!server_.desktop.input || !server_.controlSeats.Take()) {
      server_.Say("control viewer " + std::to_string(id_) + " from " + Peer() +
                  " turned away: another viewer has control");
      Close(websocket::close_code::try_again_later, "another viewer has control of this share; try again later");
      return false;
    }
    control_ = std::make_unique<ControlLink>(*server_.desktop.input, server_.desktop.setClipboard, server_.stream.width,
                                             server_.stream.height);
    ws_.read_message_max(1 + kMaxClipboardBytes);
    server_.Say("control viewer " + std::to_string(id_) + " joined from " + Peer());
    return true;
  }

  std::string Peer() {
    beast::error_code error;
    const auto endpoint = beast::get_lowest_layer(ws_).socket().remote_endpoint(error);
    return error ? std::string("an unknown address")
                 : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  }

  // Sends the newest desktop message this viewer has not had; false when
  // there is none.
  bool SendDesktopMessage() {
    if (!server_.desktop.events) return false;
    for (int channel = 0; channel < kDesktopChannels; ++channel) {
      if (channel == int(DesktopChannel::kClipboard) && !control_) continue;
      DesktopMessage latest = server_.desktop.events->Latest(DesktopChannel(channel));
      if (latest.version == desktopSent_[channel] || !latest.text) continue;
      desktopSent_[channel] = latest.version;
      desktopText_ = std::move(latest.text);
      writing_ = true;
      ws_.text(true);
      ws_.async_write(asio::buffer(*desktopText_),
                      beast::bind_front_handler(&ViewerSession::OnWrite, this->shared_from_this()));
      return true;
    }
    return false;
  }

  // Closes the WebSocket with a code and a reason the page shows.
  void Close(websocket::close_code code, const std::string& reason) {
    closed_ = true;
    ws_.async_close(websocket::close_reason(code, reason), [self = this->shared_from_this()](beast::error_code) {});
  }

  void Read() {
    ws_.async_read(readBuffer_, beast::bind_front_handler(&ViewerSession::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code error, std::size_t) {
    if (error) {
      closed_ = true;
      return;
    }
    const std::string message = beast::buffers_to_string(readBuffer_.data());
    readBuffer_.consume(readBuffer_.size());
    if (control_ && ws_.got_binary()) {
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
      if (const auto refusal = control_->Handle(bytes)) {
        server_.Say("control viewer " + std::to_string(id_) + " closed: " + *refusal);
        Close(websocket::close_code::policy_error, "input refused: " + *refusal);
        return;
      }
      Read();
      return;
    }
    if (!ws_.got_text() || message != "ack" || !flow_.Acknowledged(std::chrono::steady_clock::now())) {
      Close(websocket::close_code::policy_error, "this share is view-only: a viewer sends only acknowledgements");
      return;
    }
    WatchAcknowledgements();
    Pump();
    Read();
  }

  // A viewer with a packet in flight must acknowledge it within the idle
  // timeout (answering pings is not enough), or it is let go.
  void WatchAcknowledgements() {
    if (flow_.InFlight() == 0) {
      ackTimer_.cancel();
      return;
    }
    ackTimer_.expires_at(flow_.OldestSent() + server_.settings.idleTimeout);
    ackTimer_.async_wait([weak = this->weak_from_this()](beast::error_code error) {
      auto self = weak.lock();
      if (error || !self || self->closed_ || self->flow_.InFlight() == 0) return;
      if (std::chrono::steady_clock::now() < self->flow_.OldestSent() + self->server_.settings.idleTimeout) return;
      self->server_.Say("viewer " + std::to_string(self->id_) + " acknowledged nothing for " +
                        std::to_string(self->server_.settings.idleTimeout.count()) + " ms; closed");
      self->closed_ = true;
      beast::get_lowest_layer(self->ws_).close();
    });
  }

  // Sends whatever is due while the flow window has room.
  void Pump() {
    if (closed_ || writing_) return;
    if (server_.hub.Stopped()) {
      Close(websocket::close_code::going_away, "the share was stopped");
      return;
    }
    if (!encoder_) return;
    if (SendDesktopMessage()) return;
    const bool ended = server_.hub.Ended();  // before Latest(): then Latest() is the last frame
    const std::shared_ptr<const CapturedFrame> latest = server_.hub.Latest();
    if (!flow_.MaySend()) return;
    if (latest && latest->number > lastSent_) {
      SendFrame(*latest);
    } else if (ended && latest && !settled_) {
      // The last frame once more: pair followers shown from their luma in
      // the frame before come out exact, so the picture kept is the input's.
      settled_ = true;
      SendFrame(*latest);
    } else if (ended && !endSent_ && flow_.InFlight() == 0) {
      endSent_ = true;
      SendText(nlohmann::json{{"type", "end"}, {"frames", lastSent_}}.dump());
    }
  }

  void SendFrame(const CapturedFrame& frame) {
    const int every = server_.settings.keyframeEvery;
    const FrameFlags flags{.forceKeyframe = every > 0 && framesSent_ % every == 0};
    const auto started = std::chrono::steady_clock::now();
    // Frames from a capture that knows where they changed need comparing
    // there only, against the frame this viewer was sent last.
    const bool changesKnown = server_.hub.ChangesBetween(lastSent_, frame.number, changes_);
    if (changesKnown) {
      rects_.clear();
      for (const ChangedArea& area : changes_) rects_.push_back({area.x, area.y, area.width, area.height});
    }
    const std::span<std::uint8_t> packet = std::span(message_).subspan(kPrefixBytes);
    auto size = changesKnown ? encoder_->EncodeChangedInto(frame.pixels, rects_, packet, flags)
                             : encoder_->EncodeInto(frame.pixels, packet, flags);
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    if (!size) {
      server_.Say("viewer " + std::to_string(id_) + ": " + size.error().message);
      Close(websocket::close_code::internal_error, "encoding failed");
      return;
    }
    StoreLe32(message_.data(), static_cast<std::uint32_t>(frame.number));
    StoreLe32(message_.data() + 4, static_cast<std::uint32_t>(micros));
    StoreLeDouble(message_.data() + 8, frame.captureMs);
    lastSent_ = frame.number;
    ++framesSent_;
    encodeMs_ += micros / 1000.0;
    const std::size_t bytes = kPrefixBytes + *size;
    bytesSent_ += bytes;
    writing_ = true;
    const bool watching = flow_.InFlight() > 0;
    flow_.Sent(bytes, std::chrono::steady_clock::now());
    if (!watching) WatchAcknowledgements();
    ws_.binary(true);
    ws_.async_write(asio::buffer(message_.data(), bytes),
                    beast::bind_front_handler(&ViewerSession::OnWrite, this->shared_from_this()));
  }

  void SendText(std::string text) {
    text_ = std::move(text);
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(text_), beast::bind_front_handler(&ViewerSession::OnWrite, this->shared_from_this()));
  }

  void OnWrite(beast::error_code error, std::size_t) {
    writing_ = false;
    if (error) {
      closed_ = true;
      return;
    }
    Pump();
  }

  ShareServer::Impl& server_;
  websocket::stream<Stream> ws_;
  const bool counted_;
  const bool wantsControl_;
  const int id_;
  FlowWindow flow_;
  asio::steady_timer ackTimer_;
  int subscription_ = 0;
  int desktopSubscription_ = 0;
  std::unique_ptr<ControlLink> control_;
  long desktopSent_[kDesktopChannels] = {};
  std::shared_ptr<const std::string> desktopText_;  // kept until its write completes
  std::optional<Encoder> encoder_;
  std::vector<std::uint8_t> message_;  // prefix + packet, kept until its write completes
  std::vector<ChangedArea> changes_;
  std::vector<ChangedRect> rects_;
  std::string text_;
  beast::flat_buffer readBuffer_;
  bool writing_ = false;
  bool settled_ = false;
  bool endSent_ = false;
  bool closed_ = false;
  long lastSent_ = 0;
  long framesSent_ = 0;
  std::uint64_t bytesSent_ = 0;
  double encodeMs_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// ---------------------------------------------------------------- HTTP

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(ShareServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(MakeStream(server, std::move(socket))) {}

  // Holds a pending place until a request presents the token; losing the
  // place closes the connection.
  void Start(const std::string& address) {
    std::size_t evicted = 0;
    ticket_ = server_.pending->Admit(
        address,
        [weak = this->weak_from_this()] {
          if (auto self = weak.lock()) {
            asio::post(self->stream_.get_executor(), [self] { beast::get_lowest_layer(self->stream_).close(); });
          }
        },
        &evicted);
    server_.lastAcceptEvicted = evicted > 0;
    if constexpr (kTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(server_.settings.requestTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                // Anything but TLS (plain HTTP too) is closed unanswered.
                                if (error) {
                                  beast::get_lowest_layer(self->stream_).close();
                                  return;
                                }
                                self->Read();
                              });
    } else {
      asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::Read, this->shared_from_this()));
    }
  }

 private:
  static Stream MakeStream(ShareServer::Impl& server, tcp::socket socket) {
    if constexpr (kTls<Stream>) {
      return Stream(std::move(socket), server.settings.tls->Context());
    } else {
      return Stream(std::move(socket));
    }
  }

  void Read() {
    headOnly_ = false;
    parser_.emplace();
    parser_->header_limit(kMaxRequestHeader);
    parser_->body_limit(kMaxRequestBody);
    beast::get_lowest_layer(stream_).expires_after(server_.settings.requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code error, std::size_t) {
    if (error == http::error::end_of_stream) {
      Close();
      return;
    }
    if (error) {
      if (error == http::error::header_limit || error == http::error::body_limit) {
        Respond(http::status::payload_too_large, "text/plain", "request too large\n", false);
      }
      return;
    }
    http::request<http::string_body> request = parser_->release();
    // A HEAD response of any status has the headers GET would get and no
    // body, or a kept-alive connection's next response is out of step.
    headOnly_ = request.method() == http::verb::head;
    Target target = ParseTarget(View(request.target()), server_.settings.token);
    if (!target.tokenOk && !server_.settings.controlToken.empty()) {
      target = ParseTarget(View(request.target()), server_.settings.controlToken);
      target.control = target.tokenOk;
    }
    if (!target.tokenOk || !server_.HostAllowed(View(request[http::field::host]))) {
      Respond(http::status::forbidden, "text/plain", "forbidden\n", false);
      return;
    }
    ticket_.Release();
    if (websocket::is_upgrade(request)) {
      Upgrade(std::move(request), target);
      return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      Respond(http::status::method_not_allowed, "text/plain", "only GET\n", request.keep_alive());
      return;
    }
    if (target.bareToken) {
      Redirect("/" + (target.control ? server_.settings.controlToken : server_.settings.token) + "/",
               request.keep_alive());
      return;
    }
    const std::string path = target.rest.empty() ? "index.html" : target.rest;
    const EmbeddedFile* file = FindViewerAsset(path);
    if (!file) {
      Respond(http::status::not_found, "text/plain", "not found\n", request.keep_alive());
      return;
    }
    Respond(http::status::ok, AssetContentType(path),
            std::string(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()), request.keep_alive());
  }

  void Upgrade(http::request<http::string_body> request, const Target& target) {
    const std::string origin(request[http::field::origin]);
    const std::string expected = (kTls<Stream> ? "https://" : "http://") + std::string(request[http::field::host]);
    if (target.rest != "stream" || origin != expected) {
      Respond(http::status::forbidden, "text/plain", target.rest != "stream" ? "no such stream\n" : "origin refused\n",
              false);
      return;
    }
    bool counted = false;
    int watching = server_.viewers.load();
    while (watching < server_.settings.maxViewers && !server_.viewers.compare_exchange_weak(watching, watching + 1)) {
    }
    counted = watching < server_.settings.maxViewers;
    // The WebSocket keeps its own timeouts.
    beast::get_lowest_layer(stream_).expires_never();
    std::make_shared<ViewerSession<Stream>>(server_, std::move(stream_), counted, target.control)
        ->Start(std::move(request));
  }

  void Redirect(const std::string& location, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::permanent_redirect, 11);
    response->set(http::field::location, location);
    Send(response, keepAlive);
  }

  void Respond(http::status status, std::string_view contentType, std::string body, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
    response->body() = std::move(body);
    Send(response, keepAlive);
  }

  void Send(const std::shared_ptr<http::response<http::string_body>>& response, bool keepAlive) {
    response->set(http::field::server, "deskcodec share");
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    response->set("X-Frame-Options", "DENY");
    response->set("Content-Security-Policy",
                  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'; "
                  "img-src 'self' blob: data:; frame-ancestors 'none'");
    response->keep_alive(keepAlive);
    response->prepare_payload();
    if (headOnly_) response->body().clear();
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response, keepAlive](beast::error_code error, std::size_t) {
                        if (error || !keepAlive) {
                          self->Close();
                          return;
                        }
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  ShareServer::Impl& server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool headOnly_ = false;
  PendingConnections::Ticket ticket_;
};

// ---------------------------------------------------------------- server

void ShareServer::Impl::Accept() {
  if (!acceptor->is_open()) return;
  if (!MayAcceptNow()) {
    AcceptLater(std::chrono::milliseconds(2));
    return;
  }
  acceptor->async_accept(asio::make_strand(context), [this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system) {
      // Out of descriptors: the connection waiting would make accept fail
      // at once forever. Take it with the spare descriptor, close it, and
      // give closing connections a moment.
      ShedOneConnection();
      AcceptLater(std::chrono::milliseconds(100));
      return;
    }
    if (error) {
      AcceptLater(std::chrono::milliseconds(10));
      return;
    }
    // Packets go out as soon as they are written: waiting to fill a
    // segment meets the viewer's delayed acknowledgement, 40 ms a frame.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto remote = socket.remote_endpoint(ignored);
    const std::string address = ignored ? std::string() : remote.address().to_string();
    if (settings.tls) {
      std::make_shared<HttpSession<TlsStream>>(*this, std::move(socket))->Start(address);
    } else {
      std::make_shared<HttpSession<PlainStream>>(*this, std::move(socket))->Start(address);
    }
    Accept();
  });
}

void ShareServer::Impl::AcceptLater(std::chrono::milliseconds pause) {
  acceptPause->expires_after(pause);
  acceptPause->async_wait([this](beast::error_code error) {
    if (!error) Accept();
  });
}

// While the pending places are taken (in all, or by the address that came
// last), each accept evicts an older pending connection, which its owner may
// open again at once: such churn is held to kChurnPerSecond accepts, so it
// costs little CPU. Connections wait in the kernel's queue meanwhile.
bool ShareServer::Impl::MayAcceptNow() {
  constexpr double kChurnPerSecond = 1000, kChurnBurst = 64;
  const auto now = std::chrono::steady_clock::now();
  acceptTokens =
      std::min(kChurnBurst, acceptTokens + kChurnPerSecond * std::chrono::duration<double>(now - tokensAt).count());
  tokensAt = now;
  if (!pending->Full() && !lastAcceptEvicted) return true;
  if (acceptTokens < 1) return false;
  acceptTokens -= 1;
  return true;
}

void ShareServer::Impl::ShedOneConnection() {
  if (spareDescriptor >= 0) {
    ::close(spareDescriptor);
    spareDescriptor = -1;
  }
  const int taken = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (taken >= 0) ::close(taken);
  spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

ShareServer::ShareServer(ShareSettings settings, ShareStream stream, FrameHub& hub, Log log)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(stream), hub, std::move(log))) {}

ShareServer::~ShareServer() { Stop(); }

void ShareServer::AttachDesktop(ShareDesktop desktop) { impl_->desktop = std::move(desktop); }

void ShareServer::Listen() {
  Impl& impl = *impl_;
  boost::system::error_code error;
  tcp::resolver resolver(impl.context);
  const auto endpoints = resolver.resolve(impl.settings.address, std::to_string(impl.settings.port),
                                          tcp::resolver::numeric_service, error);
  if (error || endpoints.empty()) {
    throw MediaError("cannot listen on " + impl.settings.address + ": " +
                     (error ? error.message() : std::string("no such address")));
  }
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor acceptor(impl.context);
  const auto fail = [&](const char* what) {
    throw MediaError("cannot listen on " + impl.settings.address + ":" + std::to_string(impl.settings.port) + ": " +
                     what + ": " + error.message());
  };
  if (acceptor.open(endpoint.protocol(), error)) fail("open");
  if (acceptor.set_option(asio::socket_base::reuse_address(true), error)) fail("set_option");
  if (acceptor.bind(endpoint, error)) fail("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, error)) fail("listen");
  if (acceptor.native_non_blocking(true, error)) fail("set non-blocking");
  impl.acceptor.emplace(std::move(acceptor));
  impl.acceptPause.emplace(impl.context);

  const std::uint64_t descriptors = RaiseDescriptorLimit();
  PendingLimits limits = DefaultPendingLimits(descriptors, impl.settings.maxViewers);
  if (impl.settings.maxPending) limits.total = impl.settings.maxPending;
  if (impl.settings.maxPendingPerAddress) limits.perAddress = impl.settings.maxPendingPerAddress;
  impl.pending.emplace(limits);
  if (impl.spareDescriptor < 0) impl.spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::uint16_t ShareServer::Port() const { return impl_->acceptor ? impl_->acceptor->local_endpoint().port() : 0; }

void ShareServer::Start(int threads) {
  Impl& impl = *impl_;
  if (!impl.acceptor) Listen();
  impl.Accept();
  for (int i = 0; i < std::max(1, threads); ++i) impl.threads.emplace_back([&impl] { impl.context.run(); });
}

void ShareServer::Stop() {
  Impl& impl = *impl_;
  if (impl.acceptor) {
    asio::post(impl.context, [&impl] {
      boost::system::error_code ignored;
      impl.acceptor->close(ignored);
      impl.acceptPause->cancel();
    });
  }
  impl.context.stop();
  for (std::thread& thread : impl.threads) thread.join();
  impl.threads.clear();
}

int ShareServer::Viewers() const { return impl_->viewers.load(); }

std::size_t ShareServer::Pending() const { return impl_->pending ? impl_->pending->Count() : 0; }

void ShareServer::OnViewerLeft(std::function<void(const ViewerReport&)> callback) {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->onViewerLeft = std::move(callback);
}

}  // namespace deskcodec::tool
