// Progress of long work on standard error: a bar redrawn in place when
// stderr is a terminal, a plain line now and then otherwise.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace deskcodec::tool {

class Progress {
 public:
  // `total` frames when known. Quiet progress prints nothing at all.
  Progress(std::string label, std::optional<long> total, bool quiet);
  ~Progress();
  void Update(long done);
  // Clears the bar (terminal) before a final message is printed.
  void Finish();

 private:
  void Draw(long done, bool final);

  std::string label_;
  std::optional<long> total_;
  bool quiet_;
  bool terminal_;
  bool drawn_ = false;
  long lastLine_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace deskcodec::tool
