// PNG images in and out, as 32-bit B, G, R, X frames with rows top to bottom.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace deskcodec::tool {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;  // width * height * 4, top row first
};

// Any PNG (grey, palette, RGB, with or without alpha, 8 or 16 bits); the
// fourth byte is the alpha (255 for opaque images). Throws MediaError.
Picture ReadPng(const std::filesystem::path& path);

// Writes B, G, R as an RGB PNG (the fourth byte is not image data). `fast`
// trades size for speed. Throws MediaError.
void WritePng(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> bgrx,
              bool fast = true);

}  // namespace deskcodec::tool
