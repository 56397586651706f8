// The encoder's pixel passes one word at a time, as FORMAT.md states them.
#include "dsp/kernels.h"
#include "dsp/pixel_rules.h"

namespace deskcodec::plain {

// Runs the grey conversion, the change count and the reference update one pixel at a time; the
// vector versions also call these for their last few pixels. An n of 0 does nothing.
void ConvertToGrey(std::uint32_t* pixels, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint32_t pixel = pixels[i];
    const std::uint32_t b = pixel & 0xFFu;
    const std::uint32_t g = (pixel >> 8) & 0xFFu;
    const std::uint32_t r = (pixel >> 16) & 0xFFu;
    // The weights add up to 4, so grey stays within a byte. B 10, G 20, R 30 gives 80 >> 2 = 20,
    // and the multiplication below copies it to 0x141414.
    const std::uint32_t grey = (b + 2 * g + r) >> 2;
    pixels[i] = (pixel & 0xFF000000u) | grey * 0x010101u;
  }
}

std::int32_t CountChangedPixels(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t n,
                                std::uint32_t mask) {
  std::int32_t changed = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (detail::NormalisePixel(input[i] | mask) != detail::NormalisePixel(reference[i])) ++changed;
  }
  return changed;
}

void StoreMaskedReference(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n, std::uint32_t mask) {
  for (std::int32_t i = 0; i < n; ++i) reference[i] = detail::NormalisePixel(input[i]) | mask;
}

}  // namespace deskcodec::plain
