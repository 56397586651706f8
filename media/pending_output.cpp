#include "media/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

namespace fs = std::filesystem;

// "frames/" names the folder "frames".
fs::path WithoutTrailingSeparator(const fs::path& path) {
  return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

fs::path FolderOf(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::string Errno() { return std::strerror(errno); }

// rename() that never replaces what is at `to`: EEXIST when something is.
int RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link fails the same way.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

// mkstemp and mkdtemp make their files private (0600, 0700); an output gets
// the permissions any new file of the user gets, as the umask leaves them.
mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void RefuseOutputOverInput(const fs::path& input, const fs::path& output) {
  std::error_code error;
  if (fs::equivalent(input, output, error)) {
    throw MediaError(output.string() + " is the input " + input.string() + "; write to another name");
  }
}

PendingFile::PendingFile(const fs::path& target, bool force) : target_(target), force_(force) {
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    if (!force) throw MediaError(target.string() + " exists; use --force to replace it");
    if (!S_ISREG(existing.st_mode)) {
      throw MediaError(target.string() + " is not a regular file; --force replaces only files");
    }
  }
  const fs::path name = target.filename();
  std::string pattern = (FolderOf(target) / name.stem()).string() + ".part-XXXXXX";
  const std::string extension = name.extension().string();
  pattern += extension;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  descriptor_ = ::mkstemps(buffer.data(), int(extension.size()));
  if (descriptor_ < 0) throw MediaError("cannot create a file beside " + target.string() + ": " + Errno());
  temporary_ = buffer.data();
  if (::fchmod(descriptor_, 0666 & ~Umask()) != 0) {
    const std::string reason = Errno();
    ::close(descriptor_);
    ::unlink(temporary_.c_str());
    throw MediaError("cannot set the permissions of " + temporary_.string() + ": " + reason);
  }
}

PendingFile::~PendingFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!committed_) ::unlink(temporary_.c_str());
}

UniqueFile PendingFile::TakeFile() {
  if (descriptor_ < 0) throw MediaError("internal: " + temporary_.string() + " was already taken");
  UniqueFile file(::fdopen(descriptor_, "w+b"));
  if (!file) throw MediaError("cannot open " + temporary_.string() + ": " + Errno());
  descriptor_ = -1;
  return file;
}

void PendingFile::Commit() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  if (force_) {
    struct stat existing {};
    if (::lstat(target_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
      throw MediaError(target_.string() + " is not a regular file; --force replaces only files");
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      throw MediaError("cannot rename " + temporary_.string() + " to " + target_.string() + ": " + Errno());
    }
  } else if (RenameNoReplace(temporary_, target_) != 0) {
    if (errno == EEXIST) throw MediaError(target_.string() + " appeared meanwhile; use --force to replace it");
    throw MediaError("cannot rename " + temporary_.string() + " to " + target_.string() + ": " + Errno());
  }
  committed_ = true;
}

PendingFolder::PendingFolder(const fs::path& target, bool force, std::function<bool(const fs::path&)> replaced)
    : target_(WithoutTrailingSeparator(target)), replaced_(std::move(replaced)) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target_, error);
  existing_ = fs::exists(status);
  if (existing_ && !fs::is_directory(status)) throw MediaError(target_.string() + " exists and is not a folder");
  if (existing_ && !force) {
    for (const fs::directory_entry& entry : fs::directory_iterator(target_, error)) {
      if (replaced_(entry.path())) {
        throw MediaError(target_.string() + " already holds PNG files; use --force to replace them");
      }
    }
  }
  // In an existing folder the new files wait in a hidden folder inside it, on
  // the same file system as their final place.
  const std::string pattern =
      existing_ ? (target_ / ".deskcodec-part-XXXXXX").string() : target_.string() + ".part-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) throw MediaError("cannot create a folder for " + target_.string() + ": " + Errno());
  temporary_ = buffer.data();
  // A new folder becomes the target itself; the hidden one is only passed through.
  if (!existing_ && ::chmod(temporary_.c_str(), 0777 & ~Umask()) != 0) {
    const std::string reason = Errno();
    fs::remove(temporary_, error);
    throw MediaError("cannot set the permissions of " + temporary_.string() + ": " + reason);
  }
}

PendingFolder::~PendingFolder() {
  if (committed_) return;
  std::error_code error;
  fs::remove_all(temporary_, error);
}

void PendingFolder::Commit() {
  std::error_code error;
  if (!existing_) {
    if (RenameNoReplace(temporary_, target_) != 0) {
      throw MediaError("cannot rename " + temporary_.string() + " to " + target_.string() + ": " + Errno());
    }
    committed_ = true;
    return;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(target_, error)) {
    if (entry.is_regular_file() && replaced_(entry.path())) fs::remove(entry.path(), error);
  }
  std::vector<fs::path> made;
  for (const fs::directory_entry& entry : fs::directory_iterator(temporary_, error)) made.push_back(entry.path());
  if (error) throw MediaError("cannot list " + temporary_.string() + ": " + error.message());
  for (const fs::path& file : made) {
    fs::rename(file, target_ / file.filename(), error);
    if (error) throw MediaError("cannot move " + file.string() + " into " + target_.string() + ": " + error.message());
  }
  fs::remove(temporary_, error);
  committed_ = true;
}

}  // namespace deskcodec::tool
