// The first bits of a VP9 frame: enough to refuse, before the video library
// sees it, a frame of another profile, sampling or size than its region's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec {

struct Vp9FrameFacts {
  bool keyframe;
  bool intraOnly;
  bool hasSize;  // the header gives the size (else it takes a reference's)
  std::int32_t width, height;
};

// Reads the uncompressed header of one frame of profile 1, 8 bits, 4:4:4,
// shown. False for anything else: another profile or sampling, a shown
// existing frame, a hidden frame, a superframe index, a cut header.
bool ReadVp9Frame(const std::uint8_t* data, std::size_t size, Vp9FrameFacts& facts);

}  // namespace deskcodec
