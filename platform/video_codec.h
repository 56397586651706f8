// One real-time VP9 stream per object, in 4:4:4 (profile 1, 8 bits, full
// range): the only place the codec reaches the video library, so that a build
// for another system needs nothing but that library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec::platform {

// Three planes Y, U, V of width x height bytes, rows top first.
struct VideoPlanes {
  std::uint8_t* plane[3];
  std::int32_t stride[3];
  std::int32_t width;
  std::int32_t height;
};

struct VideoEncoder;
struct VideoDecoder;

// An encoder in real-time mode at the fastest speed, at `quantizer` (0 best
// to 63 smallest, a constant-quality target); nullptr when it cannot be made.
VideoEncoder* CreateVideoEncoder(std::int32_t width, std::int32_t height, int quantizer, int threads);
void DestroyVideoEncoder(VideoEncoder* encoder);
// The planes the next EncodeVideoFrame reads; the caller fills them.
VideoPlanes VideoEncoderInput(VideoEncoder* encoder);
// Takes effect from the next frame.
bool SetVideoQuantizer(VideoEncoder* encoder, int quantizer);
// Codes the input planes as the stream's next frame (a keyframe when asked,
// and always the first). `data` then points at the frame's bytes, which
// stay valid until the next call. False when the library fails.
bool EncodeVideoFrame(VideoEncoder* encoder, bool keyframe, const std::uint8_t** data, std::size_t* size);

VideoDecoder* CreateVideoDecoder(int threads);
void DestroyVideoDecoder(VideoDecoder* decoder);
// Decodes one frame of the stream; `out` then shows its planes until the
// next call. False when the data does not decode to exactly one 8-bit
// 4:4:4 frame.
bool DecodeVideoFrame(VideoDecoder* decoder, const std::uint8_t* data, std::size_t size, VideoPlanes* out);

}  // namespace deskcodec::platform
