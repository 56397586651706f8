// Driving a codec module through its DriverProc, shared by the Windows host
// program (which finds DriverProc in deskcodec.dll) and the Linux peer (which
// links it): frame and packet files, whole sequences compressed and
// decompressed, and the checks both ends apply to what comes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/frame_geometry.h"
#include "platform/video_for_windows.h"

namespace deskcodec::interop {

using DriverEntry = LRESULT(WINAPI*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);

constexpr DWORD kForceKeyframe = 0x100;
constexpr DWORD kWholeFrame = 0x200;
constexpr DWORD kAdaptive = 0x400;
constexpr DWORD kGrayscale = 0x800;

// 32-bit frames in DIB memory order: positive biHeight, so bottom-up rows.
struct FrameSet {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::vector<std::uint32_t>> frames;
};

struct Packet {
  DWORD flags = 0;
  DWORD quality = 0;
  std::vector<std::uint8_t> bytes;
};

struct PacketSet {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<Packet> packets;
};

// Files: little-endian 32-bit fields. Frames: width, height, count, then the
// frames. Packets: width, height, count, then per packet flags, quality,
// size and the bytes.
bool WriteFrames(const std::string& path, const FrameSet& frames);
bool ReadFrames(const std::string& path, FrameSet* frames);
bool WritePackets(const std::string& path, const PacketSet& packets);
bool ReadPackets(const std::string& path, PacketSet* packets);

// Desktop-like frames that change from one to the next: a flat background,
// a panel, a gradient, text-like strokes that scroll and a window that moves.
FrameSet SyntheticFrames(std::int32_t width, std::int32_t height, int count);

// The same desktop with a playing video in a window of its own: smooth
// shading that drifts every frame, with a little noise, as a film shows.
FrameSet NaturalFrames(std::int32_t width, std::int32_t height, int count);

using deskcodec::FrameHeader;
std::size_t OutputCapacity(std::int32_t width, std::int32_t height, DWORD flags);

// One coded unit of a packet: a half in split mode, the frame in whole-frame
// mode. Kinds are 0 (delta) and 1 (JPEG).
struct PacketUnit {
  std::uint32_t kind;
  std::uint32_t offset;  // of the payload in the packet
  std::uint32_t length;
  std::uint32_t firstPixel;
  std::uint32_t pixels;
};

// Splits a packet into its units and checks its shape: the size the header
// announces, kinds 0 or 1, payloads no longer than their unit, JPEG payloads
// that open with a JPEG start marker. Returns "" or what is wrong.
std::string ParsePacket(const Packet& packet, std::int32_t width, std::int32_t height,
                        std::vector<PacketUnit>* units);

// Compresses every frame in order through `entry` (DRV_OPEN, ICM_COMPRESS per
// frame, DRV_CLOSE) with the same flags and level. Frames are copied first,
// since grey conversion rewrites the input. Returns "" or what failed.
std::string CompressAll(DriverEntry entry, const FrameSet& frames, DWORD flags, DWORD quality,
                        PacketSet* packets);
// Decompresses every packet in order into one output buffer that carries
// over from frame to frame, as a viewer's does; each decoded frame is kept.
std::string DecompressAll(DriverEntry entry, const PacketSet& packets, FrameSet* decoded);

// The masked or normalised colour the encoder keeps for a pixel at `quality`
// with `flags` (level reduction of whole-frame mode applied by the caller).
std::uint32_t KeptColour(std::uint32_t pixel, DWORD flags, DWORD quality);
// Grey as the encoder converts (B + 2G + R) / 4, fourth byte kept.
std::uint32_t Grey(std::uint32_t pixel);

// Two decodes of the same packets, as two decoders made them. Units that
// have never carried a JPEG must agree in every byte. Units with a JPEG in
// their past must agree in the fourth byte, and in colour on average: JPEG
// decoders differ most at sharp colour edges, where one upsamples chroma and
// the other scales it in the transform, so single pixels may differ a lot.
struct JpegAgreement {
  double meanLimit = 1.0;           // mean B, G, R difference over JPEG units
  int outlierDifference = 32;       // a difference above this is an outlier
  double outlierFractionLimit = 0.005;  // of the samples in JPEG units
  bool colourOnly = false;          // leave the fourth byte out (24-bit frames have none)
};
struct DecodeComparison {
  std::string failure;            // "" when the decodes agree as above
  std::uint64_t exactPixels = 0;  // pixels compared byte for byte
  std::uint64_t jpegPixels = 0;   // pixels in units with a JPEG in their past
  int largestJpegDifference = 0;  // largest B, G or R difference there
  double meanJpegDifference = 0;
  double outlierFraction = 0;
};
DecodeComparison CompareDecodes(const PacketSet& packets, const FrameSet& a, const FrameSet& b,
                                const JpegAgreement& limits);

// Mean absolute B, G, R difference between two frames over `rows` rows from
// memory row `firstRow`; with `flipB` those rows of `b` are taken in reverse
// order. A half decoded upside down is far nearer its flipped source.
double MeanColourDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                            std::int32_t width, std::int32_t firstRow, std::int32_t rows, bool flipB);

}  // namespace deskcodec::interop
