// The largest frame the decoder accepts a stream for, unless its max-pixels
// property says otherwise: what the codec itself can hold (a frame under
// 2 GiB). A stream declares its frame size before any packet proves it, so a
// host that reads untrusted files sets a lower limit.
#pragma once

#include <cstdint>

namespace deskcodec::gst {

inline constexpr std::uint64_t kDefaultMaxPixels = (std::uint64_t{INT32_MAX} - 16) / 4;

}  // namespace deskcodec::gst
