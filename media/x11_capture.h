// The live screen of an X display, read natively: the picture through
// MIT-SHM (shared memory, no copy through a socket), and only the areas that
// XDamage reports as changed since the frame before. The pointer is not
// drawn into the frames: viewers draw it from its own messages.
//
// Input name "x11:DISPLAY", e.g. "x11::0" or "x11::1.0"; frames are paced at
// --fps (default 30).
#pragma once

#include <memory>
#include <string>

#include "media/frame_io.h"

namespace deskcodec::tool {

inline constexpr const char* kX11Prefix = "x11:";

// Opens the display; throws MediaError when it cannot be had or its pixels
// are not 32-bit B, G, R, X.
std::unique_ptr<FrameSource> OpenX11Source(const std::string& display, const SourceOptions& options);

}  // namespace deskcodec::tool
