// The portable build's side of the packet exchange with deskcodec.dll under
// wine. It links the portable module's DriverProc and drives it exactly as
// the Windows host drives the DLL.
//
//   interop_peer frames <scene> <count> <frames-file> [width height]
//       frames of a corpus scene in DIB memory order (bottom-up rows), cut to
//       the picture's top-left corner if asked, or synthetic frames when the
//       scene cannot be read
//   interop_peer compress <frames-file> <flags> <level> <packets-file>
//   interop_peer decompress <packets-file> <frames-file>
//   interop_peer compare <packets-file> <frames-a> <frames-b>
//       two decodes of the same packets: exact where no JPEG has been, close
//       after one; prints the largest JPEG difference
//   interop_peer exact <frames-in> <frames-decoded> <flags>
//       lossless packets' decodes against their input, B, G and R of the
//       coded rows
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec_session.h"
#include "driver/driver_entry.h"
#include "tools/scene_reader.h"

namespace {

using namespace deskcodec::interop;

// Frames of a corpus scene, cut to the top-left `width` x `height` of the
// picture when those are given (0 keeps the scene's size).
int WriteSceneFrames(const std::string& name, int count, const std::string& path, int width, int height) {
  FrameSet frames;
  const auto scene = deskcodec::corpus::FindScene(name);
  if (scene && deskcodec::corpus::CanReadCompressedFrames()) {
    frames.width = width > 0 ? std::min(width, scene->width) : scene->width;
    frames.height = height > 0 ? std::min(height, scene->height) : scene->height;
    for (const auto& frame : deskcodec::corpus::ReadFrames(*scene, count)) {
      std::vector<std::uint32_t> words(std::size_t(frames.width) * frames.height);
      for (int row = 0; row < frames.height; ++row) {
        const std::uint8_t* source = &frame[std::size_t(row) * scene->width * 4];
        std::uint32_t* target = &words[std::size_t(frames.height - 1 - row) * frames.width];  // bottom-up
        for (int x = 0; x < frames.width; ++x) {
          const std::uint8_t* p = source + 4 * x;
          target[x] = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
        }
      }
      frames.frames.push_back(std::move(words));
    }
    std::printf("frames: %zu of corpus scene %s, %dx%d\n", frames.frames.size(), name.c_str(), frames.width,
                frames.height);
  }
  if (frames.frames.empty()) {
    frames = SyntheticFrames(640, 361, count);
    std::printf("frames: corpus scene %s not readable here; %d synthetic frames of 640x361 instead\n", name.c_str(),
                count);
  }
  return WriteFrames(path, frames) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "frames" && (argc == 5 || argc == 7)) {
    return WriteSceneFrames(argv[2], std::atoi(argv[3]), argv[4], argc == 7 ? std::atoi(argv[5]) : 0,
                            argc == 7 ? std::atoi(argv[6]) : 0);
  }
  if (command == "compress" && argc == 6) {
    FrameSet frames;
    if (!ReadFrames(argv[2], &frames)) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    PacketSet packets;
    const std::string failure = CompressAll(&DriverProc, frames, DWORD(std::strtoul(argv[3], nullptr, 0)),
                                            DWORD(std::strtoul(argv[4], nullptr, 0)), &packets);
    if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
    return WritePackets(argv[5], packets) ? 0 : 1;
  }
  if (command == "decompress" && argc == 4) {
    PacketSet packets;
    if (!ReadPackets(argv[2], &packets)) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    FrameSet decoded;
    const std::string failure = DecompressAll(&DriverProc, packets, &decoded);
    if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
    return WriteFrames(argv[3], decoded) ? 0 : 1;
  }
  if (command == "compare" && argc == 5) {
    PacketSet packets;
    FrameSet a, b;
    if (!ReadPackets(argv[2], &packets) || !ReadFrames(argv[3], &a) || !ReadFrames(argv[4], &b))
      return std::fprintf(stderr, "cannot read the files to compare\n"), 1;
    const JpegAgreement limits;
    const DecodeComparison result = CompareDecodes(packets, a, b, limits);
    std::printf(
        "%zu frames: %llu pixels identical as required; %llu pixels after a JPEG: mean difference %.3f, "
        "%.4f%% of samples over %d, largest JPEG difference %d\n",
        packets.packets.size(), static_cast<unsigned long long>(result.exactPixels),
        static_cast<unsigned long long>(result.jpegPixels), result.meanJpegDifference, 100 * result.outlierFraction,
        limits.outlierDifference, result.largestJpegDifference);
    if (!result.failure.empty()) {
      std::printf("FAIL %s\n", result.failure.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "exact" && argc == 5) {
    // Lossless packets: every coded row of every decoded frame holds the
    // input's B, G and R (split packets leave an odd top row uncoded).
    FrameSet input, decoded;
    if (!ReadFrames(argv[2], &input) || !ReadFrames(argv[3], &decoded) || input.frames.size() != decoded.frames.size())
      return std::fprintf(stderr, "cannot read the frames to compare\n"), 1;
    const bool wholeFrame = (std::strtoul(argv[4], nullptr, 0) & 0x200u) != 0;
    const std::size_t coded = std::size_t(wholeFrame ? input.height : input.height & ~1) * std::size_t(input.width);
    for (std::size_t f = 0; f < input.frames.size(); ++f) {
      for (std::size_t p = 0; p < coded; ++p) {
        if (((input.frames[f][p] ^ decoded.frames[f][p]) & 0x00FFFFFFu) != 0) {
          std::printf("FAIL frame %zu pixel %zu: input %08X, decoded %08X\n", f, p, input.frames[f][p],
                      decoded.frames[f][p]);
          return 1;
        }
      }
    }
    std::printf("%zu frames decoded to the input's exact colours\n", input.frames.size());
    return 0;
  }
  std::fprintf(stderr,
               "usage: interop_peer frames <scene> <count> <frames-file> [width height]\n"
               "       interop_peer compress <frames-file> <flags> <level> <packets-file>\n"
               "       interop_peer decompress <packets-file> <frames-file>\n"
               "       interop_peer compare <packets-file> <frames-a> <frames-b>\n"
               "       interop_peer exact <frames-in> <frames-decoded> <flags>\n");
  return 2;
}
