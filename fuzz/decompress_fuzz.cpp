// ICM_DECOMPRESS on arbitrary bytes: a few packets in a row through one
// codec, so that references carry state from packet to packet.
//
// Input layout:
//   byte 0        bits 0-1 pick the frame size (16x8, 16x9, 1x2, 64x32);
//                 bit 2 starts in whole-frame mode
//   then up to 8  2-byte little-endian prefix (bit 15 flips the mode for this
//                 packet, bits 0-14 its length), then that many bytes
//                 (fewer if the input ends first)
// Each packet is decoded from a block of exactly its size and into an output
// of exactly the frame's size, so any stray access trips AddressSanitizer.
// Beyond not crashing, the receiver must keep the failure rules of FORMAT.md
// (section 10): only ICERR_OK or ICERR_BADFORMAT; a packet refused as a whole, and a
// half of unknown kind, leave output and references as they were; the odd
// last row is never written in split mode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/codec_flags.h"
#include "core/codec_state.h"
#include "core/frame_geometry.h"
#include "driver/driver_entry.h"
#include "format/frame_packet.h"

namespace {

using deskcodec::CodecState;

struct Size {
  std::int32_t width, height;
};
constexpr Size kSizes[4] = {{16, 8}, {16, 9}, {1, 2}, {64, 32}};
constexpr int kMaxPackets = 8;

BITMAPINFOHEADER Header(Size size, std::uint32_t sizeImage) {
  return deskcodec::FrameHeader(size.width, size.height, sizeImage);
}

std::vector<std::uint32_t> Reference(const CodecState& state, int half) {
  const std::uint32_t* words = state.decoderHalves[half].reference;
  if (state.decoderAllocatedBytes == 0 || !words) return {};
  return {words, words + state.decoderAllocatedBytes / 4};
}

void Require(bool rule) {
  if (!rule) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Size frame = kSizes[data[0] & 3];
  const bool startWhole = (data[0] & 4) != 0;
  const std::size_t pixels = std::size_t(frame.width) * frame.height;
  const std::size_t halfPixels = std::size_t(frame.height / 2) * frame.width;

  CodecState state{};
  deskcodec::HandleDriverMessage(state, DRV_OPEN, 0, 1);
  auto output = std::make_unique<std::uint32_t[]>(pixels);
  for (std::size_t i = 0; i < pixels; ++i) output[i] = 0x5A5A0000u + static_cast<std::uint32_t>(i);

  std::size_t at = 1;
  for (int p = 0; p < kMaxPackets && at + 2 <= size; ++p) {
    const unsigned prefix = data[at] | data[at + 1] << 8;
    at += 2;
    const bool wholeFrame = startWhole != ((prefix & 0x8000u) != 0);
    const std::size_t length = std::min<std::size_t>(prefix & 0x7FFFu, size - at);
    auto packet = std::make_unique<std::uint8_t[]>(length);
    if (length > 0) std::memcpy(packet.get(), data + at, length);
    at += length;

    const std::vector<std::uint32_t> shownBefore(output.get(), output.get() + pixels);
    const std::vector<std::uint32_t> keptBefore[2] = {Reference(state, 0), Reference(state, 1)};
    BITMAPINFOHEADER input = Header(frame, static_cast<std::uint32_t>(length));
    BITMAPINFOHEADER outputHeader = Header(frame, 0);
    ICDECOMPRESS params{};
    params.dwFlags = wholeFrame ? deskcodec::CODEC_WHOLE_FRAME : 0;
    params.lpbiInput = &input;
    params.lpInput = packet.get();
    params.lpbiOutput = &outputHeader;
    params.lpOutput = output.get();
    const LRESULT result =
        deskcodec::HandleDriverMessage(state, ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&params), sizeof(params));
    Require(result == ICERR_OK || result == ICERR_BADFORMAT);
    Require(outputHeader.biSizeImage == 0);

    const bool unchanged[2] = {
        keptBefore[0] == Reference(state, 0) &&
            std::equal(shownBefore.begin(), shownBefore.begin() + (wholeFrame ? pixels : halfPixels), output.get()),
        keptBefore[1] == Reference(state, 1) &&
            std::equal(shownBefore.begin() + halfPixels, shownBefore.begin() + 2 * halfPixels, output.get() + halfPixels)};
    if (wholeFrame) {
      std::uint32_t kind = 0;
      const bool opensAKind = deskcodec::WholeFramePayloadKind(packet.get(), length, kind);
      if (!opensAKind) Require(result == ICERR_BADFORMAT && unchanged[0]);
      continue;
    }
    Require(std::equal(shownBefore.begin() + 2 * halfPixels, shownBefore.end(), output.get() + 2 * halfPixels));
    if (!deskcodec::PacketFitsInput(packet.get(), length)) {
      Require(result == ICERR_BADFORMAT && unchanged[0] && unchanged[1]);
      continue;
    }
    const deskcodec::FramePacketHeader header = deskcodec::ReadPacketHeader(packet.get());
    const std::uint32_t kinds[2] = {header.firstKind, header.secondKind};
    for (int h = 0; h < 2; ++h) {
      // The reference check needs buffers of this frame's shape before and after.
      const bool known = kinds[h] <= deskcodec::PAYLOAD_EXACT;
      if (!known && keptBefore[h].size() == halfPixels) Require(unchanged[h]);
    }
    if (kinds[0] > deskcodec::PAYLOAD_EXACT && kinds[1] > deskcodec::PAYLOAD_EXACT) Require(result == ICERR_OK);
  }
  deskcodec::HandleDriverMessage(state, DRV_CLOSE, 0, 0);
  return 0;
}
