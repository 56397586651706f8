#include "media/frame_limits.h"

#include "core/frame_geometry.h"
#include "media/media_error.h"

namespace deskcodec::tool {

void CheckFrameSize(std::int64_t width, std::int64_t height, const std::string& what) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width < 1 || height < 1) throw MediaError(what + ": frame size " + size + " has no pixels");
  if (width > kMaxFrameSide || height > kMaxFrameSide) {
    throw MediaError(what + ": frame size " + size + " is over the limit of " + std::to_string(kMaxFrameSide) +
                     " pixels a side");
  }
  if (deskcodec::CheckFrameSize(width, height, true) == FrameSizeFault::kTooLarge) {
    throw MediaError(what + ": frame size " + size + " is over the codec's limit of 2 GiB a frame");
  }
}

}  // namespace deskcodec::tool
