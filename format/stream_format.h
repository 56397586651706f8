// The video format of a session stream: a BITMAPINFOHEADER of FOURCC DSKC,
// 32 bits, positive height (bottom-up frames), whose biSize of 56 covers 16
// bytes of the codec's own after it:
//   uint32 version (1), uint32 flags (bit 0 whole-frame payloads, bit 1
//   adaptive, bit 2 grey, bit 3 lossless, bit 4 mixed), uint32 quality level, uint32
//   keyframe interval.
// Only the whole-frame bit matters for decoding; the rest records how the
// stream was made. Session files carry it as their stream format, and the
// codec offers it to applications that record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec {

constexpr std::uint32_t kCodecFourcc = 0x434B5344;  // 'DSKC'
constexpr std::size_t kBitmapHeaderBytes = 40;
constexpr std::size_t kStreamFormatExtraBytes = 16;
constexpr std::size_t kStreamFormatBytes = kBitmapHeaderBytes + kStreamFormatExtraBytes;
constexpr std::uint32_t kStreamFormatVersion = 1;

constexpr std::uint32_t STREAM_WHOLE_FRAME = 1;
constexpr std::uint32_t STREAM_ADAPTIVE = 2;
constexpr std::uint32_t STREAM_GRAYSCALE = 4;
constexpr std::uint32_t STREAM_LOSSLESS = 8;
constexpr std::uint32_t STREAM_MIXED = 16;

// The coding modes that a stream's STREAM_* bits record.
struct StreamModes {
  bool wholeFrame = false;
  bool adaptive = false;
  bool grayscale = false;
  bool lossless = false;
  bool mixed = false;
};
std::uint32_t StreamFlags(const StreamModes& modes);
StreamModes StreamModesOf(std::uint32_t flags);

struct StreamFormatExtra {
  std::uint32_t flags = 0;  // STREAM_* bits
  std::uint32_t quality = 0;
  std::uint32_t keyframeEvery = 0;
};

// Writes the 16 bytes that follow the BITMAPINFOHEADER.
void WriteStreamFormatExtra(const StreamFormatExtra& extra, std::uint8_t* out);
// Reads them from the `bytes` bytes after the header; false, `extra`
// untouched, when fewer than 16 are there or their version is not 1.
bool ReadStreamFormatExtra(const std::uint8_t* in, std::size_t bytes, StreamFormatExtra* extra);

// Four-character codes compared as applications write them, in either case.
bool FourccEqualIgnoringCase(std::uint32_t a, std::uint32_t b);
// True for the codec's FOURCC, 'DSKC' or 'dskc'.
bool IsCodecFourcc(std::uint32_t fourcc);

}  // namespace deskcodec
