// The zstd that the codec links (compiled in on Windows, the system's library
// elsewhere): a screen-like buffer goes through compression and back, at the
// levels a codec would pick, and damaged frames are refused.
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Rows of 32-bit pixels, mostly flat with a few changing runs: compressible,
// but not trivially so.
std::vector<std::uint8_t> ScreenLikeBytes(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> bytes(width * height * 4);
  std::uint32_t state = 12345;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &bytes[(y * width + x) * 4];
      const bool text = (x / 7 + y / 13) % 5 == 0;
      state = state * 1103515245u + 12345u;
      pixel[0] = text ? static_cast<std::uint8_t>(state >> 24) : 0xF0;
      pixel[1] = text ? static_cast<std::uint8_t>(state >> 16) : 0xE8;
      pixel[2] = static_cast<std::uint8_t>(y);
      pixel[3] = 0;
    }
  }
  return bytes;
}

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& input, int level) {
  std::vector<std::uint8_t> packed(ZSTD_compressBound(input.size()));
  const std::size_t size = ZSTD_compress(packed.data(), packed.size(), input.data(), input.size(), level);
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  packed.resize(ZSTD_isError(size) ? 0 : size);
  return packed;
}

TEST(ZstdLink, RoundTripsAtSeveralLevels) {
  const std::vector<std::uint8_t> input = ScreenLikeBytes(640, 120);
  for (const int level : {1, 3, 9, 19}) {
    SCOPED_TRACE(level);
    const std::vector<std::uint8_t> packed = Compress(input, level);
    ASSERT_FALSE(packed.empty());
    EXPECT_LT(packed.size(), input.size() / 2);
    EXPECT_EQ(ZSTD_getFrameContentSize(packed.data(), packed.size()), input.size());

    std::vector<std::uint8_t> output(input.size());
    const std::size_t size = ZSTD_decompress(output.data(), output.size(), packed.data(), packed.size());
    ASSERT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    ASSERT_EQ(size, input.size());
    EXPECT_EQ(output, input);
  }
}

TEST(ZstdLink, ContextsAreReusableAcrossFrames) {
  ZSTD_CCtx* compressor = ZSTD_createCCtx();
  ZSTD_DCtx* decompressor = ZSTD_createDCtx();
  ASSERT_NE(compressor, nullptr);
  ASSERT_NE(decompressor, nullptr);
  std::vector<std::uint8_t> input = ScreenLikeBytes(320, 60);
  std::vector<std::uint8_t> packed(ZSTD_compressBound(input.size()));
  std::vector<std::uint8_t> output(input.size());
  for (int frame = 0; frame < 3; ++frame) {
    input[static_cast<std::size_t>(frame) * 977] ^= 0x5A;  // each frame differs a little
    const std::size_t size = ZSTD_compressCCtx(compressor, packed.data(), packed.size(), input.data(),
                                               input.size(), 3);
    ASSERT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    const std::size_t back = ZSTD_decompressDCtx(decompressor, output.data(), output.size(), packed.data(), size);
    ASSERT_FALSE(ZSTD_isError(back)) << ZSTD_getErrorName(back);
    EXPECT_EQ(output, input) << "frame " << frame;
  }
  ZSTD_freeCCtx(compressor);
  ZSTD_freeDCtx(decompressor);
}

TEST(ZstdLink, RefusesDamagedFrames) {
  const std::vector<std::uint8_t> input = ScreenLikeBytes(320, 60);
  const std::vector<std::uint8_t> packed = Compress(input, 3);
  ASSERT_GT(packed.size(), 16u);
  std::vector<std::uint8_t> output(input.size());

  // Cut short.
  EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(output.data(), output.size(), packed.data(), packed.size() - 5)));
  // Checksum-free frames still fail on a wrong magic number.
  std::vector<std::uint8_t> damaged = packed;
  damaged[0] ^= 0xFF;
  EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(output.data(), output.size(), damaged.data(), damaged.size())));
  // An output buffer smaller than the content.
  EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(output.data(), output.size() - 1, packed.data(), packed.size())));
}

}  // namespace
