// An ordinary Video for Windows application's use of deskcodec sessions,
// through the system's AVI file library (avifil32) alone: the codec is
// reached only as the installed system codec for FOURCC DSKC.
//
//   avifile_client play <session.avi> <frames-out> [32|24]
//       every frame through AVIStreamGetFrame, asking for 32- or 24-bit
//       frames; written as 32-bit bottom-up frames (24-bit ones with a
//       zero fourth byte)
//   avifile_client play-backwards <session.avi> <frames-out>
//       the frames asked for from the last to the first, so that every one is
//       a seek back to a keyframe; written in frame order
//   avifile_client play-two <a.avi> <b.avi> <frames-a> <frames-b>
//       two sessions with two decompressors open at once, frames taken from
//       each in turn
//   avifile_client record <frames-in> <session.avi> <quality> <state-flags> [keyframe-every]
//       the frames, as an uncompressed stream, saved with AVISaveV through
//       the codec at `quality` (0 to 10000) with the codec state's flags
#include <windows.h>
#include <mmsystem.h>
#include <vfw.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_session.h"

namespace {

using namespace deskcodec::interop;

// Needed for recording alone; on playback the library finds the decompressor from the stream.
const DWORD kHandler = mmioFOURCC('D', 'S', 'K', 'C');

// Pairs AVIFileInit with AVIFileExit, so a copy would exit twice. Declare it before any
// FrameReader in a function: locals are destroyed in reverse, and the library must outlive the
// streams and files.
class AviLibrary {
 public:
  AviLibrary() { AVIFileInit(); }
  ~AviLibrary() { AVIFileExit(); }
  AviLibrary(const AviLibrary&) = delete;
  AviLibrary& operator=(const AviLibrary&) = delete;
};

// One session's video stream and a frame decompressor on it.
class FrameReader {
 public:
  // Releases in the reverse order of Open. The null checks let this run after an Open that stopped
  // halfway.
  ~FrameReader() {
    if (frames_) AVIStreamGetFrameClose(frames_);
    if (stream_) AVIStreamRelease(stream_);
    if (file_) AVIFileRelease(file_);
  }

  // Returns an empty string on success, else a message. Handles go straight into the members, so
  // the destructor releases whatever was obtained before a failure. Meant for one call per reader,
  // as a second would overwrite the handles.
  std::string Open(const std::string& path, WORD bits) {
    HRESULT result = AVIFileOpenA(&file_, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    if (result != S_OK) return Describe("AVIFileOpen", result);
    result = AVIFileGetStream(file_, &stream_, streamtypeVIDEO, 0);
    if (result != S_OK) return Describe("AVIFileGetStream", result);
    AVISTREAMINFOA info{};
    result = AVIStreamInfoA(stream_, &info, sizeof info);
    if (result != S_OK) return Describe("AVIStreamInfo", result);
    width_ = info.rcFrame.right - info.rcFrame.left;
    height_ = info.rcFrame.bottom - info.rcFrame.top;
    // A stream need not start at sample 0; Get adds this start to its index.
    first_ = AVIStreamStart(stream_);
    count_ = AVIStreamLength(stream_);
    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biWidth = width_;
    // A positive height asks for bottom-up rows, the order in which Get hands them on.
    wanted.biHeight = height_;
    wanted.biPlanes = 1;
    wanted.biBitCount = bits;
    wanted.biCompression = BI_RGB;
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes, stored as 16.
    // Get repeats this sum for its stride.
    wanted.biSizeImage = DWORD(((width_ * bits / 8 + 3) & ~3) * height_);
    frames_ = AVIStreamGetFrameOpen(stream_, &wanted);
    if (frames_ == nullptr) return "AVIStreamGetFrameOpen found no decompressor for the session";
    // Kept so that Get can check the delivered format against the one asked for.
    bits_ = bits;
    return "";
  }

  LONG count() const { return count_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // Frame `index` (from 0) as 32-bit bottom-up words.
  std::string Get(LONG index, std::vector<std::uint32_t>* words) const {
    // The library owns the returned header and pixels and may reuse them at the next call, so the
    // frame is copied out before returning.
    const auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames_, first_ + index));
    if (header == nullptr) return Describe("AVIStreamGetFrame gave nothing for frame", index);
    // The pixel loop relies on these values. A top-down frame, whose height is negative, is
    // refused here too.
    if (header->biWidth != width_ || header->biHeight != height_ || header->biBitCount != bits_ ||
        header->biCompression != BI_RGB)
      return Describe("AVIStreamGetFrame gave another format for frame", index);
    // The pixels follow the header and a colour table of biClrUsed four-byte entries.
    const auto* bits = reinterpret_cast<const std::uint8_t*>(header) + header->biSize + header->biClrUsed * 4;
    const std::size_t stride = std::size_t((width_ * bits_ / 8 + 3) & ~3);
    words->assign(std::size_t(width_) * height_, 0);
    for (std::int32_t row = 0; row < height_; ++row) {
      const std::uint8_t* line = bits + stride * row;
      std::uint32_t* out = words->data() + std::size_t(row) * width_;
      if (bits_ == 32) {
        std::memcpy(out, line, std::size_t(width_) * 4);
      } else {
        // The bytes lie as blue, green, red, so 10 20 30 becomes 0x00302010. Rows must be stepped
        // by the stride, since the padding is not part of the picture.
        for (std::int32_t x = 0; x < width_; ++x)
          out[x] = line[3 * x] | (std::uint32_t{line[3 * x + 1]} << 8) | (std::uint32_t{line[3 * x + 2]} << 16);
      }
    }
    return "";
  }

  // Asks for the frames in either direction but stores them under their own index. Stops at the
  // first failure, leaving the frames not yet reached empty.
  std::string ReadAll(FrameSet* frames, bool backwards) const {
    frames->width = width_;
    frames->height = height_;
    // Sized up front, because the backwards order fills the last slot first.
    frames->frames.assign(std::size_t(count_), {});
    for (LONG n = 0; n < count_; ++n) {
      // With 5 frames, n = 0 asks for frame 4 and n = 4 for frame 0.
      const LONG i = backwards ? count_ - 1 - n : n;
      const std::string failure = Get(i, &frames->frames[std::size_t(i)]);
      if (!failure.empty()) return failure;
    }
    return "";
  }

  // Static and public so that the recording functions can use it without a reader. The value is
  // shown in hex, as HRESULTs are usually listed; a long text is cut to fit the buffer.
  static std::string Describe(const char* what, long value) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (0x%08lx)", what, static_cast<unsigned long>(value));
    return text;
  }

 private:
  PAVIFILE file_ = nullptr;
  PAVISTREAM stream_ = nullptr;
  PGETFRAME frames_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  WORD bits_ = 32;
  LONG first_ = 0;
  LONG count_ = 0;
};

// Returns the process exit code: 0 when the frames were written, 1 after a message on stderr. The
// frames are written after the whole session was read, so a failed read leaves no output file
// behind.
int Play(const std::string& session, const std::string& out, WORD bits, bool backwards) {
  AviLibrary library;
  FrameReader reader;
  std::string failure = reader.Open(session, bits);
  FrameSet frames;
  if (failure.empty()) failure = reader.ReadAll(&frames, backwards);
  // The comma operator prints the message and then yields 1 as the return value.
  if (!failure.empty()) return std::fprintf(stderr, "%s: %s\n", session.c_str(), failure.c_str()), 1;
  if (!WriteFrames(out, frames)) return std::fprintf(stderr, "cannot write %s\n", out.c_str()), 1;
  std::printf("avifil32 played %zu frames of %dx%d from %s as %u-bit frames%s\n", frames.frames.size(), frames.width,
              frames.height, session.c_str(), unsigned(bits), backwards ? ", last to first" : "");
  return 0;
}

int PlayTwo(const std::string& sessionA, const std::string& sessionB, const std::string& outA,
            const std::string& outB) {
  AviLibrary library;
  // Both readers stay open for the whole function, so two decompressors exist at the same time.
  FrameReader a, b;
  std::string failure = a.Open(sessionA, 32);
  if (failure.empty()) failure = b.Open(sessionB, 32);
  if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
  // The slots are created here because Get fills them by index.
  FrameSet framesA{a.width(), a.height(), std::vector<std::vector<std::uint32_t>>(std::size_t(a.count()))};
  FrameSet framesB{b.width(), b.height(), std::vector<std::vector<std::uint32_t>>(std::size_t(b.count()))};
  // In turn, so that each decompressor's references must survive the other's frames.
  for (LONG i = 0; failure.empty() && (i < a.count() || i < b.count()); ++i) {
    // A shorter session drops out while the other goes on: with 3 and 5 frames, rounds 3 and 4
    // read from the second alone.
    if (i < a.count()) failure = a.Get(i, &framesA.frames[std::size_t(i)]);
    if (failure.empty() && i < b.count()) failure = b.Get(i, &framesB.frames[std::size_t(i)]);
  }
  if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
  if (!WriteFrames(outA, framesA) || !WriteFrames(outB, framesB))
    return std::fprintf(stderr, "cannot write the frames\n"), 1;
  std::printf("avifil32 played %ld and %ld frames of two sessions at once\n", a.count(), b.count());
  return 0;
}

// The frames as an uncompressed AVI, the source of the save.
std::string WriteUncompressed(const FrameSet& frames, const std::string& path) {
  PAVIFILE file = nullptr;
  HRESULT result = AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr);
  if (result != S_OK) return FrameReader::Describe("AVIFileOpen for the source", result);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  // Rate over scale gives 10 frames a second.
  info.dwScale = 1;
  info.dwRate = 10;
  // Minus one stands for the default quality.
  info.dwQuality = DWORD(-1);
  SetRect(&info.rcFrame, 0, 0, frames.width, frames.height);
  PAVISTREAM stream = nullptr;
  std::string failure;
  result = AVIFileCreateStreamA(file, &stream, &info);
  if (result != S_OK) failure = FrameReader::Describe("AVIFileCreateStream", result);
  BITMAPINFOHEADER format = FrameHeader(frames.width, frames.height, DWORD(frames.width * frames.height * 4));
  // The format has to be in place before the first sample is written.
  if (failure.empty() && (result = AVIStreamSetFormat(stream, 0, &format, sizeof format)) != S_OK)
    failure = FrameReader::Describe("AVIStreamSetFormat", result);
  for (std::size_t i = 0; failure.empty() && i < frames.frames.size(); ++i) {
    // Uncompressed frames stand alone, so each is marked as a keyframe. The cast is there because
    // the parameter is not const; the call reads from the buffer.
    result = AVIStreamWrite(stream, LONG(i), 1, const_cast<std::uint32_t*>(frames.frames[i].data()),
                            LONG(frames.frames[i].size() * 4), AVIIF_KEYFRAME, nullptr, nullptr);
    if (result != S_OK) failure = FrameReader::Describe("AVIStreamWrite", result);
  }
  // The stream is null when its creation failed. It goes before the file, and releasing the file
  // closes it so that Record can open it again for reading.
  if (stream) AVIStreamRelease(stream);
  AVIFileRelease(file);
  return failure;
}

// Works in two passes: the frames become a temporary uncompressed AVI, then AVISaveVA reads that
// file and compresses it into the output. Later steps are skipped once a failure is recorded, but
// the clean-up still runs.
int Record(const std::string& framesPath, const std::string& out, DWORD quality, DWORD stateFlags,
           DWORD keyframeEvery) {
  FrameSet frames;
  if (!ReadFrames(framesPath, &frames) || frames.frames.empty())
    return std::fprintf(stderr, "cannot read frames from %s\n", framesPath.c_str()), 1;
  AviLibrary library;
  // Placed beside the output and overwritten if it exists, as the file is opened with OF_CREATE.
  const std::string source = out + ".source.avi";
  std::string failure = WriteUncompressed(frames, source);

  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  if (failure.empty()) {
    HRESULT result = AVIFileOpenA(&file, source.c_str(), OF_READ, nullptr);
    // The second call runs only if the first succeeded, so result holds the first error.
    if (result == S_OK) result = AVIFileGetStream(file, &stream, streamtypeVIDEO, 0);
    if (result != S_OK) failure = FrameReader::Describe("reopening the source", result);
  }
  if (failure.empty()) {
    // The codec's state: version 1, then its flag bits.
    DWORD state[2] = {1, stateFlags};
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = kHandler;
    options.dwQuality = quality;
    options.dwKeyFrameEvery = keyframeEvery;
    // Without a keyframe interval the flag stays clear, and the zero in dwKeyFrameEvery has no
    // say.
    options.dwFlags = AVICOMPRESSF_VALID | (keyframeEvery ? AVICOMPRESSF_KEYFRAMES : 0);
    // The options hold a pointer to the local array, which must therefore stay in scope until
    // AVISaveVA returns.
    options.lpParms = state;
    options.cbParms = sizeof state;
    AVICOMPRESSOPTIONS* list[1] = {&options};
    PAVISTREAM streams[1] = {stream};
    const HRESULT result = AVISaveVA(out.c_str(), nullptr, nullptr, 1, streams, list);
    if (result != S_OK) failure = FrameReader::Describe("AVISaveV through the codec", result);
  }
  // Both handles must be closed before the delete, because Windows does not delete a file that is
  // still open without delete sharing. This runs after failures as well.
  if (stream) AVIStreamRelease(stream);
  if (file) AVIFileRelease(file);
  DeleteFileA(source.c_str());
  if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
  std::printf("AVISaveV wrote %zu frames of %dx%d to %s at quality %lu, state flags 0x%lx\n", frames.frames.size(),
              frames.width, frames.height, out.c_str(), static_cast<unsigned long>(quality),
              static_cast<unsigned long>(stateFlags));
  return 0;
}

// Exit code 2 tells a wrong command line from a failed run, which gives 1.
int Usage() {
  std::fprintf(stderr,
               "usage: avifile_client play <session.avi> <frames-out> [32|24]\n"
               "       avifile_client play-backwards <session.avi> <frames-out>\n"
               "       avifile_client play-two <a.avi> <b.avi> <frames-a> <frames-b>\n"
               "       avifile_client record <frames-in> <session.avi> <quality> <state-flags> [keyframe-every]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "play" && (argc == 4 || argc == 5)) {
    // atoi gives 0 for text that is not a number, and the next line then refuses it.
    const int bits = argc == 5 ? std::atoi(argv[4]) : 32;
    if (bits != 32 && bits != 24) return Usage();
    return Play(argv[2], argv[3], WORD(bits), false);
  }
  if (command == "play-backwards" && argc == 4) return Play(argv[2], argv[3], 32, true);
  if (command == "play-two" && argc == 6) return PlayTwo(argv[2], argv[3], argv[4], argv[5]);
  if (command == "record" && (argc == 6 || argc == 7)) {
    // Base 0 accepts decimal, hex and octal, so flags may be written as 0x3; a leading 0 makes a
    // number octal.
    return Record(argv[2], argv[3], DWORD(std::strtoul(argv[4], nullptr, 0)), DWORD(std::strtoul(argv[5], nullptr, 0)),
                  argc == 7 ? DWORD(std::strtoul(argv[6], nullptr, 0)) : 0);
  }
  return Usage();
}
