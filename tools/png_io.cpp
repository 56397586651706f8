#include "tools/png_io.h"

#include <png.h>

#include <cstring>
#include <string>

#include "tools/tool_error.h"

namespace deskcodec::tool {

Picture ReadPng(const std::filesystem::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    const std::string why = image.message;
    png_image_free(&image);
    throw ToolError("cannot read PNG " + path.string() + ": " + why);
  }
  image.format = PNG_FORMAT_BGRA;
  Picture picture;
  picture.width = int(image.width);
  picture.height = int(image.height);
  picture.bgrx.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.bgrx.data(), 0, nullptr)) {
    const std::string why = image.message;
    png_image_free(&image);
    throw ToolError("cannot read PNG " + path.string() + ": " + why);
  }
  return picture;
}

void WritePng(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> bgrx,
              bool fast) {
  if (bgrx.size() != std::size_t(width) * std::size_t(height) * 4) {
    throw ToolError("internal: picture size does not match " + path.string());
  }
  // libpng's simple writer wants packed B, G, R.
  std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
  for (std::size_t i = 0, o = 0; i < bgrx.size(); i += 4, o += 3) {
    bgr[o] = bgrx[i];
    bgr[o + 1] = bgrx[i + 1];
    bgr[o + 2] = bgrx[i + 2];
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_BGR;
  if (fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  if (!png_image_write_to_file(&image, path.c_str(), 0, bgr.data(), 0, nullptr)) {
    const std::string why = image.message;
    png_image_free(&image);
    throw ToolError("cannot write PNG " + path.string() + ": " + why);
  }
}

}  // namespace deskcodec::tool
