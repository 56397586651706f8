// A stranger's flood against `deskcodec share`, and a viewer trying to get
// in through it.
//
//   share_flood URL SERVER_PID [CONNECTIONS (default 2000)] [SECONDS (default 20)]
//
// Holds CONNECTIONS connections that send the start of a request and never
// finish it, opening each again as soon as the server closes it. Meanwhile,
// once a second, a viewer with the URL's token connects and waits (up to
// 5 s) for its first packet. Prints how many connections were held, how
// often the server closed them, how many viewers got a packet and how long
// it took, and the server's CPU (from /proc/SERVER_PID/stat).
#include <sys/resource.h>
#include <unistd.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  if (values.size() < 13) return 0;
  return (std::stod(values[11]) + std::stod(values[12])) / double(sysconf(_SC_CLK_TCK));
}

struct Flood {
  asio::io_context& context;
  tcp::endpoint server;
  std::atomic<long> open{0};
  std::atomic<long> closedByServer{0};
  std::atomic<long> failedConnects{0};

  void Start(int index) {
    auto socket = std::make_shared<tcp::socket>(context);
    socket->async_connect(server, [this, socket, index](beast::error_code error) {
      if (error) {
        ++failedConnects;
        auto timer = std::make_shared<asio::steady_timer>(context, std::chrono::milliseconds(50));
        timer->async_wait([this, timer, index](beast::error_code) { Start(index); });
        return;
      }
      ++open;
      static const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\n";
      asio::async_write(*socket, asio::buffer(partial), [](beast::error_code, std::size_t) {});
      auto bytes = std::make_shared<std::array<char, 256>>();
      Wait(socket, bytes, index);
    });
  }

  void Wait(const std::shared_ptr<tcp::socket>& socket, const std::shared_ptr<std::array<char, 256>>& bytes,
            int index) {
    socket->async_read_some(asio::buffer(*bytes), [this, socket, bytes, index](beast::error_code error, std::size_t) {
      if (!error) {
        Wait(socket, bytes, index);
        return;
      }
      --open;
      ++closedByServer;
      Start(index);
    });
  }
};

struct Url {
  std::string host;
  std::string port;
  std::string path;
};

Url ParseUrl(const std::string& text) {
  Url url;
  const std::string rest = text.substr(text.find("://") + 3);
  const std::string authority = rest.substr(0, rest.find('/'));
  url.path = rest.substr(authority.size());
  url.host = authority.substr(0, authority.rfind(':'));
  url.port = authority.substr(authority.rfind(':') + 1);
  return url;
}

// Milliseconds from connecting to the first packet, or -1.
double TryViewer(const Url& url) {
  asio::io_context context;
  websocket::stream<beast::tcp_stream> ws(context);
  double result = -1;
  const auto start = Clock::now();
  beast::flat_buffer buffer;
  tcp::resolver resolver(context);
  const auto endpoints = resolver.resolve(url.host, url.port);
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
  beast::get_lowest_layer(ws).async_connect(endpoints, [&](beast::error_code error, const tcp::endpoint&) {
    if (error) return;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://" + url.host + ":" + url.port);
    }));
    ws.async_handshake(url.host + ":" + url.port, url.path + "stream", [&](beast::error_code error) {
      if (error) return;
      ws.async_read(buffer, [&](beast::error_code error, std::size_t) {  // hello
        if (error) return;
        buffer.clear();
        ws.async_read(buffer, [&](beast::error_code error, std::size_t) {
          if (!error && !ws.got_text()) {
            result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          }
          beast::get_lowest_layer(ws).close();
        });
      });
    });
  });
  context.run_for(std::chrono::seconds(6));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: share_flood URL SERVER_PID [CONNECTIONS] [SECONDS]\n");
    return 2;
  }
  const Url url = ParseUrl(argv[1]);
  const int pid = std::atoi(argv[2]);
  const int connections = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 20;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  asio::io_context context;
  tcp::resolver resolver(context);
  Flood flood{context, *resolver.resolve(url.host, url.port).begin()};
  for (int i = 0; i < connections; ++i) flood.Start(i);
  std::thread floodThread([&] { context.run(); });

  // Let the flood build up first.
  for (int wait = 0; wait < 100 && flood.open < connections; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long closedBefore = flood.closedByServer;
  const double cpuBefore = CpuSeconds(pid);
  const auto start = Clock::now();
  int tries = 0, got = 0;
  std::vector<double> times;
  long leastOpen = flood.open;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    const auto next = Clock::now() + std::chrono::seconds(1);
    ++tries;
    const double ms = TryViewer(url);
    if (ms >= 0) {
      ++got;
      times.push_back(ms);
    }
    leastOpen = std::min(leastOpen, flood.open.load());
    std::this_thread::sleep_until(next);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(pid) - cpuBefore;
  const long closed = flood.closedByServer - closedBefore;
  context.stop();
  floodThread.join();
  std::sort(times.begin(), times.end());
  std::printf("flood of %d connections for %.0f s: at least %ld open at once, %.0f closed by the server a second, "
              "%ld failed connects\n",
              connections, wall, leastOpen, closed / wall, flood.failedConnects.load());
  std::printf("viewers: %d of %d got a packet; time to the first packet median %.1f ms, worst %.1f ms\n", got, tries,
              times.empty() ? -1.0 : times[times.size() / 2], times.empty() ? -1.0 : times.back());
  std::printf("server CPU: %.1f %% of a core\n", 100.0 * cpu / wall);
  return got == tries ? 0 : 1;
}
