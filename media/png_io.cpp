#include "media/png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/frame_limits.h"
#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

// Deflate packs at most 1032 bytes into one; a header that declares more
// rows than its file could hold is refused before anything is allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "";
};

void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The libpng calls, each behind its own setjmp so that no C++ object lives
// across a longjmp; false with state.message set on failure.
bool ReadHeader(ReadState& state, std::FILE* file, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_init_io(state.png, file);
  png_set_user_limits(state.png, png_uint_32(kMaxFrameSide), png_uint_32(kMaxFrameSide));
  png_read_info(state.png, state.info);
  *width = png_get_image_width(state.png, state.info);
  *height = png_get_image_height(state.png, state.info);
  // Every kind of PNG to 8-bit B, G, R, A. 16-bit samples are scaled as
  // numbers, without the gamma handling that would brighten them.
  const png_byte colour = png_get_color_type(state.png, state.info);
  png_set_scale_16(state.png);
  png_set_packing(state.png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state.png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_expand_gray_1_2_4_to_8(state.png);
  if (png_get_valid(state.png, state.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state.png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(state.png);
  png_set_bgr(state.png);
  png_set_filler(state.png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha
  png_set_interlace_handling(state.png);
  png_read_update_info(state.png, state.info);
  return png_get_rowbytes(state.png, state.info) == std::size_t(*width) * 4;
}

bool ReadRows(ReadState& state, png_bytepp rows) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_read_image(state.png, rows);
  png_read_end(state.png, nullptr);
  return true;
}

}  // namespace

Picture ReadPng(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw MediaError("cannot read PNG " + name + ": " + std::strerror(errno));
  ReadState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (state.png) state.info = png_create_info_struct(state.png);
  struct Cleanup {
    ReadState& state;
    std::FILE* file;
    ~Cleanup() {
      png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
      std::fclose(file);
    }
  } cleanup{state, file};
  if (!state.info) throw MediaError("cannot read PNG " + name + ": out of memory");

  png_uint_32 width = 0, height = 0;
  if (!ReadHeader(state, file, &width, &height)) {
    throw MediaError("cannot read PNG " + name + ": " + (*state.message ? state.message : "unsupported layout"));
  }
  CheckFrameSize(width, height, "PNG " + name);
  std::error_code error;
  const std::uint64_t fileBytes = std::filesystem::file_size(path, error);
  // The least a PNG of this size decompresses to: one bit a pixel and a
  // filter byte a row.
  const std::uint64_t leastData = std::uint64_t(height) * (1 + (std::uint64_t(width) + 7) / 8);
  if (!error && leastData > kMaxDeflateRatio * fileBytes + 4096) {
    throw MediaError("cannot read PNG " + name + ": it declares " + std::to_string(width) + "x" +
                     std::to_string(height) + " pixels, more than its " + std::to_string(fileBytes) +
                     " bytes can hold");
  }
  Picture picture;
  picture.width = int(width);
  picture.height = int(height);
  picture.bgrx.resize(std::size_t(width) * height * 4);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = picture.bgrx.data() + std::size_t(y) * width * 4;
  if (!ReadRows(state, rows.data())) throw MediaError("cannot read PNG " + name + ": " + state.message);
  return picture;
}
void WritePng(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> bgrx, bool fast) {
  if (bgrx.size() != std::size_t(width) * std::size_t(height) * 4) {
    throw MediaError("internal: picture size does not match " + path.string());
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
    throw MediaError("cannot write PNG " + path.string() + ": " + why);
  }
}

}  // namespace deskcodec::tool
