#include "cli/share_command.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cli/options.h"
#include "cli/subcommand.h"
#include "cli/tool_error.h"
#include "deskcodec/deskcodec.h"
#include "media/decimal_digits.h"
#include "media/interrupt.h"
#if DESKCODEC_HAVE_X11
#include "share/live_desktop.h"
#endif
#include "share/share_assets.h"
#include "share/share_frame_hub.h"
#include "share/share_server.h"
#include "share/share_token.h"
#include "share/tls_context.h"

namespace deskcodec::tool {
namespace {

constexpr std::uint16_t kDefaultPort = 8540;
constexpr double kIdleTimeoutLeast = 1, kIdleTimeoutMost = 3600;

SubcommandRun AddShare(CLI::App& tool) {
  auto command = std::make_shared<ShareCommand>();
  auto input = std::make_shared<InputFlags>();
  CLI::App* app = tool.add_subcommand("share", "Show frames live in any browser, over HTTP and WebSocket");
  app->add_option("INPUT", command->input,
                  "What to show, as for encode: x11:DISPLAY, x11grab:DISPLAY, a scene or PNG folder, raw frames, "
                  "or a video")
      ->required();
  input->Add(*app);
  AddCodecFlags(*app, command->codec);
  app->add_option("--listen", command->listen,
                  "ADDRESS:PORT to listen on (default 127.0.0.1:8540, only this machine; port 0: any free one)")
      ->type_name("ADDR:PORT");
  app->add_option("--max-viewers", command->maxViewers, "Viewers at once; the next one is turned away (default 16)")
      ->type_name("N")
      ->check(WholeNumber(1, 10000));
  app->add_option("--idle-timeout", command->idleTimeoutSeconds,
                  "Seconds, 1 to 3600, after which a viewer that answers nothing, or acknowledges no packet, is "
                  "disconnected (default 30)")
      ->type_name("SECONDS")
      ->check(Seconds(kIdleTimeoutLeast, kIdleTimeoutMost));
  app->add_option("--tls-cert", command->tlsCertificate,
                  "Serve HTTPS with this certificate (PEM, the chain after it); with --tls-key")
      ->type_name("FILE");
  app->add_option("--tls-key", command->tlsKey, "The certificate's private key (PEM)")->type_name("FILE");
  app->add_flag("--tls-self-signed", command->tlsSelfSigned,
                "Serve HTTPS with a key and certificate made at start (its fingerprint is printed)");
  app->add_flag("--control", command->control,
                "Also print a control link, whose viewer may type, click and use the clipboard on the live X display "
                "INPUT (x11:DISPLAY or x11grab:DISPLAY)");
  app->add_option("--max-controllers", command->maxControllers, "Control link viewers at once (default 1)")
      ->type_name("N")
      ->check(WholeNumber(1, 16));
  app->add_flag("--quiet", command->quiet, "Print only the URL (both links with --control)");
  app->footer(
      "Prints a URL with a random access token; every request without it gets 403.\n"
      "Examples:\n"
      "  deskcodec share x11::0\n"
      "  deskcodec share x11::0 --control           (a view link and a control link)\n"
      "  deskcodec share x11grab::0.0\n"
      "  deskcodec share data/terminal-lsR --quality 5 --compatible\n"
      "  deskcodec share x11grab::0.0 --listen 0.0.0.0:8540      (other machines too: prints a warning)\n"
      "  deskcodec share x11grab::0.0 --listen 0.0.0.0:8540 --tls-self-signed");
  return {app, [command, input] {
            command->source = input->Options();
            return RunShare(*command);
          }};
}

const bool registered = RegisterSubcommand(40, AddShare);

bool Stopping() { return InterruptSignal() != 0; }

// Sleeps until `deadline` or a stop signal, whichever comes first.
void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  while (!Stopping()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
}

// The X display of a live input ("x11::0" -> ":0", "x11grab::0.0" ->
// ":0.0"), or nothing for other inputs. An x11grab input with an offset
// ("+X,Y") has coordinates that are not the screen's: it is refused.
std::optional<std::string> LiveDisplayOf(const std::string& input) {
  std::optional<std::string> display = ScreenDisplayOf(input);
  if (display && display->find('+') != std::string::npos) {
    throw ToolError(input + ": a display with an offset cannot be controlled; share the whole screen");
  }
  return display;
}

// What viewers are told the share shows: a live input's own name, a file's
// or folder's last name (the host's paths are not theirs to see).
std::string ViewerFacingName(const std::string& input, const std::string& name) {
  if (IsLiveInput(input)) return name;
  std::filesystem::path path(input);
  if (!path.has_filename()) path = path.parent_path();
  return path.filename().string();
}

// Tells the viewers the share is stopping, gives them a moment to hear it,
// and stops the server.
void StopServing(FrameHub& hub, ShareServer& server) {
  hub.Stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (server.Viewers() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.Stop();
}

std::string UrlHost(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The names a certificate made at start is good for: this machine's own,
// and the address listened on when it is one.
std::vector<std::string> CertificateNames(const std::string& address) {
  std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] &&
      std::string(host).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
          std::string::npos) {
    names.emplace_back(host);
  }
  if (address != "0.0.0.0" && address != "::" && address != "localhost" && address != "127.0.0.1" && address != "::1") {
    names.push_back(address);
  }
  return names;
}

}  // namespace

ListenAddress ParseListenAddress(const std::string& text) {
  const auto colon = text.rfind(':');
  const auto bad = [&] {
    return UsageError("--listen " + text + ": give ADDRESS:PORT, e.g. 127.0.0.1:8540 or [::1]:8540");
  };
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) throw bad();
  ListenAddress listen;
  listen.address = text.substr(0, colon);
  if (listen.address.front() == '[') {
    if (listen.address.size() < 3 || listen.address.back() != ']') throw bad();
    listen.address = listen.address.substr(1, listen.address.size() - 2);
  }
  const std::string port = text.substr(colon + 1);
  const auto value = port.size() > 5 ? std::nullopt : Digits(port, 65535);
  if (!value) throw bad();
  listen.port = static_cast<std::uint16_t>(*value);
  return listen;
}

namespace {

// The option checks that need no input opened; the address to listen on.
ListenAddress CheckShareOptions(const ShareCommand& command, const std::optional<std::string>& display) {
  const ListenAddress listen =
      command.listen.empty() ? ListenAddress{"127.0.0.1", kDefaultPort} : ParseListenAddress(command.listen);
  if (command.maxViewers < 1) throw UsageError("--max-viewers must be at least 1");
  if (!(command.idleTimeoutSeconds >= kIdleTimeoutLeast && command.idleTimeoutSeconds <= kIdleTimeoutMost)) {
    throw UsageError("--idle-timeout must be from 1 to 3600 seconds");
  }
  CheckCodecChoice(command.codec);
  if (command.tlsCertificate.empty() != command.tlsKey.empty())
    throw UsageError("--tls-cert and --tls-key go together");
  if (command.tlsSelfSigned && !command.tlsCertificate.empty()) {
    throw UsageError("--tls-self-signed makes its own certificate: give it or --tls-cert and --tls-key, not both");
  }
  if (command.control && !display) {
    throw UsageError("--control needs a live X display as INPUT (x11:DISPLAY or x11grab:DISPLAY)");
  }
  return listen;
}

// Refuses codec settings the encoder or this build's viewer page refuse,
// before anyone connects.
void CheckCodecForViewers(const ShareCommand& command, const SourceInfo& info, const FrameGeometry& geometry) {
  if (auto probe = Encoder::Create(geometry, OptionsFor(geometry, command.codec)); !probe) {
    throw ToolError(info.name + ": " + probe.error().message);
  }
  if (const std::string lacks = command.codec.encoder.lossless ? ViewerLacksExactDecoder() : ""; !lacks.empty()) {
    throw ToolError("lossless mode (the default): this build's viewer page cannot decode lossless shares: " + lacks +
                    "; rebuild with emscripten, or with npm and its registry at hand, or share with --compatible");
  }
}

ShareSettings SettingsFor(const ShareCommand& command, const ListenAddress& listen, const FrameGeometry& geometry) {
  ShareSettings settings;
  settings.address = listen.address;
  settings.port = listen.port;
  settings.maxViewers = command.maxViewers;
  settings.idleTimeout = std::chrono::milliseconds(std::lround(command.idleTimeoutSeconds * 1000));
  settings.token = MakeAccessToken();
  if (command.tlsSelfSigned) {
    settings.tls = TlsIdentity::SelfSigned(CertificateNames(listen.address));
  } else if (!command.tlsCertificate.empty()) {
    settings.tls = TlsIdentity::FromFiles(command.tlsCertificate, command.tlsKey);
  }
  if (command.control) settings.controlToken = MakeAccessToken();
  settings.maxControllers = command.maxControllers;
  settings.encoder = OptionsFor(geometry, command.codec);
  settings.keyframeEvery = command.codec.keyframeEvery;
  return settings;
}

// The warnings and the links: the links on standard output, the rest on
// standard error.
void AnnounceShare(const ShareCommand& command, const ShareSettings& settings, const ListenAddress& listen,
                   std::uint16_t port, const SourceInfo& info, const std::optional<std::string>& display) {
  const std::string base =
      std::string(settings.tls ? "https://" : "http://") + UrlHost(listen.address) + ":" + std::to_string(port) + "/";
  const std::string url = base + settings.token + "/";
  if (!IsLoopbackAddress(listen.address)) {
    std::fprintf(stderr,
                 "deskcodec share: warning: listening on %s, not only on this machine: anyone who can reach it "
                 "and has the URL can watch\n",
                 listen.address.c_str());
    if (listen.address == "0.0.0.0" || listen.address == "::") {
      std::fprintf(stderr, "deskcodec share: from elsewhere, put this machine's name or address in the URL\n");
    }
  }
  if (!command.quiet) {
    std::fprintf(stderr, "deskcodec share: %s, %dx%d at %s fps; open this URL in a browser (Ctrl-C stops):\n",
                 info.name.c_str(), info.width, info.height, RateText(info.fps).c_str());
  }
  if (settings.tls) {
    // Printed even with --quiet: a viewer checks the certificate it is shown
    // against these.
    std::fprintf(stderr, "deskcodec share: TLS certificate%s: SHA-256 fingerprint %s\n",
                 command.tlsSelfSigned ? " made at start" : "", settings.tls->Fingerprint().c_str());
    std::fprintf(stderr, "deskcodec share: its public key's SHA-256 (base64): %s\n",
                 settings.tls->PublicKeyHash().c_str());
  }
  if (command.control) {
    if (!command.quiet) {
      std::fprintf(stderr,
                   "deskcodec share: whoever opens the control link can type and click on %s; give it only to "
                   "whom you would hand your keyboard (%d at a time)\n",
                   display->c_str(), command.maxControllers);
    }
    std::printf("view: %s\ncontrol: %s%s/\n", url.c_str(), base.c_str(), settings.controlToken.c_str());
  } else {
    std::printf("%s\n", url.c_str());
  }
  std::fflush(stdout);
}

// Publishes the input's frames until it ends or a stop signal comes, a
// recording at its own rate; returns how many there were.
long PublishFrames(FrameSource& source, FrameHub& hub, double fps, bool paced) {
  const auto period =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps));
  const auto start = std::chrono::steady_clock::now();
  long number = 0;
  while (!Stopping()) {
    if (paced) SleepUntil(start + period * number);
    auto frame = std::make_shared<CapturedFrame>();
    if (Stopping() || !source.Next(frame->pixels)) break;
    frame->number = ++number;
    if (const std::vector<ChangedArea>* changes = source.Changes()) frame->changes = *changes;
    frame->captureMs = WallClockMs();
    hub.Publish(std::move(frame));
  }
  return number;
}

}  // namespace

int RunShare(const ShareCommand& command) {
  const std::optional<std::string> display = LiveDisplayOf(command.input);
  const ListenAddress listen = CheckShareOptions(command, display);
  std::unique_ptr<FrameSource> source = OpenSource(command.input, command.source);
  const SourceInfo& info = source->info();
  // Native capture leaves the pointer out: viewers draw it from messages.
  const bool native = command.input.rfind(kNativeScreenPrefix, 0) == 0;
#if DESKCODEC_HAVE_X11
  std::unique_ptr<LiveDesktop> desktop;
  if (display && (native || command.control)) {
    desktop = std::make_unique<LiveDesktop>(*display, LiveDesktop::Parts{.cursor = native, .control = command.control});
  }
#else
  if (display && (native || command.control)) {
    throw ToolError("--control: this build has no X input (it needs libxcb-xtest0-dev and the other libxcb-*-dev)");
  }
#endif
  const FrameGeometry geometry{info.width, info.height, RowOrder::kTopDown};
  CheckCodecForViewers(command, info, geometry);
  const double fps = info.fps.PerSecond() > 0 ? info.fps.PerSecond() : 10.0;
  const ShareSettings settings = SettingsFor(command, listen, geometry);

  FrameHub hub;
  const bool quiet = command.quiet;
  ShareServer server(settings, ShareStream{info.width, info.height, fps, ViewerFacingName(command.input, info.name)},
                     hub, [quiet](const std::string& line) {
                       if (!quiet) std::fprintf(stderr, "deskcodec share: %s\n", line.c_str());
                     });
#if DESKCODEC_HAVE_X11
  if (desktop) server.AttachDesktop(desktop->Link());
#endif
  server.Listen();
  AnnounceShare(command, settings, listen, server.Port(), info, display);
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  server.Start(static_cast<int>(std::min(8u, cores / 2 + 1)));

  long frames = 0;
  try {
    frames = PublishFrames(*source, hub, fps, !IsLiveInput(command.input));
  } catch (...) {
    StopServing(hub, server);
    throw;
  }
  if (!Stopping()) {
    hub.End();
    if (!quiet) {
      std::fprintf(stderr,
                   "deskcodec share: the input ended after %ld frames; viewers keep the last one (Ctrl-C stops)\n",
                   frames);
    }
    while (!Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  StopServing(hub, server);
  return 128 + InterruptSignal();
}

}  // namespace deskcodec::tool
