// The colour mask ORed into pixels before they are compared or stored: the
// lowest bit of B, G and R always, and without adaptive mode one to three
// more low bits at levels 3 to 1, so small colour changes do not count.
#pragma once

#include <cstdint>

#include "core/codec_flags.h"

namespace deskcodec {

constexpr std::uint32_t kBaseColourMask = 0x010101u;

constexpr std::uint32_t ColourMask(std::uint32_t flags, std::uint32_t level) {
  std::uint32_t mask = kBaseColourMask;
  if ((flags & CODEC_ADAPTIVE) == 0 && level < 4) {
    for (std::uint32_t i = level; i < 4; ++i) mask = (mask * 2u) | kBaseColourMask;
  }
  return mask;
}

}  // namespace deskcodec
