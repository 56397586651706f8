/*
 * Builds repeatable test pictures and runs a codec through the same driver messages a host sends.
 * A codec is opened when it is constructed and closed when it is destroyed, so its state is ready
 * for the calls between. Compression wraps a frame in headers and a parameter block, offers a
 * worst-case buffer and trims it to the size the codec reports; decompression sends such a packet
 * back into a frame of the caller's size.
 */
#include "support/codec_harness.h"

#include <cstring>

#include "deskcodec/deskcodec.h"
#include "driver/driver_entry.h"

namespace deskcodec::testing {

Frame RandomFrame(std::int32_t width, std::int32_t height, std::mt19937& random) {
  Frame frame(width, height);
  for (std::uint32_t& pixel : frame.pixels) pixel = static_cast<std::uint32_t>(random());
  return frame;
}

Frame DesktopFrame(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  Frame frame(width, height, 0x00336699u);
  for (std::int32_t row = 0; row < height; ++row) {
    for (std::int32_t x = 0; x < width; ++x) {
      // The left quarter fades in green from top to bottom: row 24 of 48 gives 6120 / 48 = 127, so
      // 0x7F00. Pictures narrower than 4 have no such column.
      if (x < width / 4) frame.at(x, row) = 0x00000000u | static_cast<std::uint32_t>((row * 255) / (height ? height : 1)) << 8;
    }
  }
  // One stroke per 40 pixels, 76 for 64x48, and at least one for tiny pictures. Width and height
  // must be above 0 for the draws below.
  const int strokes = std::max(1, width * height / 40);
  for (int i = 0; i < strokes; ++i) {
    const std::int32_t x = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(width));
    const std::int32_t row = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(height));
    const std::int32_t length = 1 + static_cast<std::int32_t>(random() % 6);
    for (std::int32_t k = 0; k < length && x + k < width; ++k) frame.at(x + k, row) = 0x00F0F0F0u;
  }
  return frame;
}

// The frame must hold pixels. A place can be drawn twice, so fewer than count pixels may change.
void Scribble(Frame& frame, int count, std::mt19937& random) {
  for (int i = 0; i < count; ++i) {
    frame.pixels[random() % frame.pixels.size()] = static_cast<std::uint32_t>(random()) & 0x00FFFFFFu;
  }
}

// The block only points at the caller's headers and buffers, which must outlive the message.
// Fields not set here, lpckid and lpdwFlags among them, stay null.
ICCOMPRESS CompressParams(BITMAPINFOHEADER& input, void* pixels, BITMAPINFOHEADER& output, void* out, DWORD flags,
                          DWORD quality) {
  ICCOMPRESS params{};
  params.dwFlags = flags;
  params.lpbiInput = &input;
  params.lpInput = pixels;
  params.lpbiOutput = &output;
  params.lpOutput = out;
  params.dwQuality = quality;
  return params;
}

std::size_t OutputCapacity(std::int32_t width, std::int32_t height, bool wholeFrame) {
  return MaxPacketBytes(FrameGeometry{width, height}, wholeFrame);
}

Codec::Codec() { HandleDriverMessage(state_, DRV_OPEN, 0, 1); }

Codec::~Codec() { HandleDriverMessage(state_, DRV_CLOSE, 0, 0); }

LRESULT Codec::Compress(Frame& frame, DWORD flags, DWORD quality) {
  BITMAPINFOHEADER input = FrameHeader(frame.width, frame.height, static_cast<std::uint32_t>(frame.bytes()));
  BITMAPINFOHEADER output = FrameHeader(frame.width, frame.height);
  const bool whole = (flags & CODEC_WHOLE_FRAME) != 0;
  packet_.assign(OutputCapacity(frame.width, frame.height, whole), 0);
  DWORD ckid = 0xC0FFEEu;
  DWORD frameFlags = 0xBADF00Du;
  ICCOMPRESS params = CompressParams(input, frame.pixels.data(), output, packet_.data(), flags, quality);
  params.lpckid = &ckid;
  params.lpdwFlags = &frameFlags;
  const LRESULT result = HandleDriverMessage(state_, ICM_COMPRESS, reinterpret_cast<LPARAM>(&params), sizeof(params));
  // The codec leaves the packet's length in the output header. After an error the buffer keeps its
  // full capacity size, so callers check the result first.
  if (result == ICERR_OK) packet_.resize(output.biSizeImage);
  return result;
}

LRESULT Codec::Decompress(const std::vector<std::uint8_t>& packet, Frame& output, DWORD flags) {
  // The packet's length travels in the input header, while the dimensions come from the output
  // frame, which must therefore match the frame that was packed.
  BITMAPINFOHEADER inputHeader = FrameHeader(output.width, output.height, static_cast<std::uint32_t>(packet.size()));
  BITMAPINFOHEADER outputHeader = FrameHeader(output.width, output.height);
  ICDECOMPRESS params{};
  params.dwFlags = flags;
  params.lpbiInput = &inputHeader;
  params.lpInput = const_cast<std::uint8_t*>(packet.data());
  params.lpbiOutput = &outputHeader;
  params.lpOutput = output.pixels.data();
  return HandleDriverMessage(state_, ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&params), sizeof(params));
}

}  // namespace deskcodec::testing
