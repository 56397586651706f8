#include "format/stream_format.h"

#include "format/little_endian.h"

namespace deskcodec {

void WriteStreamFormatExtra(const StreamFormatExtra& extra, std::uint8_t* out) {
  StoreLe32(out, kStreamFormatVersion);
  StoreLe32(out + 4, extra.flags);
  StoreLe32(out + 8, extra.quality);
  StoreLe32(out + 12, extra.keyframeEvery);
}

bool ReadStreamFormatExtra(const std::uint8_t* in, std::size_t bytes, StreamFormatExtra* extra) {
  // Null and size are tested before the version load, which reads the first four bytes.
  if (in == nullptr || bytes < kStreamFormatExtraBytes || LoadLe32(in) != kStreamFormatVersion) return false;
  extra->flags = LoadLe32(in + 4);
  extra->quality = LoadLe32(in + 8);
  extra->keyframeEvery = LoadLe32(in + 12);
  return true;
}

bool FourccEqualIgnoringCase(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t kLowerCase = 0x20202020;  // ASCII letters differ in this bit only
  // Setting the bit on both sides folds case: 'D' (0x44) and 'd' (0x64) both become 0x64.
  return (a | kLowerCase) == (b | kLowerCase);
}

bool IsCodecFourcc(std::uint32_t fourcc) { return FourccEqualIgnoringCase(fourcc, kCodecFourcc); }

std::uint32_t StreamFlags(const StreamModes& modes) {
  return (modes.wholeFrame ? STREAM_WHOLE_FRAME : 0) | (modes.adaptive ? STREAM_ADAPTIVE : 0) |
         (modes.grayscale ? STREAM_GRAYSCALE : 0) | (modes.lossless ? STREAM_LOSSLESS : 0) |
         (modes.mixed ? STREAM_MIXED : 0);
}

StreamModes StreamModesOf(std::uint32_t flags) {
  return StreamModes{.wholeFrame = (flags & STREAM_WHOLE_FRAME) != 0,
                     .adaptive = (flags & STREAM_ADAPTIVE) != 0,
                     .grayscale = (flags & STREAM_GRAYSCALE) != 0,
                     .lossless = (flags & STREAM_LOSSLESS) != 0,
                     .mixed = (flags & STREAM_MIXED) != 0};
}

}  // namespace deskcodec
