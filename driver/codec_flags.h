// The host-defined bits of dwFlags that choose how a frame is coded.
#pragma once

#include "platform/video_for_windows.h"

namespace deskcodec {

constexpr DWORD CODEC_FORCE_KEYFRAME = 0x100;  // code the half as JPEG
constexpr DWORD CODEC_WHOLE_FRAME = 0x200;     // one unit, bare payload, reduced level
constexpr DWORD CODEC_ADAPTIVE = 0x400;        // JPEG when over 1/8 of the half changed
constexpr DWORD CODEC_GRAYSCALE = 0x800;       // grey the input in place first

}  // namespace deskcodec
