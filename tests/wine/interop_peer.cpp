// The portable build's side of the packet exchange with deskcodec.dll under
// wine. It links the portable module's DriverProc and drives it exactly as
// the Windows host drives the DLL.
//
//   interop_peer frames <scene> <count> <frames-file>
//       frames of a corpus scene in DIB memory order (bottom-up rows), or
//       synthetic frames when the scene cannot be read
//   interop_peer compress <frames-file> <flags> <level> <packets-file>
//   interop_peer decompress <packets-file> <frames-file>
//   interop_peer compare <packets-file> <frames-a> <frames-b>
//       two decodes of the same packets: exact where no JPEG has been, close
//       after one; prints the largest JPEG difference
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec_session.h"
#include "driver/driver_entry.h"
#include "tools/scene_reader.h"

namespace {

using namespace deskcodec::interop;

int WriteSceneFrames(const std::string& name, int count, const std::string& path) {
  FrameSet frames;
  const auto scene = deskcodec::corpus::FindScene(name);
  if (scene && deskcodec::corpus::CanReadCompressedFrames()) {
    auto raw = deskcodec::corpus::ReadFrames(*scene, count);
    frames.width = scene->width;
    frames.height = scene->height;
    for (auto& frame : raw) {
      deskcodec::corpus::FlipRows(frame, scene->width, scene->height);
      std::vector<std::uint32_t> words(frame.size() / 4);
      for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = frame[4 * i] | (std::uint32_t{frame[4 * i + 1]} << 8) | (std::uint32_t{frame[4 * i + 2]} << 16) |
                   (std::uint32_t{frame[4 * i + 3]} << 24);
      }
      frames.frames.push_back(std::move(words));
    }
    std::printf("frames: %zu of corpus scene %s (%dx%d)\n", frames.frames.size(), name.c_str(), frames.width,
                frames.height);
  }
  if (frames.frames.empty()) {
    frames = SyntheticFrames(640, 361, count);
    std::printf("frames: corpus scene %s not readable here; %d synthetic frames of 640x361\n", name.c_str(), count);
  }
  return WriteFrames(path, frames) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "frames" && argc == 5) return WriteSceneFrames(argv[2], std::atoi(argv[3]), argv[4]);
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
  std::fprintf(stderr,
               "usage: interop_peer frames <scene> <count> <frames-file>\n"
               "       interop_peer compress <frames-file> <flags> <level> <packets-file>\n"
               "       interop_peer decompress <packets-file> <frames-file>\n"
               "       interop_peer compare <packets-file> <frames-a> <frames-b>\n");
  return 2;
}
