// The HTTP and WebSocket server of `deskcodec share`, over Boost.Beast.
//
// Every request must carry the access token as the first path segment
// (http://HOST:PORT/TOKEN/, or https:// with TLS); anything else gets 403. Under the token the
// server serves the viewer page's own files and, at TOKEN/stream, a
// WebSocket that carries the picture one way:
//
//   server -> viewer, text    {"type":"hello", "width", "height", "wholeFrame",
//                              "lossless", "fps", "name", "serverTime"}   once, first
//                             {"type":"end", "frames"}         after the last frame
//   server -> viewer, binary  a 16-byte prefix, then one codec packet:
//                               u32 frame number (1 = the input's first frame)
//                               u32 encode time in microseconds
//                               f64 capture time, ms since 1970 (server clock)
//                             all little-endian
//   server -> viewer, text    cursor, pointer and clipboard messages of a
//                             live display (desktop_events.h)
//   viewer -> server, text    "ack" once a packet is decoded and drawn
//   viewer -> server, binary  input (input_message.h), control link only
//   close codes               1001 the share was stopped; 1008 a viewer sent
//                             what it may not; 1013 the viewer limit, or another viewer has control
//
// Each viewer has its own encoder session and is sent packets, always of the
// newest frame, while its flow window has room (share/flow_window.h): as
// many in flight as keep the frame rate across the round trip, never more
// than the link delivers in one. A viewer that is slow gets fewer frames and
// nothing queues up for it; one that acknowledges nothing within the idle
// timeout is closed. Viewers can send nothing else: the share is view-only.
//
// A connection that has not yet presented the token holds a pending place
// (share/connection_limits.h); when the process runs out of descriptors the
// server sheds one connection and pauses accepting rather than retrying.
//
// A share may have a second token, the control link's: its viewers may send
// input, which is checked before it reaches the display (control_link.h);
// at most `maxControllers` at once. Viewers of the first token can never send
// anything but acknowledgements.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "deskcodec/deskcodec.h"
#include "share/desktop_events.h"
#include "share/share_frame_hub.h"

namespace deskcodec::tool {

struct ShareStream {
  int width = 0;
  int height = 0;
  double fps = 0;
  std::string name;
};

class TlsIdentity;

struct ShareSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8540;  // 0: any free port
  int maxViewers = 16;
  std::chrono::milliseconds idleTimeout{30000};     // a viewer that answers nothing this long is closed
  std::chrono::milliseconds requestTimeout{10000};  // time to send one HTTP request
  // Connections that have not presented the token yet, in all and from one
  // address (0: from the limit on open files, raised to its hard limit).
  std::size_t maxPending = 0;
  std::size_t maxPendingPerAddress = 0;
  std::string token;
  // Serve HTTPS and WSS only (null: plain HTTP).
  std::shared_ptr<TlsIdentity> tls;
  std::string controlToken;  // empty: no control link
  int maxControllers = 1;
  EncoderOptions encoder;
  int keyframeEvery = 0;  // 0: only when adaptive decides
};

// What a viewer got, reported when it leaves.
struct ViewerReport {
  int id = 0;
  double seconds = 0;
  long frames = 0;
  std::uint64_t bytes = 0;
  double encodeMs = 0;  // total
};

class ShareServer {
 public:
  using Log = std::function<void(const std::string&)>;

  ShareServer(ShareSettings settings, ShareStream stream, FrameHub& hub, Log log);
  ~ShareServer();
  ShareServer(const ShareServer&) = delete;
  ShareServer& operator=(const ShareServer&) = delete;

  // The live display's messages and input; before Start().
  void AttachDesktop(ShareDesktop desktop);

  // Binds and listens; throws MediaError when the address cannot be had.
  void Listen();
  std::uint16_t Port() const;
  // Serves on `threads` threads until Stop().
  void Start(int threads);
  void Stop();

  int Viewers() const;
  // Connections that have not presented the token yet.
  std::size_t Pending() const;
  // Called with each viewer's figures when it leaves.
  void OnViewerLeft(std::function<void(const ViewerReport&)> callback);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackAddress(const std::string& address);

}  // namespace deskcodec::tool
