// Test helpers: frames, DIB headers and codecs driven through their messages.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/codec_flags.h"
#include "core/codec_state.h"
#include "core/frame_geometry.h"
#include "platform/video_for_windows.h"

namespace deskcodec::testing {

using deskcodec::FrameHeader;

// A 32-bit frame held as words, with its header.
struct Frame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;

  Frame() = default;
  Frame(std::int32_t w, std::int32_t h, std::uint32_t fill = 0) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
  std::uint32_t& at(std::int32_t x, std::int32_t row) { return pixels[std::size_t(row) * width + x]; }
  std::size_t bytes() const { return pixels.size() * 4; }
};

// Random colours in every byte, fourth byte included.
Frame RandomFrame(std::int32_t width, std::int32_t height, std::mt19937& random);
// A desktop-like picture: flat areas, a few text-like strokes, a gradient.
Frame DesktopFrame(std::int32_t width, std::int32_t height, std::uint32_t seed);
// Changes `count` pixels at random places.
void Scribble(Frame& frame, int count, std::mt19937& random);

// An ICCOMPRESS over caller-owned headers and buffers.
ICCOMPRESS CompressParams(BITMAPINFOHEADER& input, void* pixels, BITMAPINFOHEADER& output, void* out, DWORD flags,
                          DWORD quality);

// An open codec driven through HandleDriverMessage, as a host would.
class Codec {
 public:
  Codec();
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  CodecState& state() { return state_; }

  // Compresses `frame` (its pixels may be rewritten by grey conversion).
  // Returns the ICERR result; the packet is in packet().
  LRESULT Compress(Frame& frame, DWORD flags, DWORD quality);
  const std::vector<std::uint8_t>& packet() const { return packet_; }

  // Decompresses `packet` into `output` (sized by the caller's frame).
  LRESULT Decompress(const std::vector<std::uint8_t>& packet, Frame& output, DWORD flags = 0);

 private:
  CodecState state_{};
  std::vector<std::uint8_t> packet_;
};

// Worst-case output size for a frame.
std::size_t OutputCapacity(std::int32_t width, std::int32_t height, bool wholeFrame);

// True when a and b agree in B, G and R.
inline bool SameColour(std::uint32_t a, std::uint32_t b) { return ((a ^ b) & 0x00FFFFFFu) == 0; }

}  // namespace deskcodec::testing
