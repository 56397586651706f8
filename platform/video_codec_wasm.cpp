// The video library of the WebAssembly build: no encoder (the viewer only
// decodes), and decoders that hand back the planes the page staged for each
// frame's bytes (the browser's own VP9 decoder made them).
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/video_codec.h"
#include "platform/video_staging.h"

namespace deskcodec::platform {

struct VideoDecoder {
  std::vector<std::uint8_t> planes;  // the last frame's planes, shown by `out`
};

namespace {

struct StagedFrame {
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> planes;
  std::int32_t width;
  std::int32_t height;
  bool used = false;
};

std::vector<StagedFrame>& Staged() {
  static std::vector<StagedFrame> staged;
  return staged;
}

}  // namespace

bool StageVideoPlanes(const std::uint8_t* frame, std::size_t bytes, const std::uint8_t* planes, std::int32_t width,
                      std::int32_t height) {
  if (width <= 0 || height <= 0) return false;
  const std::size_t size = std::size_t(width) * std::size_t(height) * 3;
  Staged().push_back(StagedFrame{{frame, frame + bytes}, {planes, planes + size}, width, height});
  return true;
}

void ClearStagedVideoFrames() { Staged().clear(); }

VideoEncoder* CreateVideoEncoder(std::int32_t, std::int32_t, int, int) { return nullptr; }
void DestroyVideoEncoder(VideoEncoder*) {}
VideoPlanes VideoEncoderInput(VideoEncoder*) { return VideoPlanes{}; }
bool SetVideoQuantizer(VideoEncoder*, int) { return false; }
bool EncodeVideoFrame(VideoEncoder*, bool, const std::uint8_t**, std::size_t*) { return false; }

VideoDecoder* CreateVideoDecoder(int) { return new VideoDecoder(); }
void DestroyVideoDecoder(VideoDecoder* decoder) { delete decoder; }

bool DecodeVideoFrame(VideoDecoder* decoder, const std::uint8_t* data, std::size_t size, VideoPlanes* out) {
  if (!decoder) return false;
  for (StagedFrame& staged : Staged()) {
    if (staged.used || staged.frame.size() != size || !std::equal(staged.frame.begin(), staged.frame.end(), data)) {
      continue;
    }
    staged.used = true;
    decoder->planes = std::move(staged.planes);
    const std::size_t plane = std::size_t(staged.width) * std::size_t(staged.height);
    std::uint8_t* base = decoder->planes.data();
    *out = VideoPlanes{{base, base + plane, base + 2 * plane},
                       {staged.width, staged.width, staged.width},
                       staged.width,
                       staged.height};
    return true;
  }
  return false;
}

}  // namespace deskcodec::platform
