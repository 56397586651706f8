// The portable build's side of the packet exchange with deskcodec.dll under
// wine. It links the portable module's DriverProc and drives it exactly as
// the Windows host drives the DLL.
//
//   interop_peer frames <scene> <count> <frames-file> [width height]
//       frames of a corpus scene in DIB memory order (bottom-up rows), cut to
//       the picture's top-left corner if asked, or synthetic frames when the
//       scene cannot be read
//   interop_peer natural <count> <frames-file> <width> <height>
//       synthetic desktop frames with a video playing in a window
//   interop_peer compress <frames-file> <flags> <level> <packets-file>
//   interop_peer decompress <packets-file> <frames-file>
//   interop_peer compare <packets-file> <frames-a> <frames-b> [colour]
//       two decodes of the same packets: exact where no JPEG has been, close
//       after one; prints the largest JPEG difference. `colour` leaves the
//       fourth byte out, for frames that came as 24-bit pixels
//   interop_peer identical <frames-a> <frames-b>
//       two decodes with the same B, G and R everywhere: what a deterministic
//       decoder gives for any payload, video ones included
//   interop_peer exact <frames-in> <frames-decoded> <flags>
//       lossless packets' decodes against their input, B, G and R of the
//       coded rows
//   interop_peer session <session.avi> <packets-file>
//       the packets of a session file, as the tool reads them
//   interop_peer grey <frames-file> <frames-out>
//       the frames as the encoder greys them
//   interop_peer close <frames-file> <raw-frames> <mean-limit>
//       the tool's raw decode (top-down B, G, R, X rows) of a recording of
//       the frames: as many frames, each within a mean B, G, R difference
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "codec_session.h"
#include "driver/driver_entry.h"
#include "media/avi_session.h"
#include "media/scene_reader.h"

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
    // The size asked for, so that a check's geometry (an even height for exact
    // lossless recordings, say) holds either way; an odd height otherwise.
    const int syntheticWidth = width > 0 ? width : 640;
    const int syntheticHeight = height > 0 ? height : 361;
    frames = SyntheticFrames(syntheticWidth, syntheticHeight, count);
    std::printf("frames: corpus scene %s not readable here; %d synthetic frames of %dx%d instead\n", name.c_str(),
                count, syntheticWidth, syntheticHeight);
  }
  return WriteFrames(path, frames) ? 0 : 1;
}

int WriteSessionPackets(const std::string& session, const std::string& path) {
  PacketSet packets;
  try {
    deskcodec::tool::SessionReader reader(session);
    const auto& info = reader.info();
    packets.width = info.width;
    packets.height = info.height;
    for (std::size_t i = 0; i < reader.frames().size(); ++i) {
      Packet packet;
      packet.flags = info.wholeFrame ? kWholeFrame : 0;
      packet.quality = DWORD(info.quality);
      reader.ReadPacket(i, packet.bytes);
      packets.packets.push_back(std::move(packet));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::printf("session %s: %zu packets of %dx%d\n", session.c_str(), packets.packets.size(), packets.width,
              packets.height);
  return WritePackets(path, packets) ? 0 : 1;
}

int CompareWithRaw(const std::string& framesPath, const std::string& rawPath, double meanLimit) {
  FrameSet source;
  if (!ReadFrames(framesPath, &source)) return std::fprintf(stderr, "cannot read %s\n", framesPath.c_str()), 1;
  std::ifstream raw(rawPath, std::ios::binary);
  const std::size_t pixels = std::size_t(source.width) * source.height;
  std::vector<std::uint32_t> topDown(pixels);
  double worst = 0;
  std::size_t frame = 0;
  for (; raw.read(reinterpret_cast<char*>(topDown.data()), std::streamsize(pixels * 4)); ++frame) {
    if (frame >= source.frames.size()) return std::printf("FAIL more frames decoded than recorded\n"), 1;
    std::vector<std::uint32_t> bottomUp(pixels);
    for (std::int32_t row = 0; row < source.height; ++row) {
      std::copy_n(&topDown[std::size_t(source.height - 1 - row) * source.width], source.width,
                  &bottomUp[std::size_t(row) * source.width]);
    }
    const double mean = MeanColourDifference(bottomUp, source.frames[frame], source.width, 0, source.height, false);
    worst = std::max(worst, mean);
    if (!(mean <= meanLimit)) {
      std::printf("FAIL frame %zu: mean difference %.3f over %.3f\n", frame, mean, meanLimit);
      return 1;
    }
  }
  if (frame != source.frames.size()) {
    std::printf("FAIL %zu of %zu frames decoded\n", frame, source.frames.size());
    return 1;
  }
  std::printf("%zu frames decoded by the tool, worst mean difference to the recorded frames %.3f\n", frame, worst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "frames" && (argc == 5 || argc == 7)) {
    return WriteSceneFrames(argv[2], std::atoi(argv[3]), argv[4], argc == 7 ? std::atoi(argv[5]) : 0,
                            argc == 7 ? std::atoi(argv[6]) : 0);
  }
  if (command == "natural" && argc == 6) {
    const int count = std::atoi(argv[2]), width = std::atoi(argv[4]), height = std::atoi(argv[5]);
    if (count < 1 || width < 16 || height < 16) return std::fprintf(stderr, "bad frame count or size\n"), 2;
    std::printf("frames: %d synthetic frames of %dx%d with a video window\n", count, width, height);
    return WriteFrames(argv[3], NaturalFrames(width, height, count)) ? 0 : 1;
  }
  if (command == "identical" && argc == 4) {
    FrameSet a, b;
    if (!ReadFrames(argv[2], &a) || !ReadFrames(argv[3], &b)) return std::fprintf(stderr, "cannot read the frames\n"), 1;
    if (a.width != b.width || a.height != b.height || a.frames.size() != b.frames.size()) {
      std::printf("FAIL %zu frames of %dx%d against %zu of %dx%d\n", a.frames.size(), a.width, a.height,
                  b.frames.size(), b.width, b.height);
      return 1;
    }
    for (std::size_t f = 0; f < a.frames.size(); ++f) {
      for (std::size_t p = 0; p < a.frames[f].size(); ++p) {
        if (((a.frames[f][p] ^ b.frames[f][p]) & 0x00FFFFFFu) != 0) {
          std::printf("FAIL frame %zu pixel (%zu, %zu from the bottom): %08X against %08X\n", f,
                      p % std::size_t(a.width), p / std::size_t(a.width), a.frames[f][p], b.frames[f][p]);
          return 1;
        }
      }
    }
    std::printf("%zu frames of %dx%d decoded to the same pixels\n", a.frames.size(), a.width, a.height);
    return 0;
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
  if (command == "session" && argc == 4) return WriteSessionPackets(argv[2], argv[3]);
  if (command == "grey" && argc == 4) {
    FrameSet frames;
    if (!ReadFrames(argv[2], &frames)) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    for (auto& frame : frames.frames)
      for (std::uint32_t& pixel : frame) pixel = Grey(pixel);
    return WriteFrames(argv[3], frames) ? 0 : 1;
  }
  if (command == "close" && argc == 5) return CompareWithRaw(argv[2], argv[3], std::atof(argv[4]));
  if (command == "compare" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "colour"))) {
    PacketSet packets;
    FrameSet a, b;
    if (!ReadPackets(argv[2], &packets) || !ReadFrames(argv[3], &a) || !ReadFrames(argv[4], &b))
      return std::fprintf(stderr, "cannot read the files to compare\n"), 1;
    JpegAgreement limits;
    limits.colourOnly = argc == 6;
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
               "       interop_peer natural <count> <frames-file> <width> <height>\n"
               "       interop_peer compress <frames-file> <flags> <level> <packets-file>\n"
               "       interop_peer decompress <packets-file> <frames-file>\n"
               "       interop_peer compare <packets-file> <frames-a> <frames-b> [colour]\n"
               "       interop_peer identical <frames-a> <frames-b>\n"
               "       interop_peer exact <frames-in> <frames-decoded> <flags>\n"
               "       interop_peer session <session.avi> <packets-file>\n"
               "       interop_peer grey <frames-file> <frames-out>\n"
               "       interop_peer close <frames-file> <raw-frames> <mean-limit>\n");
  return 2;
}
