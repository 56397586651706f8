// The bits of a frame's flags that choose how it is coded. The driver takes
// them from the host's dwFlags unchanged; the library sets them from its
// options.
#pragma once

#include <cstdint>

namespace deskcodec {

constexpr std::uint32_t CODEC_FORCE_KEYFRAME = 0x100;  // a keyframe: JPEG halves, or exact ones in lossless mode
constexpr std::uint32_t CODEC_WHOLE_FRAME = 0x200;     // one unit, bare payload, reduced level
constexpr std::uint32_t CODEC_ADAPTIVE = 0x400;        // JPEG when over 1/8 of the half changed
constexpr std::uint32_t CODEC_GRAYSCALE = 0x800;       // grey the input in place first
constexpr std::uint32_t CODEC_LOSSLESS = 0x1000;       // exact halves (PAYLOAD_EXACT) instead of delta halves
constexpr std::uint32_t CODEC_MIXED = 0x2000;          // exact halves, natural regions through VP9 streams

}  // namespace deskcodec
