#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace deskcodec::tool {

Progress::Progress(std::string label, std::optional<long> total, bool quiet)
    : label_(std::move(label)), total_(total), quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1) {
  start_ = lastDraw_ = std::chrono::steady_clock::now();
}

Progress::~Progress() { Finish(); }

void Progress::Update(long done) {
  if (quiet_) return;
  const auto now = std::chrono::steady_clock::now();
  if (terminal_) {
    if (now - lastDraw_ < std::chrono::milliseconds(100) && !(total_ && done == *total_)) return;
    lastDraw_ = now;
    Draw(done, false);
    return;
  }
  // Plain lines: every tenth of a known total, else every 100 frames.
  const long step = total_ ? std::max(1L, *total_ / 10) : 100;
  if (done - lastLine_ >= step) {
    lastLine_ = done;
    Draw(done, false);
  }
}

void Progress::Draw(long done, bool final) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? double(done) / seconds : 0.0;
  if (!terminal_) {
    if (total_) {
      std::fprintf(stderr, "%s: %ld/%ld frames, %.1f frames/s\n", label_.c_str(), done, *total_, rate);
    } else {
      std::fprintf(stderr, "%s: %ld frames, %.1f frames/s\n", label_.c_str(), done, rate);
    }
    return;
  }
  (void) final;
  constexpr int kWidth = 30;
  if (total_ && *total_ > 0) {
    const int filled = int(double(std::min(done, *total_)) / double(*total_) * kWidth);
    std::fprintf(stderr, "\r%s [%.*s%*s] %ld/%ld  %.1f frames/s \033[K", label_.c_str(), filled,
                 "##############################", kWidth - filled, "", done, *total_, rate);
  } else {
    std::fprintf(stderr, "\r%s %ld frames  %.1f frames/s (Ctrl-C ends) \033[K", label_.c_str(), done, rate);
  }
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Finish() {
  if (terminal_ && drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace deskcodec::tool
