// How a codec opened by an ordinary video application is set: the flags its
// state record carries (ICM_GETSTATE / ICM_SETSTATE) and the 0 to 10000
// quality scale such applications speak, mapped onto the levels 1 to 5.
// The codec's own host sets neither: it passes its flags and a level with
// every frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec_flags.h"

namespace deskcodec {

// The flags a state record may carry.
constexpr std::uint32_t kStreamStateFlags =
    CODEC_WHOLE_FRAME | CODEC_ADAPTIVE | CODEC_GRAYSCALE | CODEC_LOSSLESS | CODEC_MIXED;

// The state record: little-endian version (1), then the flags.
constexpr std::uint32_t kStreamStateVersion = 1;
constexpr std::size_t kStreamStateBytes = 8;
void WriteStreamState(std::uint32_t flags, std::uint8_t* out);
// The flags of a record, or false for one that is too short, of another
// version, or carries a bit the codec does not know.
bool ReadStreamState(const std::uint8_t* record, std::size_t bytes, std::uint32_t* flags);

// Quality on the applications' scale: 0 to 1999 is level 1, 2000 to 3999
// level 2, 4000 to 5999 level 3, 6000 to 7999 level 4 and 8000 to 10000
// level 5 (exact colours). Values above 10000 count as 10000; "the default"
// (0xFFFFFFFF) is the default quality.
constexpr std::uint32_t kQualityScaleTop = 10000;
constexpr std::uint32_t kQualityDefaultRequest = 0xFFFFFFFFu;
constexpr std::uint32_t kDefaultStreamQuality = 7500;  // level 4, the tool's default
constexpr std::uint32_t LevelForQuality(std::uint32_t quality) {
  if (quality == kQualityDefaultRequest) quality = kDefaultStreamQuality;
  if (quality > kQualityScaleTop) quality = kQualityScaleTop;
  const std::uint32_t level = quality / 2000 + 1;
  return level > 5 ? 5 : level;
}

}  // namespace deskcodec
