// Region video in the WebAssembly build: the page decodes each VP9 frame with
// the browser's video decoder and stages its Y, U, V planes here under the
// frame's bytes, in the order the packet lists them. DecodeVideoFrame then
// takes the first unused staged planes of the same bytes; a frame with none
// staged does not decode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec::platform {

// Stages the planes of the VP9 frame `frame` (`bytes` long): `planes` holds
// Y, then U, then V, each `width` x `height` bytes, rows top first. False for
// an empty size.
bool StageVideoPlanes(const std::uint8_t* frame, std::size_t bytes, const std::uint8_t* planes, std::int32_t width,
                      std::int32_t height);

// Forgets every staged frame.
void ClearStagedVideoFrames();

}  // namespace deskcodec::platform
