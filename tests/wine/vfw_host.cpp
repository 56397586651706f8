// A host for deskcodec.dll as a Video for Windows application uses it: the
// module is loaded with LoadLibrary, its DriverProc found by name, and the
// codec driven either through the system's driver manager (msvfw32: ICInstall
// with ICINSTALL_FUNCTION, ICOpen, ICCompress / ICDecompress, ICClose) or by
// calling DriverProc directly.
//
//   vfw_host check <dll> [frames-file]
//       hostile calls on the module's opens, then every flag combination at
//       levels 1 to 5 through both paths, with the round-trip checks;
//       synthetic frames unless a frames file is given
//   vfw_host compress <dll> <frames-file> <flags> <level> <packets-file>
//   vfw_host decompress <dll> <packets-file> <frames-file>
//       one sequence through the driver manager, for exchange with the
//       portable build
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

// ICInstall, ICOpen and ICRemove name the codec by this code, and ManagerDecompress puts it in
// biCompression. The values must agree, or ICOpen does not find the function that ManagerInstall
// registered.
const DWORD kHandler = mmioFOURCC('D', 'S', 'K', 'C');

// JPEG halves coded and decoded by one GDI+ may differ from their source
// this much on average before the picture counts as wrong.
constexpr double kJpegMeanLimit = 12.0;

struct Module {
  HMODULE library = nullptr;
  DriverEntry entry = nullptr;
};

bool LoadModule(const char* path, Module* module) {
  module->library = LoadLibraryA(path);
  if (module->library == nullptr) {
    std::fprintf(stderr, "LoadLibrary(%s) failed: %lu\n", path, GetLastError());
    return false;
  }
  module->entry = reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module->library, "DriverProc")));
  if (module->entry == nullptr) {
    std::fprintf(stderr, "%s has no export DriverProc\n", path);
    return false;
  }
  return true;
}

// The driver manager's view of the module, installed as a function driver.
class ManagerInstall {
 public:
  // With ICINSTALL_FUNCTION the LPARAM carries a function address instead of a file name, and the
  // driver manager calls that function within this process. The module has to stay loaded for as
  // long as the registration lives.
  explicit ManagerInstall(DriverEntry entry)
      : installed_(ICInstall(ICTYPE_VIDEO, kHandler, reinterpret_cast<LPARAM>(entry), nullptr,
                             ICINSTALL_FUNCTION) != FALSE) {}
  // A failed install left nothing to remove. Codecs opened on the registration are closed by then,
  // because ManagerCompress and ManagerDecompress close theirs before they return.
  ~ManagerInstall() {
    if (installed_) ICRemove(ICTYPE_VIDEO, kHandler, 0);
  }
  // A copy would remove the same registration a second time.
  ManagerInstall(const ManagerInstall&) = delete;
  ManagerInstall& operator=(const ManagerInstall&) = delete;
  bool installed() const { return installed_; }

 private:
  bool installed_;
};

// Builds the text of a failure with one number behind it: Fail("ICCompress failed", -2) gives
// "ICCompress failed (-2)". snprintf cuts a longer text to 159 characters and still ends it with a
// NUL.
std::string Fail(const char* what, long long value) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (%lld)", what, value);
  return text;
}

// Through the manager the codec is an installed codec, which reads quality
// on the applications' 0 to 10000 scale: each level's band starts at
// (level - 1) * 2000.
DWORD ScaledQuality(DWORD level) { return (level - 1) * 2000; }

// Codes the whole sequence with one codec instance and returns an empty string, or the text of the
// first failure. No previous picture is passed to ICCompress, so a delta has only the codec's own
// memory of earlier frames to build on; reopening the codec between frames would lose that.
std::string ManagerCompress(const FrameSet& frames, DWORD flags, DWORD quality, PacketSet* packets) {
  packets->width = frames.width;
  packets->height = frames.height;
  packets->packets.clear();
  HIC codec = ICOpen(ICTYPE_VIDEO, kHandler, ICMODE_COMPRESS);
  if (codec == nullptr) return "ICOpen for compression failed";
  std::string failure;
  std::vector<std::uint8_t> output(OutputCapacity(frames.width, frames.height, flags));
  for (std::size_t i = 0; i < frames.frames.size(); ++i) {
    std::vector<std::uint32_t> input = frames.frames[i];
    BITMAPINFOHEADER inputHeader = FrameHeader(frames.width, frames.height, DWORD(input.size() * 4));
    // Rebuilt for each frame with size 0, so the range check below also catches a driver that
    // reports success without filling in biSizeImage.
    BITMAPINFOHEADER outputHeader = FrameHeader(frames.width, frames.height, 0);
    DWORD ckid = 0;
    DWORD aviFlags = 0;
    const DWORD result = ICCompress(codec, flags, &outputHeader, output.data(), &inputHeader, input.data(), &ckid,
                                    &aviFlags, LONG(i), 0, ScaledQuality(quality), nullptr, nullptr);
    if (result != ICERR_OK) {
      failure = Fail("ICCompress failed", LONG(result));
      break;
    }
    // This has to precede the copy: a size beyond the buffer would take the end iterator past
    // output.end().
    if (outputHeader.biSizeImage == 0 || outputHeader.biSizeImage > output.size()) {
      failure = Fail("ICCompress reported a size out of range", outputHeader.biSizeImage);
      break;
    }
    packets->packets.push_back(
        Packet{flags, quality, std::vector<std::uint8_t>(output.begin(), output.begin() + outputHeader.biSizeImage)});
  }
  // The loop leaves by break, so the codec is closed after a failure too. A close error is
  // reported only when nothing failed before it, which keeps the first cause.
  if (ICClose(codec) != ICERR_OK && failure.empty()) failure = "ICClose failed";
  return failure;
}

std::string ManagerDecompress(const PacketSet& packets, FrameSet* decoded) {
  decoded->width = packets.width;
  decoded->height = packets.height;
  decoded->frames.clear();
  HIC codec = ICOpen(ICTYPE_VIDEO, kHandler, ICMODE_DECOMPRESS);
  if (codec == nullptr) return "ICOpen for decompression failed";
  std::string failure;
  // One picture buffer serves the whole sequence: what ICDecompress leaves unwritten keeps the
  // content of the packet before, or 0 at the start. Clearing it between packets would break a
  // delta that writes just its changes.
  std::vector<std::uint32_t> output(std::size_t(packets.width) * packets.height, 0);
  for (const Packet& packet : packets.packets) {
    std::vector<std::uint8_t> input = packet.bytes;
    BITMAPINFOHEADER inputHeader = FrameHeader(packets.width, packets.height, DWORD(input.size()));
    inputHeader.biCompression = kHandler;
    BITMAPINFOHEADER outputHeader = FrameHeader(packets.width, packets.height, DWORD(output.size() * 4));
    const DWORD result =
        ICDecompress(codec, packet.flags & kWholeFrame, &inputHeader, input.data(), &outputHeader, output.data());
    if (result != ICERR_OK) {
      failure = Fail("ICDecompress failed", LONG(result));
      break;
    }
    decoded->frames.push_back(output);
  }
  if (ICClose(codec) != ICERR_OK && failure.empty()) failure = "ICClose failed";
  return failure;
}

// The sequence a check codes: the frames, then the last frame once more, so
// that every pixel of a still picture has been sent exactly.
FrameSet WithStillEnd(const FrameSet& frames) {
  // The set must hold at least one frame, since back() of an empty vector is undefined; main
  // refuses an empty frames file before it calls Check. Six synthetic frames become a sequence of
  // seven.
  FrameSet sequence = frames;
  sequence.frames.push_back(frames.frames.back());
  return sequence;
}

struct Config {
  const char* name;
  DWORD flags;
};

// What the packets of one configuration must show.
std::string CheckSequence(const Config& config, DWORD quality, const FrameSet& sequence, const PacketSet& packets,
                          const FrameSet& decoded) {
  if (packets.packets.size() != sequence.frames.size() || decoded.frames.size() != sequence.frames.size())
    return "frame counts differ";
  const DWORD flags = config.flags;
  // Whole-frame packets fold the five levels into three: 1 and 2 give 1, 3 and 4 give 2, and 5
  // gives 3. KeptColour needs the folded level to work out the expected colours.
  const DWORD level = (flags & kWholeFrame) ? ((quality - 1) >> 1) + 1 : quality;
  const std::int32_t width = sequence.width;
  const std::int32_t height = sequence.height;
  std::vector<PacketUnit> units;
  for (std::size_t f = 0; f < packets.packets.size(); ++f) {
    const std::string shape = ParsePacket(packets.packets[f], width, height, &units);
    if (!shape.empty()) return "frame " + std::to_string(f) + ": " + shape;
    for (const PacketUnit& unit : units) {
      // Kind 1 is a JPEG unit and kind 0 a delta. With kAdaptive and no forced keyframe both kinds
      // pass.
      if ((flags & kForceKeyframe) && unit.kind != 1) return "a forced keyframe half went as delta";
      if (!(flags & (kForceKeyframe | kAdaptive)) && unit.kind != 0) return "a half went as JPEG unasked";
    }
  }
  const std::vector<std::uint32_t>& source = sequence.frames.back();
  const std::vector<std::uint32_t>& last = decoded.frames.back();
  // Split packets cover an even number of rows: of 241 rows 240 are compared, and the one left out
  // is the last in memory, the top row of a bottom-up picture. Whole-frame packets cover all 241.
  const std::int32_t codedRows = (flags & kWholeFrame) ? height : (height & ~1);
  if (!(flags & (kForceKeyframe | kAdaptive))) {
    // Delta only and no row refresh: the still end comes back exactly.
    for (std::size_t p = 0; p < std::size_t(codedRows) * width; ++p) {
      const std::uint32_t expected = KeptColour(source[p], flags, level);
      if (((last[p] ^ expected) & 0x00FFFFFFu) != 0)
        return Fail("still picture not restored exactly at pixel", (long long)p);
    }
    return "";
  }
  // JPEG in play: the picture comes back close and the right way up.
  std::vector<std::uint32_t> expected(source.size());
  // Grayscale output is measured against the grey of its source, or the lost colour would count as
  // a coding error.
  for (std::size_t p = 0; p < source.size(); ++p)
    expected[p] = (flags & kGrayscale) ? Grey(source[p]) : source[p];
  // Halves are judged one by one, so a bad half cannot hide behind a good one. With 241 rows
  // split, the loop visits rows 0 to 119 and 120 to 239; whole-frame makes a single pass of 241.
  const std::int32_t unitRows = (flags & kWholeFrame) ? height : height / 2;
  for (std::int32_t first = 0; first + unitRows <= codedRows; first += unitRows) {
    const double upright = MeanColourDifference(last, expected, width, first, unitRows, false);
    const double flipped = MeanColourDifference(last, expected, width, first, unitRows, true);
    if (upright > kJpegMeanLimit) return Fail("decoded picture far from its source, x1000", (long long)(upright * 1000));
    // The upright mean must be at most half the flipped one: 2 against 5 passes, 3 against 5
    // fails. A flipped mean of 1.0 or less says the rows look nearly the same mirrored, so the
    // test could decide nothing.
    if ((flags & kForceKeyframe) && flipped > 1.0 && upright * 2 > flipped)
      return Fail("decoded JPEG half nearer its flipped source, x1000", (long long)(upright * 1000));
  }
  return "";
}

// ICM_COMPRESS of one small frame for the driver id `id`.
LRESULT CompressOne(DriverEntry entry, DWORD_PTR id) {
  std::vector<std::uint32_t> pixels(16 * 8, 0x00336699u);
  std::vector<std::uint8_t> packet(16 + 16 * 8 * 4);
  BITMAPINFOHEADER input = FrameHeader(16, 8, DWORD(pixels.size() * 4));
  BITMAPINFOHEADER output = FrameHeader(16, 8, 0);
  DWORD aviFlags = 0, chunk = 0;
  ICCOMPRESS params{};
  params.dwFlags = 0;
  params.lpbiOutput = &output;
  params.lpOutput = packet.data();
  params.lpbiInput = &input;
  params.lpInput = pixels.data();
  params.lpckid = &chunk;
  params.lpdwFlags = &aviFlags;
  params.dwQuality = 4;
  return entry(id, nullptr, ICM_COMPRESS, reinterpret_cast<LPARAM>(&params), sizeof params);
}

ICOPEN VideoOpen() {
  ICOPEN open{};
  open.dwSize = sizeof open;
  open.fccType = ICTYPE_VIDEO;
  open.fccHandler = kHandler;
  open.dwFlags = ICMODE_DECOMPRESS;
  open.dwError = 12345;
  return open;
}

DWORD WINAPI OpenAndCloseAgain(void* argument) {
  const auto entry = reinterpret_cast<DriverEntry>(argument);
  for (int round = 0; round < 50; ++round) {
    ICOPEN open = VideoOpen();
    const auto id = static_cast<DWORD_PTR>(entry(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
    if (id == 0) return 1;
    ICINFO info{};
    entry(id, nullptr, ICM_GETINFO, reinterpret_cast<LPARAM>(&info), sizeof info);
    entry(id, nullptr, DRV_CLOSE, 0, 0);
    entry(id, nullptr, DRV_CLOSE, 0, 0);
  }
  return 0;
}

// Hostile calls straight to the module: stale and random ids, DRV_CLOSE
// twice, ICOPEN pointers to memory that cannot be read or written, opens on
// several threads. None may crash, and the own host (id 0) must keep coding.
int CheckHostileCalls(DriverEntry entry) {
  int failures = 0;
  const auto expect = [&failures](bool rule, const char* what) {
    std::printf("%s hostile calls: %s\n", rule ? "ok  " : "FAIL", what);
    failures += rule ? 0 : 1;
  };
  expect(entry(0, nullptr, DRV_OPEN, 0, 1) == 1 && CompressOne(entry, 0) == ICERR_OK, "the own host opens and codes");

  ICOPEN open = VideoOpen();
  const auto id = static_cast<DWORD_PTR>(entry(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
  expect(id != 0 && entry(id, nullptr, DRV_CLOSE, 0, 0) == 1, "an open of its own opens and closes");
  expect(entry(id, nullptr, DRV_CLOSE, 0, 0) == 0, "DRV_CLOSE again answers 0");
  expect(CompressOne(entry, id) == ICERR_BADHANDLE, "a frame for the closed open is refused");
  expect(CompressOne(entry, 0) == ICERR_OK, "the own host codes after them");

  int local = 0;
  bool answered = true;
  for (DWORD_PTR random : {DWORD_PTR{7}, DWORD_PTR{0xDEADBEEF}, ~DWORD_PTR{0}, reinterpret_cast<DWORD_PTR>(&local)}) {
    ICINFO info{};
    answered = answered && entry(random, nullptr, ICM_GETINFO, reinterpret_cast<LPARAM>(&info), sizeof info) == 0 &&
               entry(random, nullptr, 0x7FFF, 0, 0) == 0;
  }
  expect(answered && CompressOne(entry, 0) == ICERR_OK, "ids never handed out reach the own host's state as id 0");

  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  auto* pages = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, 2 * system.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (pages == nullptr) {
    expect(false, "two pages for the ICOPEN cases");
    return failures;
  }
  std::uint8_t* second = pages + system.dwPageSize;
  DWORD old = 0;
  const ICOPEN video = VideoOpen();
  std::memcpy(second, &video, sizeof video);
  VirtualProtect(second, system.dwPageSize, PAGE_NOACCESS, &old);
  const auto unreadable = reinterpret_cast<LPARAM>(second);
  const auto straddling = reinterpret_cast<LPARAM>(second - 8);
  std::memcpy(second - 8, &video, 8);
  const LRESULT inUnreadable = entry(0, nullptr, DRV_OPEN, 0, unreadable);
  const LRESULT intoUnreadable = entry(0, nullptr, DRV_OPEN, 0, straddling);
  expect(inUnreadable == unreadable && intoUnreadable == straddling,
         "an ICOPEN in or running into unreadable memory is the own host's open");
  VirtualProtect(second, system.dwPageSize, PAGE_READONLY, &old);
  const auto readOnly = static_cast<DWORD_PTR>(entry(0, nullptr, DRV_OPEN, 0, unreadable));
  expect(readOnly != 0 && reinterpret_cast<const ICOPEN*>(second)->dwError == 12345 &&
             entry(readOnly, nullptr, DRV_CLOSE, 0, 0) == 1,
         "a read-only ICOPEN opens a codec and is not written");
  VirtualFree(pages, 0, MEM_RELEASE);
  expect(CompressOne(entry, 0) == ICERR_OK, "the own host codes after them");

  HANDLE threads[6];
  for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, OpenAndCloseAgain, reinterpret_cast<void*>(entry), 0, nullptr);
  WaitForMultipleObjects(6, threads, TRUE, INFINITE);
  bool allOpened = true;
  for (HANDLE thread : threads) {
    DWORD code = 1;
    allOpened = allOpened && GetExitCodeThread(thread, &code) && code == 0;
    CloseHandle(thread);
  }
  expect(allOpened && CompressOne(entry, 0) == ICERR_OK,
         "opens and double closes on six threads at once; the own host codes after them");
  entry(0, nullptr, DRV_CLOSE, 0, 0);
  return failures;
}

int Check(const Module& module, const FrameSet& frames) {
  int failures = CheckHostileCalls(module.entry);
  // The driver protocol's own messages: the manager needs 1 from these.
  for (UINT message : {UINT(DRV_LOAD), UINT(DRV_ENABLE), UINT(DRV_DISABLE), UINT(DRV_FREE)}) {
    const LRESULT result = module.entry(0, nullptr, message, 0, 0);
    if (result != 1) {
      std::printf("FAIL message %u returned %ld, not 1\n", message, long(result));
      ++failures;
    }
  }

  ManagerInstall install(module.entry);
  if (!install.installed()) {
    std::printf("FAIL ICInstall with ICINSTALL_FUNCTION\n");
    return 1;
  }

  const FrameSet sequence = WithStillEnd(frames);
  const Config configs[] = {
      {"delta", 0},
      {"keyframe", kForceKeyframe},
      {"adaptive", kAdaptive},
      {"grayscale", kGrayscale},
      {"adaptive+grayscale", kAdaptive | kGrayscale},
      {"whole-frame", kWholeFrame},
      {"whole-frame+keyframe", kWholeFrame | kForceKeyframe},
      {"whole-frame+adaptive", kWholeFrame | kAdaptive},
  };
  int sequences = 0;
  std::size_t packetBytes = 0;
  for (const Config& config : configs) {
    for (DWORD quality = 1; quality <= 5; ++quality) {
      PacketSet viaManager, direct;
      FrameSet decodedViaManager, decodedDirect;
      std::string failure = ManagerCompress(sequence, config.flags, quality, &viaManager);
      if (failure.empty()) failure = ManagerDecompress(viaManager, &decodedViaManager);
      if (failure.empty()) failure = CompressAll(module.entry, sequence, config.flags, quality, &direct);
      if (failure.empty()) failure = DecompressAll(module.entry, direct, &decodedDirect);
      if (failure.empty()) failure = CheckSequence(config, quality, sequence, viaManager, decodedViaManager);
      if (!failure.empty()) failure = "through the manager: " + failure;
      if (failure.empty()) failure = CheckSequence(config, quality, sequence, direct, decodedDirect);
      // The row refresh draws random rows, so only sequences without it
      // must come out byte for byte the same on both paths.
      if (failure.empty() && !(config.flags & kAdaptive)) {
        for (std::size_t f = 0; f < direct.packets.size(); ++f) {
          if (direct.packets[f].bytes != viaManager.packets[f].bytes) {
            failure = Fail("the manager and the direct calls made different packets at frame", (long long)f);
            break;
          }
        }
        if (failure.empty() && decodedDirect.frames != decodedViaManager.frames)
          failure = "the manager and the direct calls decoded differently";
      }
      ++sequences;
      int jpegUnits = 0;
      std::size_t bytes = 0;
      std::vector<PacketUnit> units;
      for (const Packet& packet : viaManager.packets) {
        bytes += packet.bytes.size();
        if (ParsePacket(packet, sequence.width, sequence.height, &units).empty()) {
          for (const PacketUnit& unit : units) jpegUnits += unit.kind == 1;
        }
      }
      packetBytes += bytes;
      std::printf("%s %-22s level %lu: %zu frames, %zu bytes, %d JPEG units\n", failure.empty() ? "ok  " : "FAIL",
                  config.name, static_cast<unsigned long>(quality), sequence.frames.size(), bytes, jpegUnits);
      if (!failure.empty()) {
        std::printf("     %s\n", failure.c_str());
        ++failures;
      }
    }
  }
  std::printf("%d sequences of %zu frames of %dx%d, each through the manager and directly; %zu packet bytes\n",
              sequences, sequence.frames.size(), sequence.width, sequence.height, packetBytes);
  return failures == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vfw_host check <dll> [frames-file]\n"
               "       vfw_host compress <dll> <frames-file> <flags> <level> <packets-file>\n"
               "       vfw_host decompress <dll> <packets-file> <frames-file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  Module module;
  if (!LoadModule(argv[2], &module)) return 1;

  if (command == "check") {
    FrameSet frames;
    if (argc > 3) {
      if (!ReadFrames(argv[3], &frames) || frames.frames.empty()) {
        std::fprintf(stderr, "cannot read frames from %s\n", argv[3]);
        return 1;
      }
    } else {
      // The odd height makes the split modes leave a top row uncoded, and gives whole-frame
      // packets an odd row count to handle.
      frames = SyntheticFrames(320, 241, 6);
    }
    // Check installs the driver itself, so this branch returns before the install below; the
    // handler is not registered twice.
    return Check(module, frames);
  }

  ManagerInstall install(module.entry);
  if (!install.installed()) {
    std::fprintf(stderr, "ICInstall failed\n");
    return 1;
  }
  if (command == "compress" && argc == 7) {
    FrameSet frames;
    if (!ReadFrames(argv[3], &frames)) return std::fprintf(stderr, "cannot read %s\n", argv[3]), 1;
    PacketSet packets;
    // Base 0 lets strtoul take flags as 0x200 or 512 alike; text without a number reads as 0.
    const std::string failure = ManagerCompress(frames, DWORD(std::strtoul(argv[4], nullptr, 0)),
                                                DWORD(std::strtoul(argv[5], nullptr, 0)), &packets);
    if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
    if (!WritePackets(argv[6], packets)) return std::fprintf(stderr, "cannot write %s\n", argv[6]), 1;
    return 0;
  }
  if (command == "decompress" && argc == 5) {
    PacketSet packets;
    if (!ReadPackets(argv[3], &packets)) return std::fprintf(stderr, "cannot read %s\n", argv[3]), 1;
    FrameSet decoded;
    const std::string failure = ManagerDecompress(packets, &decoded);
    if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
    if (!WriteFrames(argv[4], decoded)) return std::fprintf(stderr, "cannot write %s\n", argv[4]), 1;
    return 0;
  }
  return Usage();
}
