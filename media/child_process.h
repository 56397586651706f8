// A child program (ffmpeg, ffprobe) with one end of a pipe: we read its
// standard output or write its standard input. Its standard error is ours.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace deskcodec::tool {

// The full path of `program` on PATH, or nullopt.
std::optional<std::string> FindProgram(const std::string& program);

class ChildProcess {
 public:
  enum class Pipe { kReadStdout, kWriteStdin };

  // Starts argv[0] (searched on PATH); throws MediaError when it cannot.
  ChildProcess(const std::vector<std::string>& argv, Pipe pipe);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads up to `bytes`, looping over short reads; returns the count read
  // (less than `bytes` only at the end of the child's output).
  std::size_t Read(void* out, std::size_t bytes);
  // Writes all `bytes`; false when the child has stopped reading.
  bool Write(const void* data, std::size_t bytes);
  // Closes our end of the pipe and waits; returns the exit status (128 + the
  // signal number if it was killed by one).
  int Wait();
  const std::string& program() const { return program_; }

 private:
  std::string program_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::optional<int> status_;
};

// Runs a program to completion and returns its standard output; throws
// MediaError when it cannot start or exits non-zero.
std::string RunAndCapture(const std::vector<std::string>& argv);

}  // namespace deskcodec::tool
