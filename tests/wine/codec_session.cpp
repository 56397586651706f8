#include "codec_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace deskcodec::interop {
namespace {

constexpr UINT kDrvOpen = 0x0003;
constexpr UINT kDrvClose = 0x0004;
constexpr UINT kCompress = 0x4008;
constexpr UINT kDecompress = 0x400D;
// Passed as lParam2 when opening and expected back unchanged, so an entry that answers with a
// plain 1 fails the check.
constexpr LPARAM kOpenCookie = 0x5A5A;

// unique_ptr does not call its deleter for null, so a failed fopen needs no special care. The
// result of fclose is dropped, which is why the writers flush first.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes the low byte first whatever the host's byte order; Get32 and Load32 read the same order.
bool Put32(std::FILE* file, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return std::fwrite(bytes, 1, 4, file) == 4;
}

// A short read returns false and leaves *value as it was.
bool Get32(std::FILE* file, std::uint32_t* value) {
  std::uint8_t bytes[4];
  if (std::fread(bytes, 1, 4, file) != 4) return false;
  *value = bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
  return true;
}

std::uint32_t Load32(const std::uint8_t* bytes) {
  return bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

// Frames and packets are bounded so that a damaged file cannot ask for
// unbounded memory.
constexpr std::uint32_t kMaxSide = 8192;
constexpr std::uint32_t kMaxCount = 100000;

// A count of zero is allowed, an empty side is not. At the limit a frame has 8192 * 8192 =
// 67,108,864 pixels, so even its byte size of 268,435,456 fits 32 bits.
bool PlausibleGeometry(std::uint32_t width, std::uint32_t height, std::uint32_t count) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && count <= kMaxCount;
}

std::string Describe(const char* what, long long value) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (%lld)", what, value);
  return text;
}

}  // namespace

// The layout is width, height and count, then the pixels of each frame with no size in between.
// Each frame must hold exactly width * height pixels, or ReadFrames will lose its place.
bool WriteFrames(const std::string& path, const FrameSet& frames) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (!Put32(file.get(), frames.width) || !Put32(file.get(), frames.height) ||
      !Put32(file.get(), static_cast<std::uint32_t>(frames.frames.size())))
    return false;
  for (const auto& frame : frames.frames) {
    for (std::uint32_t pixel : frame)
      if (!Put32(file.get(), pixel)) return false;
  }
  // Buffered writes can seem to succeed on a full disk; the flush brings such an error out while
  // it can still be returned.
  return std::fflush(file.get()) == 0;
}

// Reads what WriteFrames wrote. On false, *frames may be partly filled and should not be used.
// Bytes after the last frame are ignored.
bool ReadFrames(const std::string& path, FrameSet* frames) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::uint32_t width = 0, height = 0, count = 0;
  if (!Get32(file.get(), &width) || !Get32(file.get(), &height) || !Get32(file.get(), &count)) return false;
  // Checked before the allocations below, which are sized from these values.
  if (!PlausibleGeometry(width, height, count)) return false;
  frames->width = static_cast<std::int32_t>(width);
  frames->height = static_cast<std::int32_t>(height);
  frames->frames.assign(count, std::vector<std::uint32_t>(std::size_t{width} * height));
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  for (auto& frame : frames->frames) {
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = Load32(&bytes[i * 4]);
  }
  return true;
}

// Unlike frames, packets vary in length, so each is preceded by its flags, quality and size.
bool WritePackets(const std::string& path, const PacketSet& packets) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (!Put32(file.get(), packets.width) || !Put32(file.get(), packets.height) ||
      !Put32(file.get(), static_cast<std::uint32_t>(packets.packets.size())))
    return false;
  for (const Packet& packet : packets.packets) {
    if (!Put32(file.get(), packet.flags) || !Put32(file.get(), packet.quality) ||
        !Put32(file.get(), static_cast<std::uint32_t>(packet.bytes.size())))
      return false;
    // An empty packet is complete after its three fields; its data pointer may be null.
    if (!packet.bytes.empty() &&
        std::fwrite(packet.bytes.data(), 1, packet.bytes.size(), file.get()) != packet.bytes.size())
      return false;
  }
  return std::fflush(file.get()) == 0;
}

bool ReadPackets(const std::string& path, PacketSet* packets) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::uint32_t width = 0, height = 0, count = 0;
  if (!Get32(file.get(), &width) || !Get32(file.get(), &height) || !Get32(file.get(), &count)) return false;
  if (!PlausibleGeometry(width, height, count)) return false;
  packets->width = static_cast<std::int32_t>(width);
  packets->height = static_cast<std::int32_t>(height);
  packets->packets.assign(count, Packet{});
  // The bound is a 16-byte header plus twice the raw frame: 64 by 48 pixels give 16 + 2 * 12288 =
  // 24592 bytes.
  const std::uint64_t largest = 16 + 2 * std::uint64_t{width} * height * 4;
  for (Packet& packet : packets->packets) {
    std::uint32_t flags = 0, quality = 0, size = 0;
    if (!Get32(file.get(), &flags) || !Get32(file.get(), &quality) || !Get32(file.get(), &size)) return false;
    packet.flags = flags;
    packet.quality = quality;
    // Must come before the resize, so that a damaged size field is refused instead of allocated.
    if (size > largest) return false;
    packet.bytes.resize(size);
    if (size != 0 && std::fread(packet.bytes.data(), 1, size, file.get()) != size) return false;
  }
  return true;
}

// Draws a desktop-like sequence from a fixed seed, so the same arguments give the same frames on
// each run. Later layers overwrite earlier ones: background, panel, gradient, text area, window.
FrameSet SyntheticFrames(std::int32_t width, std::int32_t height, int count) {
  FrameSet set;
  set.width = width;
  set.height = height;
  std::uint32_t seed = 12345;
  auto next = [&seed]() {
    // A linear congruential generator that relies on unsigned wrap-around. Its low bits repeat
    // after short periods, so the lowest eight are dropped.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Filled once before the frame loop: scrolling shifts the view of this one pattern, so its rows
  // reappear unchanged elsewhere, as real scrolled text does.
  std::vector<std::uint32_t> text(std::size_t(width) * height);
  for (auto& pixel : text) pixel = (next() % 7 == 0) ? 0x00E0E0E0u : 0;
  for (int f = 0; f < count; ++f) {
    std::vector<std::uint32_t> frame(std::size_t(width) * height);
    for (std::int32_t row = 0; row < height; ++row) {
      const std::int32_t top = height - 1 - row;  // picture row of this memory row
      for (std::int32_t x = 0; x < width; ++x) {
        std::uint32_t pixel = 0x00303840u;  // background
        if (top < height / 12) pixel = 0x00202020u | (std::uint32_t(x * 255 / width) << 16);  // panel
        if (x < width / 6) pixel = 0x00000000u | std::uint32_t(top * 255 / height) | 0x00400000u;  // gradient
        // Text that scrolls up by two rows a frame inside a terminal area.
        if (x > width / 5 && x < width * 3 / 5 && top > height / 8 && top < height * 7 / 8) {
          // In frame 0 row 20 shows pattern row 20, in frame 1 it shows row 22, so the text moves
          // up. The modulo brings the pattern round again at its end.
          const std::int32_t source = (top + 2 * f) % height;
          const std::uint32_t glyph = text[std::size_t(source) * width + x];
          pixel = glyph ? glyph : 0x00101010u;
        }
        // A window that moves right by three pixels a frame.
        const std::int32_t left = (width / 2 + 3 * f) % width;
        // `left` wraps at the width, and a window that reaches the right edge is cut off there
        // instead of continuing on the left.
        if (x >= left && x < left + width / 4 && top >= height / 3 && top < height / 3 + height / 4)
          pixel = 0x00F0F0F0u ^ std::uint32_t((x - left) * 3 & 0x3F);
        frame[std::size_t(row) * width + x] = pixel;
      }
    }
    set.frames.push_back(std::move(frame));
  }
  return set;
}

FrameSet NaturalFrames(std::int32_t width, std::int32_t height, int count) {
  FrameSet set = SyntheticFrames(width, height, count);
  std::uint32_t seed = 977;
  const std::int32_t left = width / 4, top = height / 6, videoWidth = width / 2, videoHeight = height / 2;
  for (int f = 0; f < count; ++f) {
    for (std::int32_t y = 0; y < videoHeight; ++y) {
      std::uint32_t* row = &set.frames[f][std::size_t(height - 1 - (top + y)) * width + left];  // bottom-up
      for (std::int32_t x = 0; x < videoWidth; ++x) {
        std::uint32_t pixel = 0;
        for (int channel = 0; channel < 3; ++channel) {
          seed = seed * 1103515245u + 12345u;
          const double shade = std::sin((x + 4.0 * f) / (29.0 + 7 * channel) + channel) *
                               std::cos((y - 3.0 * f) / (19.0 + 5 * channel));
          const int value = 128 + int(100 * shade) + int((seed >> 27) & 7) - 4;
          pixel |= std::uint32_t(std::clamp(value, 0, 255)) << (8 * channel);
        }
        row[x] = pixel;
      }
    }
  }
  return set;
}

// A whole-frame payload has no header, the other form has 16 bytes of it. For 64 by 48 that is
// 12288 or 12304 bytes. CompressAll also treats this as the largest size the codec may report.
std::size_t OutputCapacity(std::int32_t width, std::int32_t height, DWORD flags) {
  const std::size_t frameBytes = std::size_t(width) * height * 4;
  return (flags & kWholeFrame) ? frameBytes : 16 + frameBytes;
}

// Returns an empty text and fills *units with one unit for a whole frame, or two for the halves.
// After a failure *units may hold the first half alone. Payloads are checked by size and opening
// bytes, not decoded.
std::string ParsePacket(const Packet& packet, std::int32_t width, std::int32_t height,
                        std::vector<PacketUnit>* units) {
  units->clear();
  const auto& bytes = packet.bytes;
  if (packet.flags & kWholeFrame) {
    const std::uint32_t pixels = std::uint32_t(width) * std::uint32_t(height);
    if (bytes.empty()) return "empty whole-frame payload";
    if (bytes.size() > std::size_t{pixels} * 4) return Describe("whole-frame payload too long", bytes.size());
    // A JPEG stream starts with the marker FF D8.
    const bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    // Lossless mode's exact payloads open with a tag, 0x58 to 0x5A.
    const bool exact = bytes[0] >= 0x58 && bytes[0] <= 0x5A;
    // The top three bits of a delta block's first byte must be zero.
    if (!jpeg && !exact && (bytes[0] >> 5) != 0) return Describe("delta block with a level mark", bytes[0]);
    units->push_back(PacketUnit{jpeg ? 1u : exact ? 2u : 0u, 0, std::uint32_t(bytes.size()), 0, pixels});
    return "";
  }
  if (bytes.size() < 16) return Describe("packet shorter than its header", bytes.size());
  // An odd last row belongs to no unit: with 5 rows each half has 2, and pixels from row 4 on are
  // not described.
  const std::uint32_t halfPixels = std::uint32_t(height / 2) * std::uint32_t(width);
  const std::uint32_t firstLength = Load32(&bytes[0]);
  const std::uint32_t secondLength = Load32(&bytes[8]);
  // The sum is taken in 64 bits so that large lengths cannot wrap. Equality is required, so
  // trailing bytes are an error too, and it keeps the offsets below within the packet.
  if (16ull + firstLength + secondLength != bytes.size())
    return Describe("packet size differs from 16 + both lengths", bytes.size());
  std::uint32_t offset = 16;
  for (int half = 0; half < 2; ++half) {
    const std::uint32_t length = Load32(&bytes[8 * half]);
    const std::uint32_t kind = Load32(&bytes[8 * half + 4]);
    if (kind > 2) return Describe("payload kind", kind);
    if (length > halfPixels * 4u) return Describe("payload longer than its half", length);
    // Beyond this line a payload of kind 0 or 1 has at least one byte, which the checks on
    // bytes[offset] depend on.
    if (length == 0 && kind != 2) return "empty payload";  // an unchanged exact half is empty
    if (kind == 2 && length > 0 && (bytes[offset] < 0x58 || bytes[offset] > 0x5A))
      return Describe("exact payload with an unknown tag", bytes[offset]);
    if (kind == 1 && (length < 2 || bytes[offset] != 0xFF || bytes[offset + 1] != 0xD8))
      return "JPEG payload without a start marker";
    if (kind == 0 && (bytes[offset] >> 5) != 0) return Describe("delta block with a level mark", bytes[offset]);
    // The second half starts at pixel halfPixels in memory order, directly after the first.
    units->push_back(PacketUnit{kind, offset, length, half * halfPixels, halfPixels});
    offset += length;
  }
  return "";
}

// Sends the frames in order and checks, beside the result code, which fields of the call the codec
// changed. On failure the packets made so far stay in *packets.
std::string CompressAll(DriverEntry entry, const FrameSet& frames, DWORD flags, DWORD quality,
                        PacketSet* packets) {
  packets->width = frames.width;
  packets->height = frames.height;
  packets->packets.clear();
  if (entry(0, nullptr, kDrvOpen, 0, kOpenCookie) != kOpenCookie) return "DRV_OPEN did not return its lParam2";
  std::string failure;
  std::vector<std::uint8_t> output(OutputCapacity(frames.width, frames.height, flags));
  for (std::size_t i = 0; i < frames.frames.size() && failure.empty(); ++i) {
    // Works on a copy because the codec turns the input grey in place when asked; the untouched
    // original is needed below to work out the expected values.
    std::vector<std::uint32_t> input = frames.frames[i];
    BITMAPINFOHEADER inputHeader = FrameHeader(frames.width, frames.height, DWORD(input.size() * 4));
    // The size starts at 0, so the later check also catches a codec that does not report one.
    BITMAPINFOHEADER outputHeader = FrameHeader(frames.width, frames.height, 0);
    // Marker values in both variables: if either differs after the call, the codec wrote where it
    // should not.
    DWORD ckid = 0x12345678u;
    DWORD aviFlags = 0x9ABCDEF0u;
    ICCOMPRESS params{};
    params.dwFlags = flags;
    params.lpbiOutput = &outputHeader;
    params.lpOutput = output.data();
    params.lpbiInput = &inputHeader;
    params.lpInput = input.data();
    params.lpckid = &ckid;
    params.lpdwFlags = &aviFlags;
    params.lFrameNum = LONG(i);
    params.dwQuality = quality;
    const LRESULT result = entry(0, nullptr, kCompress, reinterpret_cast<LPARAM>(&params), sizeof params);
    if (result != 0) {
      failure = Describe("ICM_COMPRESS failed", result);
      break;
    }
    if (ckid != 0x12345678u || aviFlags != 0x9ABCDEF0u) failure = "ICM_COMPRESS wrote lpckid or lpdwFlags";
    // Whole-frame mode is expected to halve the quality, rounding up: 5 and 6 both give 3. For 0
    // the unsigned subtraction wraps and the result is 0x80000000.
    const DWORD expectedQuality = (flags & kWholeFrame) ? ((quality - 1) >> 1) + 1 : quality;
    if (params.dwQuality != expectedQuality) failure = Describe("dwQuality after the call", params.dwQuality);
    // Has to pass before the size is used to cut the packet out of the output buffer.
    if (outputHeader.biSizeImage == 0 || outputHeader.biSizeImage > output.size())
      failure = Describe("biSizeImage out of range", outputHeader.biSizeImage);
    if (!failure.empty()) break;
    if (flags & kGrayscale) {
      for (std::size_t p = 0; p < input.size(); ++p) {
        const std::uint32_t expected = Grey(frames.frames[i][p]);
        // In half mode an odd last row is not part of either half, so it is not expected to turn
        // grey: with 5 rows the first 4 in memory are checked.
        const bool covered = (flags & kWholeFrame) || p < std::size_t(frames.height & ~1) * frames.width;
        if (covered && input[p] != expected) {
          failure = Describe("input pixel not turned grey", static_cast<long long>(p));
          break;
        }
      }
    }
    packets->packets.push_back(Packet{flags, quality,
                                      std::vector<std::uint8_t>(output.begin(), output.begin() + outputHeader.biSizeImage)});
  }
  // Reached after failures too, since the loop is left by break and not by return.
  entry(0, nullptr, kDrvClose, 0, 0);
  return failure;
}

// Feeds the packets in order and keeps a copy of the output after each. The list may be shorter
// than the packets after a failure, which CompareDecodes reports as a differing count.
std::string DecompressAll(DriverEntry entry, const PacketSet& packets, FrameSet* decoded) {
  decoded->width = packets.width;
  decoded->height = packets.height;
  decoded->frames.clear();
  if (entry(0, nullptr, kDrvOpen, 0, kOpenCookie) != kOpenCookie) return "DRV_OPEN did not return its lParam2";
  std::string failure;
  // One buffer lasts for the whole sequence. Pixels that a packet leaves alone keep their earlier
  // value in the next copy, and start as zero.
  std::vector<std::uint32_t> output(std::size_t(packets.width) * packets.height, 0);
  for (const Packet& packet : packets.packets) {
    std::vector<std::uint8_t> input = packet.bytes;
    BITMAPINFOHEADER inputHeader = FrameHeader(packets.width, packets.height, DWORD(input.size()));
    BITMAPINFOHEADER outputHeader = FrameHeader(packets.width, packets.height, DWORD(output.size() * 4));
    ICDECOMPRESS params{};
    // The other packet flags are not passed on; the decoder is told just whether the packet covers
    // the whole frame.
    params.dwFlags = packet.flags & kWholeFrame;
    params.lpbiInput = &inputHeader;
    params.lpInput = input.data();
    params.lpbiOutput = &outputHeader;
    params.lpOutput = output.data();
    const LRESULT result = entry(0, nullptr, kDecompress, reinterpret_cast<LPARAM>(&params), sizeof params);
    if (result != 0) {
      failure = Describe("ICM_DECOMPRESS failed", result);
      break;
    }
    decoded->frames.push_back(output);
  }
  entry(0, nullptr, kDrvClose, 0, 0);
  return failure;
}

// Weighs green twice: 0x00102030 gives (48 + 2 * 32 + 16) / 4 = 32, so the result is 0x00202020.
// The multiplication copies the grey into three bytes, and the fourth byte is kept.
std::uint32_t Grey(std::uint32_t pixel) {
  const std::uint32_t grey = ((pixel & 0xFF) + 2 * ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF)) >> 2;
  return (pixel & 0xFF000000u) | grey * 0x010101u;
}

// Gives the colour expected to survive delta coding. Blue is not left at 0, because a zero byte at
// the start of an item in the stream means an unchanged pixel.
std::uint32_t KeptColour(std::uint32_t pixel, DWORD flags, DWORD quality) {
  if (flags & kGrayscale) pixel = Grey(pixel);
  if (quality >= 5) return (pixel & 0xFF) == 0 ? pixel | 1 : pixel;
  std::uint32_t mask = 0x010101u;
  if (!(flags & kAdaptive)) {
    // Sets one more low bit per step below 4: quality 2 goes from 0x010101 over 0x030303 to
    // 0x070707. Adaptive mode keeps the one-bit mask.
    for (DWORD level = quality; level < 4; ++level) mask = (mask << 1) | 0x010101u;
  }
  return pixel | mask;
}

// Compares two decodes of the same packets unit by unit. Stops at the first hard mismatch; the
// averages are judged at the end, over the whole sequence.
DecodeComparison CompareDecodes(const PacketSet& packets, const FrameSet& a, const FrameSet& b,
                                const JpegAgreement& limits) {
  DecodeComparison result;
  if (a.frames.size() != packets.packets.size() || b.frames.size() != packets.packets.size()) {
    result.failure = "decodes hold different frame counts";
    return result;
  }
  // One flag per unit position, kept across frames: after a JPEG, later delta frames may still
  // show pixels from it, so exact equality can no longer be asked of that position. ParsePacket
  // gives at most two units.
  bool jpegSeen[2] = {false, false};
  std::uint64_t differenceSum = 0;
  std::uint64_t outliers = 0;
  std::vector<PacketUnit> units;
  for (std::size_t f = 0; f < packets.packets.size() && result.failure.empty(); ++f) {
    const std::string shape = ParsePacket(packets.packets[f], packets.width, packets.height, &units);
    if (!shape.empty()) {
      result.failure = "frame " + std::to_string(f) + ": " + shape;
      break;
    }
    for (std::size_t u = 0; u < units.size() && result.failure.empty(); ++u) {
      const PacketUnit& unit = units[u];
      jpegSeen[u] = jpegSeen[u] || unit.kind == 1;
      // With colourOnly the fourth byte is masked off on both sides, so it cannot cause a
      // mismatch.
      const std::uint32_t kept = limits.colourOnly ? 0x00FFFFFFu : 0xFFFFFFFFu;
      for (std::uint32_t p = unit.firstPixel; p < unit.firstPixel + unit.pixels; ++p) {
        const std::uint32_t x = a.frames[f][p] & kept;
        const std::uint32_t y = b.frames[f][p] & kept;
        const bool exact = !jpegSeen[u];
        // Before a JPEG the whole word must match; afterwards the fourth byte still must, while
        // the colours go into the statistics below.
        if (exact ? x != y : (x >> 24) != (y >> 24)) {
          char text[160];
          std::snprintf(text, sizeof text, "frame %zu unit %zu pixel %u: %08x against %08x (%s)", f, u, p,
                        static_cast<unsigned>(x), static_cast<unsigned>(y), exact ? "no JPEG yet" : "fourth byte");
          result.failure = text;
          break;
        }
        if (exact) {
          ++result.exactPixels;
          continue;
        }
        ++result.jpegPixels;
        for (int shift = 0; shift < 24; shift += 8) {
          const int difference = std::abs(int((x >> shift) & 0xFF) - int((y >> shift) & 0xFF));
          differenceSum += difference;
          // The comparison adds 1 for a sample over the limit and 0 otherwise.
          outliers += difference > limits.outlierDifference;
          result.largestJpegDifference = std::max(result.largestJpegDifference, difference);
        }
      }
    }
  }
  // Without JPEG pixels the sums are left undivided, which avoids dividing by zero.
  if (result.jpegPixels != 0) {
    const double samples = 3.0 * double(result.jpegPixels);
    result.meanJpegDifference = double(differenceSum) / samples;
    result.outlierFraction = double(outliers) / samples;
  }
  if (result.failure.empty() && result.meanJpegDifference > limits.meanLimit)
    result.failure = "JPEG units differ too much on average";
  if (result.failure.empty() && result.outlierFraction > limits.outlierFractionLimit)
    result.failure = "too many JPEG samples differ strongly";
  return result;
}

// Averages the absolute difference of blue, green and red over a band of rows; the fourth byte is
// ignored. Both pictures must hold the band at the given width.
double MeanColourDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                            std::int32_t width, std::int32_t firstRow, std::int32_t rows, bool flipB) {
  std::uint64_t total = 0;
  for (std::int32_t r = 0; r < rows; ++r) {
    // Flipping mirrors b within the band, not within the picture: with firstRow 10 and 4 rows, row
    // 10 of a meets row 13 of b.
    const std::int32_t rowB = flipB ? firstRow + rows - 1 - r : firstRow + r;
    const std::uint32_t* pa = &a[std::size_t(firstRow + r) * width];
    const std::uint32_t* pb = &b[std::size_t(rowB) * width];
    for (std::int32_t x = 0; x < width; ++x) {
      for (int shift = 0; shift < 24; shift += 8)
        total += std::abs(int((pa[x] >> shift) & 0xFF) - int((pb[x] >> shift) & 0xFF));
    }
  }
  const double samples = 3.0 * double(rows) * double(width);
  // An empty band gives 0 instead of a division by zero.
  return samples > 0 ? double(total) / samples : 0.0;
}

}  // namespace deskcodec::interop
