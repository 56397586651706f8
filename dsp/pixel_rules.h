// The per-pixel arithmetic of the delta stream that every kernel shares:
// the exact packer's normalising, a pair follower's luma and its rebuilding.
//
// Everything here has internal linkage on purpose: this header is included
// by files built with different instruction sets, and a shared inline copy
// could be picked by the linker for a file whose processor lacks them.
#pragma once

#include <cstdint>

namespace deskcodec::detail {
namespace {

inline std::int32_t ClampByte(std::int32_t value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// The exact packer's value of a pixel: a blue byte of 0 becomes 1, the other
// 24 bits stay, so a literal never opens with 0x00.
constexpr std::uint32_t NormalisePixel(std::uint32_t pixel) { return (pixel & 0xFFu) == 0 ? pixel | 1u : pixel; }

// Luma of a pixel's own B, G and R: 0..255, as the weights sum to 256.
inline std::uint32_t FollowerLuma(std::uint32_t pixel) {
  const std::uint32_t b = pixel & 0xFFu;
  const std::uint32_t g = (pixel >> 8) & 0xFFu;
  const std::uint32_t r = (pixel >> 16) & 0xFFu;
  return (29 * b + 150 * g + 77 * r) >> 8;
}

// A follower's word from its leader's decoded word (B G R, luma on top):
// the leader's chroma with the follower's luma, luma kept as fourth byte.
// The shifts of negative values round towards minus infinity.
inline std::uint32_t RebuildFollower(std::uint32_t leaderWord) {
  const std::int32_t b = static_cast<std::int32_t>(leaderWord & 0xFFu);
  const std::int32_t g = static_cast<std::int32_t>((leaderWord >> 8) & 0xFFu);
  const std::int32_t r = static_cast<std::int32_t>((leaderWord >> 16) & 0xFFu);
  const std::int32_t y = static_cast<std::int32_t>(leaderWord >> 24);
  const std::int32_t cb = ClampByte(((128 * b - 85 * g - 43 * r) >> 8) + 128);
  const std::int32_t cr = ClampByte(((128 * r - 107 * g - 21 * b) >> 8) + 128);
  const std::int32_t outR = ClampByte((256 * y + 359 * (cr - 128)) >> 8);
  const std::int32_t outG = ClampByte((256 * y - 88 * (cb - 128) - 183 * (cr - 128)) >> 8);
  const std::int32_t outB = ClampByte((256 * y + 454 * (cb - 128)) >> 8);
  return static_cast<std::uint32_t>(outB) | static_cast<std::uint32_t>(outG) << 8 |
         static_cast<std::uint32_t>(outR) << 16 | (leaderWord & 0xFF000000u);
}

}  // namespace
}  // namespace deskcodec::detail
