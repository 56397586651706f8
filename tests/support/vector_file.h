// Test vectors: packet sequences with the frames they decode to, in the text
// layout that FORMAT.md ("Test vectors") describes. Read by the vector test,
// written by the program that made the committed files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deskcodec::testing {

struct VectorFrame {
  std::optional<int> quality;        // encoder level from this frame on
  bool keyframe = false;             // the frame was encoded with forceKeyframe
  int tolerance = 0;                 // 0: output words exact; else mean |difference| over B, G, R
  std::vector<std::uint32_t> input;  // what the encoder was given (encoded vectors only)
  std::vector<std::uint8_t> packet;
  bool refused = false;              // the decoder must report a bad packet
  std::vector<std::uint32_t> output; // the decoder's frame after this packet
};

struct Vector {
  std::vector<std::string> comments;  // the leading '#' lines, without '# '
  int width = 0;
  int height = 0;
  bool wholeFrame = false;
  // Encoded vectors: the encoder's settings, and the packets it must reproduce.
  bool encoded = false;
  int quality = 4;
  bool grayscale = false;
  std::vector<VectorFrame> frames;

  std::size_t Pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

std::string FormatVector(const Vector& vector);
// Parses one vector file; on failure returns nothing and says why in `error`.
std::optional<Vector> ParseVector(std::string_view text, std::string& error);

}  // namespace deskcodec::testing
