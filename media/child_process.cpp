#include "media/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "media/media_error.h"

extern char** environ;

namespace deskcodec::tool {

std::optional<std::string> FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Pipe pipe) : program_(argv.at(0)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw MediaError("cannot make a pipe for " + program_ + ": " + std::strerror(errno));
  const int childEnd = pipe == Pipe::kReadStdout ? fds[1] : fds[0];
  fd_ = pipe == Pipe::kReadStdout ? fds[0] : fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childEnd, pipe == Pipe::kReadStdout ? STDOUT_FILENO : STDIN_FILENO);
  if (pipe == Pipe::kReadStdout) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int result = posix_spawnp(&pid_, program_.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(childEnd);
  if (result != 0) {
    ::close(fd_);
    fd_ = -1;
    pid_ = -1;
    throw MediaError("cannot run " + program_ + ": " + std::strerror(result));
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) Wait();
}

std::size_t ChildProcess::Read(void* out, std::size_t bytes) {
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::read(fd_, p + done, bytes - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += std::size_t(got);
  }
  return done;
}

bool ChildProcess::Write(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t put = ::write(fd_, p + done, bytes - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += std::size_t(put);
  }
  return true;
}

int ChildProcess::Wait() {
  if (status_) return *status_;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) {
      status_ = 127;
      return *status_;
    }
  }
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  return *status_;
}

std::string RunAndCapture(const std::vector<std::string>& argv) {
  ChildProcess child(argv, ChildProcess::Pipe::kReadStdout);
  std::string out;
  char buffer[4096];
  for (;;) {
    const std::size_t got = child.Read(buffer, sizeof buffer);
    out.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  const int status = child.Wait();
  if (status != 0) throw MediaError(argv[0] + " failed (exit status " + std::to_string(status) + ")");
  return out;
}

}  // namespace deskcodec::tool
