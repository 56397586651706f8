// Coding one unit (a half, or the whole frame in whole-frame mode) of a
// frame: what it reads comes in the job, what it writes goes to its own
// EncoderHalf and the result it returns, so the two halves of a frame share
// nothing they write.
#pragma once

#include <cstdint>

#include "core/codec_state.h"
#include "platform/imaging.h"

namespace deskcodec {

struct HalfJob {
  const EncodeJob* frame;  // its quality the level the unit is coded at
  int index;               // 0 or 1: which half of the frame (0 for a whole frame)
  std::int32_t unitBytes;
  bool wholeFrame;
  const platform::Clsid* jpegEncoder;
};

struct CodedHalf {
  std::uint32_t kind;    // PAYLOAD_*
  std::uint32_t length;  // bytes of the payload, in the half's `payload`
};

CodedHalf EncodeHalf(EncoderHalf& half, const HalfJob& job);

}  // namespace deskcodec
