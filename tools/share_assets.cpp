#include "tools/share_assets.h"

namespace deskcodec::tool {

// Paths must match byte for byte, without a leading slash. The pointer refers to the table behind
// ViewerAssets.
const EmbeddedFile* FindViewerAsset(std::string_view path) {
  for (const EmbeddedFile& file : ViewerAssets()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// Suffixes are case-sensitive: "a.PNG" is served as application/octet-stream.
std::string_view AssetContentType(std::string_view path) {
  const auto endsWith = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".js") || endsWith(".mjs")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace deskcodec::tool
