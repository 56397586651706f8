// JPEG decoding in the WebAssembly build: the browser's image decoder turns a
// payload into pixels before the packet is decoded, and the page stages them
// here under the payload's bytes. DrawJpegOnCanvas then draws the staged
// picture of the same bytes; a payload with none staged does not decode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec::platform {

// Stages the picture of the JPEG `jpeg` (`bytes` long): `rgba` holds
// `width` x `rows` pixels, R, G, B, A bytes, top row first. False for an
// empty size.
bool StageJpegPicture(const std::uint8_t* jpeg, std::size_t bytes, const std::uint8_t* rgba, std::int32_t width,
                      std::int32_t rows);

// Forgets every staged picture.
void ClearStagedJpegPictures();

}  // namespace deskcodec::platform
