// Names that come from input data (a scene's frame file, an output named
// after a scene) are joined to a folder only when the result stays inside it.
#pragma once

#include <filesystem>
#include <string>

namespace deskcodec::tool {

// `folder / name`, or MediaError when `name` is empty, absolute, climbs with
// "..", or leads (through symbolic links too) outside `folder`. `what` names
// the value in the message, e.g. "meta.json's \"file\"".
std::filesystem::path PathInside(const std::filesystem::path& folder, const std::string& name, const std::string& what);

// True for a single file name: no separator, not "." or "..", no control
// characters, at most 255 bytes.
bool IsPlainFileName(const std::string& name);

}  // namespace deskcodec::tool
