#include "format/vp9_frame_header.h"

namespace deskcodec {
namespace {

class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}
  std::uint32_t Read(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= bits_) {
        ok_ = false;
        return 0;
      }
      value = value << 1 | ((data_[at_ >> 3] >> (7 - (at_ & 7))) & 1u);
      ++at_;
    }
    return value;
  }
  bool ok() const { return ok_; }

 private:
  const std::uint8_t* data_;
  std::size_t bits_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

constexpr std::uint32_t kColourSpaceRgb = 7;

bool HasSuperframeIndex(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t marker = data[size - 1];
  if ((marker & 0xE0) != 0xC0) return false;
  const std::size_t frames = (marker & 7u) + 1, magnitude = ((marker >> 3) & 3u) + 1;
  const std::size_t index = 2 + magnitude * frames;
  return size >= index && data[size - index] == marker;
}

}  // namespace

bool ReadVp9Frame(const std::uint8_t* data, std::size_t size, Vp9FrameFacts& facts) {
  facts = Vp9FrameFacts{};
  if (size == 0 || HasSuperframeIndex(data, size)) return false;
  BitReader bits(data, size);
  if (bits.Read(2) != 2) return false;  // frame marker
  const std::uint32_t profileLow = bits.Read(1);
  const std::uint32_t profileHigh = bits.Read(1);
  if (profileLow != 1 || profileHigh != 0) return false;  // profile 1
  if (bits.Read(1) != 0) return false;                    // show_existing_frame
  const bool keyframe = bits.Read(1) == 0;
  if (bits.Read(1) != 1) return false;  // show_frame
  const bool errorResilient = bits.Read(1) == 1;
  facts.keyframe = keyframe;
  if (keyframe) {
    if (bits.Read(8) != 0x49 || bits.Read(8) != 0x83 || bits.Read(8) != 0x42) return false;
    if (bits.Read(3) != kColourSpaceRgb) {
      bits.Read(1);                                              // colour range
      if (bits.Read(1) != 0 || bits.Read(1) != 0) return false;  // 4:4:4 only
    }
    if (bits.Read(1) != 0) return false;  // reserved
    facts.hasSize = true;
  } else {
    if (!errorResilient) bits.Read(2);         // reset_frame_context
    bits.Read(8);                              // refresh_frame_flags
    for (int i = 0; i < 3; ++i) bits.Read(4);  // reference index and sign bias
    bool found = false;
    for (int i = 0; i < 3 && !found; ++i) found = bits.Read(1) == 1;
    facts.hasSize = !found;
  }
  if (facts.hasSize) {
    facts.width = static_cast<std::int32_t>(bits.Read(16)) + 1;
    facts.height = static_cast<std::int32_t>(bits.Read(16)) + 1;
  }
  return bits.ok();
}

}  // namespace deskcodec
