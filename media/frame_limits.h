// The largest frames the tool handles: what a session file can record
// (16-bit sides in its stream header) and what the codec accepts (a frame
// under 2 GiB, as it sizes buffers in 32-bit signed arithmetic). Every input
// reader checks a declared size against these before it allocates anything.
#pragma once

#include <cstdint>
#include <string>

namespace deskcodec::tool {

inline constexpr std::int64_t kMaxFrameSide = 65535;

// Throws MediaError naming `what` (e.g. "PNG a.png") unless width x height
// lies within 1..kMaxFrameSide on both sides and within the codec's
// kMaxFrameBytes (core/frame_geometry.h).
void CheckFrameSize(std::int64_t width, std::int64_t height, const std::string& what);

}  // namespace deskcodec::tool
