// A build without the video library: no stream can be made, so the encoder's
// region step codes every frame exactly and the decoder refuses packets that
// carry region streams.
#include "platform/video_codec.h"

namespace deskcodec::platform {

VideoEncoder* CreateVideoEncoder(std::int32_t, std::int32_t, int, int) { return nullptr; }
void DestroyVideoEncoder(VideoEncoder*) {}
VideoPlanes VideoEncoderInput(VideoEncoder*) { return VideoPlanes{}; }
bool SetVideoQuantizer(VideoEncoder*, int) { return false; }
bool EncodeVideoFrame(VideoEncoder*, bool, const std::uint8_t**, std::size_t*) { return false; }

VideoDecoder* CreateVideoDecoder(int) { return nullptr; }
void DestroyVideoDecoder(VideoDecoder*) {}
bool DecodeVideoFrame(VideoDecoder*, const std::uint8_t*, std::size_t, VideoPlanes*) { return false; }

}  // namespace deskcodec::platform
