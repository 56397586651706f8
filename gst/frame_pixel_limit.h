// The largest frame the decoder accepts a stream for, unless its max-pixels
// property says otherwise: an 8K screen (7680 x 4320) or any desktop of as
// many pixels. A stream declares its frame size before any packet proves it,
// and the decoder holds frames of that size.
#pragma once

#include <cstdint>

namespace deskcodec::gst {

inline constexpr std::uint64_t kDefaultMaxPixels = 7680 * 4320;

}  // namespace deskcodec::gst
