#include "media/contained_path.h"

#include <algorithm>

#include "media/media_error.h"

namespace deskcodec::tool {

namespace fs = std::filesystem;

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

fs::path PathInside(const fs::path& folder, const std::string& name, const std::string& what) {
  const auto refuse = [&](const std::string& why) {
    return MediaError(what + " \"" + name + "\" " + why + " (it must name a file inside " + folder.string() + ")");
  };
  if (name.empty()) throw refuse("is empty");
  if (name.find('\0') != std::string::npos ||
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    throw refuse("holds control characters");
  }
  const fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    throw refuse("is an absolute path");
  }
  for (const fs::path& part : relative) {
    if (part == "..") throw refuse("climbs out with \"..\"");
  }
  // Symbolic links may still lead elsewhere: compare the resolved paths.
  std::error_code error;
  const fs::path base = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) throw MediaError("cannot resolve " + folder.string() + ": " + error.message());
  const fs::path joined = fs::weakly_canonical(base / relative, error);
  if (error) throw MediaError("cannot resolve " + (folder / relative).string() + ": " + error.message());
  const auto [baseEnd, joinedAt] = std::mismatch(base.begin(), base.end(), joined.begin(), joined.end());
  if (baseEnd != base.end() || joinedAt == joined.end()) throw refuse("leads outside the folder");
  return folder / relative;
}

}  // namespace deskcodec::tool
