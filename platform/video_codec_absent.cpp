// A build without the video library (the share viewer's WebAssembly decoder,
// whose page decodes region streams with the browser's own video decoder):
// no stream can be made here, so an encoder's region step would code every
// frame exactly and this decoder refuses packets that carry region streams.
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
