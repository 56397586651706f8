// The largest frames the tool handles: what a session file can record
// (16-bit sides in its stream header) and what the codec accepts (a frame
// under 2 GiB, as it sizes buffers in 32-bit signed arithmetic). Every input
// reader checks a declared size against these before it allocates anything.
#pragma once

#include <cstdint>
#include <string>

namespace deskcodec::tool {

inline constexpr std::int64_t kMaxFrameSide = 65535;
inline constexpr std::uint64_t kMaxFrameBytes = 0x7FFFFFFFu - 16;

// Throws ToolError naming `what` (e.g. "PNG a.png") unless width x height
// lies within 1..kMaxFrameSide on both sides and within kMaxFrameBytes.
void CheckFrameSize(std::int64_t width, std::int64_t height, const std::string& what);

}  // namespace deskcodec::tool
