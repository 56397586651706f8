// Outputs that appear complete or not at all. Each is written under a unique
// temporary name beside its target and moved over the target only when
// committed; until then the target is untouched, and a failure or an
// interrupt (the object's destruction without Commit) removes the temporary.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "media/avi_session.h"

namespace deskcodec::tool {

// Throws MediaError when `output` names the same file as `input`.
void RefuseOutputOverInput(const std::filesystem::path& input, const std::filesystem::path& output);

class PendingFile {
 public:
  // Refuses an existing target unless `force`, and even then anything but a
  // regular file (a folder, a device, a link). The temporary keeps the
  // target's extension, so that programs that go by it (ffmpeg) still can.
  PendingFile(const std::filesystem::path& target, bool force);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& path() const { return temporary_; }
  const std::filesystem::path& target() const { return target_; }
  // The temporary, opened for writing (once).
  UniqueFile TakeFile();
  // Moves the temporary over the target; throws MediaError when it cannot.
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  bool force_;
  int descriptor_ = -1;
  bool committed_ = false;
};

class PendingFolder {
 public:
  // A folder of new files. A new folder is made beside the target and
  // renamed to it. Into an existing folder the files are moved at the end;
  // with `force` the files there for which `replaced` answers true (old
  // frames) go first, and without it the folder may hold none of them.
  PendingFolder(const std::filesystem::path& target, bool force,
                std::function<bool(const std::filesystem::path&)> replaced);
  ~PendingFolder();
  PendingFolder(const PendingFolder&) = delete;
  PendingFolder& operator=(const PendingFolder&) = delete;

  // Where the new files go until Commit.
  const std::filesystem::path& path() const { return temporary_; }
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::function<bool(const std::filesystem::path&)> replaced_;
  bool existing_ = false;
  bool committed_ = false;
};

}  // namespace deskcodec::tool
