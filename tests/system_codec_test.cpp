// The module as an installed video codec: opens through the driver manager
// (DRV_OPEN with an ICOPEN) with their own state beside the own host's
// module-wide one, the standard messages, the quality scale, keyframes and
// seeking, and frames converted for the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/frame_geometry.h"
#include "driver/driver_entry.h"
#include "driver/opened_codecs.h"
#include "format/frame_packet.h"
#include "format/stream_format.h"
#include "support/codec_harness.h"

namespace deskcodec {
namespace {

using testing::Codec;
using testing::Frame;

// Message parameters are integers, so pointers travel as LPARAM and lose their const. The object
// must live until the call returns.
LPARAM Param(const void* pointer) { return reinterpret_cast<LPARAM>(pointer); }
// The first letter lands in the lowest byte: 'v', 'i', 'd', 'c' gives 0x63646976. The casts to an
// unsigned byte keep a negative char from spreading into the higher bytes.
constexpr DWORD Fourcc(char a, char b, char c, char d) {
  return DWORD(std::uint8_t(a)) | DWORD(std::uint8_t(b)) << 8 | DWORD(std::uint8_t(c)) << 16 |
         DWORD(std::uint8_t(d)) << 24;
}

// One open as msvfw32 makes it: DRV_OPEN with an ICOPEN, then every message
// with the id it returned. The manager's function drivers see no driver
// handle, so none is passed.
class SystemCodec {
 public:
  explicit SystemCodec(DWORD type = ICTYPE_VIDEO) {
    open_.dwSize = sizeof(ICOPEN);
    open_.fccType = type;
    open_.fccHandler = kCodecFourcc;
    open_.dwFlags = ICMODE_DECOMPRESS;
    // Preset to an error, so that a later ICERR_OK can only have been written by the driver.
    open_.dwError = ICERR_ERROR;
    // The id stays 0 when the driver refuses the open; tests compare it with 0 instead of the
    // constructor failing.
    id_ = static_cast<DWORD_PTR>(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open_)));
  }
  ~SystemCodec() {
    // An id of 0 must not be closed here: DRV_CLOSE with id 0 and no handle closes the module-wide
    // state, which is not this object's.
    if (id_ != 0) DriverProc(id_, nullptr, DRV_CLOSE, 0, 0);
  }
  // A copy would hold the same id and close it a second time.
  SystemCodec(const SystemCodec&) = delete;
  SystemCodec& operator=(const SystemCodec&) = delete;

  DWORD_PTR id() const { return id_; }
  const ICOPEN& open() const { return open_; }
  LRESULT Send(UINT message, LPARAM a = 0, LPARAM b = 0) { return DriverProc(id_, nullptr, message, a, b); }
  LRESULT Close() {
    const LRESULT result = Send(DRV_CLOSE);
    // Clearing the id keeps the destructor from closing again. Copy the id first if it is needed
    // after the close.
    id_ = 0;
    return result;
  }

  void SetFlags(std::uint32_t flags) {
    // The record is a version, 1, followed by the flags; the driver answers with the 8 bytes it
    // took.
    const std::uint32_t record[2] = {1, flags};
    // A failed ASSERT leaves only this helper, so the calling test goes on with the flags it had.
    ASSERT_EQ(Send(ICM_SETSTATE, Param(record), sizeof record), 8);
  }

  // ICM_COMPRESS; the packet is in packet(), the AVI index flags in aviFlags().
  LRESULT Compress(const Frame& frame, DWORD flags, DWORD quality) {
    BITMAPINFOHEADER input = FrameHeader(frame.width, frame.height, static_cast<std::uint32_t>(frame.bytes()));
    BITMAPINFOHEADER output = FrameHeader(frame.width, frame.height);
    // The room does not depend on the stream's mode: it is the whole-frame capacity with a packet
    // header added on top.
    packet_.assign(FramePacketCapacity(frame.width, frame.height, true) + kPacketHeaderBytes, 0);
    // A value no test expects, so that flags of 0 after the call show that the codec wrote them.
    aviFlags_ = 0xBADF00Du;
    // The structure wants a writable pointer although the frame is const. The grey test below
    // checks that the pixels come back unchanged.
    ICCOMPRESS params = testing::CompressParams(input, const_cast<std::uint32_t*>(frame.pixels.data()), output,
                                                packet_.data(), flags, quality);
    params.lpdwFlags = &aviFlags_;
    const LRESULT result = Send(ICM_COMPRESS, Param(&params), sizeof params);
    // On success the codec has put the packet's length in the output header, and the buffer
    // shrinks to it. After a failure the buffer keeps its full size and holds no usable packet.
    if (result == ICERR_OK) packet_.resize(output.biSizeImage);
    return result;
  }
  const std::vector<std::uint8_t>& packet() const { return packet_; }
  DWORD aviFlags() const { return aviFlags_; }

  // ICM_DECOMPRESS of `packet` (a session of `width` x `height`) into `out`,
  // whose header the caller gives.
  LRESULT Decompress(const std::vector<std::uint8_t>& packet, std::int32_t width, std::int32_t height,
                     BITMAPINFOHEADER output, void* out, DWORD flags = 0) {
    // The chunk's length travels in biSizeImage, so an empty packet becomes a chunk of 0 bytes,
    // which the null frame test relies on.
    BITMAPINFOHEADER input = SessionHeader(width, height, static_cast<std::uint32_t>(packet.size()));
    ICDECOMPRESS params{};
    params.dwFlags = flags;
    params.lpbiInput = &input;
    params.lpInput = const_cast<std::uint8_t*>(packet.data());
    // The header was passed by value, so this points at a copy and the caller's own header can
    // stay const.
    params.lpbiOutput = &output;
    params.lpOutput = out;
    return Send(ICM_DECOMPRESS, Param(&params), sizeof params);
  }

  static BITMAPINFOHEADER SessionHeader(std::int32_t width, std::int32_t height, std::uint32_t bytes = 0) {
    BITMAPINFOHEADER header = FrameHeader(width, height, bytes);
    header.biCompression = kCodecFourcc;
    return header;
  }

 private:
  ICOPEN open_{};
  // 0 means that nothing is open, either because the open was refused or because Close ran.
  DWORD_PTR id_ = 0;
  std::vector<std::uint8_t> packet_;
  DWORD aviFlags_ = 0;
};

BITMAPINFOHEADER OutputHeader(std::int32_t width, std::int32_t height, WORD bits) {
  BITMAPINFOHEADER header = FrameHeader(width, height);
  header.biBitCount = bits;
  return header;
}

// Frames whose first one holds pixels equal to the references' starting
// value, so that decoding it on stale references shows.
std::vector<Frame> StreamWithWhite(std::int32_t width, std::int32_t height, int count) {
  std::vector<Frame> frames;
  std::mt19937 random(7);
  Frame frame = testing::DesktopFrame(width, height, 3);
  // Row 0 is the bottom row, so the lower half of the picture turns white: rows 0 to 7 of a frame
  // 16 rows high.
  for (std::int32_t row = 0; row < height / 2; ++row)
    for (std::int32_t x = 0; x < width; ++x) frame.at(x, row) = 0xFFFFFFFFu;
  frames.push_back(frame);
  for (int i = 1; i < count; ++i) {
    // The changes pile up, each frame being the one before with more scribbles, so a later packet
    // decodes properly only after the earlier ones.
    testing::Scribble(frame, width * height / 3, random);
    frames.push_back(frame);
  }
  return frames;
}

// The own host's packets of `frames` at level 4.
std::vector<std::vector<std::uint8_t>> OwnHostPackets(std::vector<Frame> frames) {
  // One codec takes all the frames in turn, so each packet after the first is coded against what
  // the earlier ones left behind.
  Codec ownHost;
  std::vector<std::vector<std::uint8_t>> packets;
  for (Frame& frame : frames) {
    EXPECT_EQ(ownHost.Compress(frame, 0, 4), ICERR_OK);
    packets.push_back(ownHost.packet());
  }
  return packets;
}

TEST(SystemCodecOpen, ManagerOpensHaveTheirOwnStateBesideTheOwnHosts) {
  SystemCodec a, b;
  ASSERT_NE(a.id(), 0u);
  ASSERT_NE(b.id(), 0u);
  EXPECT_NE(a.id(), b.id());
  EXPECT_NE(a.id(), reinterpret_cast<DWORD_PTR>(&a.open()));  // an id of its own, not the ICOPEN
  EXPECT_EQ(a.open().dwError, ICERR_OK);
  OpenedCodec* codecA = FindOpenedCodec(a.id());
  ASSERT_NE(codecA, nullptr);
  EXPECT_TRUE(codecA->state.isOpen);
  EXPECT_NE(&codecA->state, &FindOpenedCodec(b.id())->state);
  EXPECT_NE(&codecA->state, &ModuleCodecState());

  // The own host opens and closes the module-wide state as ever; the
  // manager's opens stay open.
  EXPECT_EQ(DriverProc(0, nullptr, DRV_OPEN, 0, 42), 42);
  EXPECT_TRUE(ModuleCodecState().isOpen);
  EXPECT_EQ(DriverProc(0, nullptr, DRV_CLOSE, 0, 0), 0);
  EXPECT_FALSE(ModuleCodecState().isOpen);
  EXPECT_TRUE(codecA->state.isOpen);

  // A closed open's id is nobody's: its messages are refused, and reach
  // neither the module-wide state nor another open.
  const DWORD_PTR closed = a.id();
  EXPECT_EQ(a.Close(), 1);
  EXPECT_EQ(FindOpenedCodec(closed), nullptr);
  ICINFO info{};
  EXPECT_EQ(DriverProc(closed, nullptr, ICM_GETINFO, reinterpret_cast<LPARAM>(&info), sizeof info), ICERR_BADHANDLE);
  EXPECT_NE(FindOpenedCodec(b.id()), nullptr);
}

// Two pages of memory, the second one's access set by the test.
class Pages {
 public:
  enum class Access { kNone, kRead, kReadWrite };
  Pages() {
#ifdef _WIN32
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    size_ = system.dwPageSize;
    base_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    size_ = std::size_t(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
#endif
  }
  ~Pages() {
#ifdef _WIN32
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_) munmap(base_, 2 * size_);
#endif
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  bool ok() const { return base_ != nullptr; }
  std::uint8_t* second() const { return base_ + size_; }
  void SetSecond(Access access) {
#ifdef _WIN32
    DWORD old = 0;
    const DWORD protection = access == Access::kNone   ? PAGE_NOACCESS
                             : access == Access::kRead ? PAGE_READONLY
                                                       : PAGE_READWRITE;
    ASSERT_TRUE(VirtualProtect(second(), size_, protection, &old));
#else
    const int protection = access == Access::kNone   ? PROT_NONE
                           : access == Access::kRead ? PROT_READ
                                                     : PROT_READ | PROT_WRITE;
    ASSERT_EQ(mprotect(second(), size_, protection), 0);
#endif
  }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

ICOPEN VideoOpen() {
  ICOPEN open{};
  open.dwSize = sizeof(ICOPEN);
  open.fccType = ICTYPE_VIDEO;
  open.fccHandler = kCodecFourcc;
  open.dwFlags = ICMODE_DECOMPRESS;
  open.dwError = 12345;
  return open;
}

// ICM_COMPRESS of a small frame for the own host (driver id 0).
LRESULT OwnHostCompress() {
  Frame frame = testing::DesktopFrame(16, 8, 5);
  BITMAPINFOHEADER input = FrameHeader(16, 8, static_cast<std::uint32_t>(frame.bytes()));
  BITMAPINFOHEADER output = FrameHeader(16, 8);
  std::vector<std::uint8_t> packet(FramePacketCapacity(16, 8, false) + kPacketHeaderBytes);
  ICCOMPRESS params = testing::CompressParams(input, frame.pixels.data(), output, packet.data(), 0, 4);
  return DriverProc(0, nullptr, ICM_COMPRESS, Param(&params), sizeof params);
}

// Hostile calls on the per-open states: none may crash, the own host's
// state (id 0) must stay open and keep coding, and no open may be left
// behind or closed by someone else's call.
TEST(SystemCodecOpen, HostileCallsTouchNoOtherStateAndLeaveNoOpenBehind) {
  struct Case {
    const char* what;
    void (*run)();
  };
  const Case cases[] = {
      {"DRV_CLOSE twice",
       [] {
         SystemCodec codec;
         const DWORD_PTR id = codec.id();
         ASSERT_NE(id, 0u);
         EXPECT_EQ(codec.Close(), 1);
         EXPECT_EQ(DriverProc(id, nullptr, DRV_CLOSE, 0, 0), 0);
         // What the manager sends after its close, with the same id.
         EXPECT_EQ(DriverProc(id, nullptr, DRV_DISABLE, 0, 0), 1);
         EXPECT_EQ(DriverProc(id, nullptr, DRV_FREE, 0, 0), 1);
       }},
      {"frames and queries for a closed open",
       [] {
         SystemCodec other;
         DWORD_PTR id = 0;
         {
           SystemCodec closed;
           id = closed.id();
         }
         const Frame frame = testing::DesktopFrame(16, 8, 2);
         SystemCodec stale;  // a fresh open, to check the stale id does not reach it either
         stale.Close();
         BITMAPINFOHEADER input = FrameHeader(16, 8, static_cast<std::uint32_t>(frame.bytes()));
         BITMAPINFOHEADER output = FrameHeader(16, 8);
         std::vector<std::uint8_t> packet(4096);
         ICCOMPRESS params = testing::CompressParams(input, const_cast<std::uint32_t*>(frame.pixels.data()), output,
                                                     packet.data(), 0, 4);
         EXPECT_EQ(DriverProc(id, nullptr, ICM_COMPRESS, Param(&params), sizeof params), ICERR_BADHANDLE);
         ICINFO info{};
         EXPECT_EQ(DriverProc(id, nullptr, ICM_GETINFO, Param(&info), sizeof info), ICERR_BADHANDLE);
         // An open's id tells nothing: without an ICOPEN it is the own host's.
         EXPECT_EQ(DriverProc(id, nullptr, DRV_OPEN, 0, 7), 7);
         EXPECT_NE(FindOpenedCodec(other.id()), nullptr);
         EXPECT_EQ(other.Send(ICM_GETINFO, Param(&info), sizeof info), LRESULT(sizeof info));
       }},
      {"ids the module never handed out",
       [] {
         int local = 0;
         ICINFO info{};
         for (const DWORD_PTR id : {DWORD_PTR{1}, DWORD_PTR{42}, DWORD_PTR{0xDEADBEEF}, ~DWORD_PTR{0},
                                    reinterpret_cast<DWORD_PTR>(&local)}) {
           // The own host's values: the module-wide state answers, as for id 0.
           EXPECT_EQ(DriverProc(id, nullptr, ICM_GETINFO, Param(&info), sizeof info), 0);
           EXPECT_EQ(DriverProc(id, nullptr, 0x7FFF, 0, 0), 0);
         }
       }},
      {"an ICOPEN pointer to unreadable memory",
       [] {
         Pages pages;
         ASSERT_TRUE(pages.ok());
         const ICOPEN open = VideoOpen();
         std::memcpy(pages.second(), &open, sizeof open);
         pages.SetSecond(Pages::Access::kNone);
         const LPARAM address = Param(pages.second());
         // No ICOPEN it can read: the own host's open, whose value comes back.
         EXPECT_EQ(DriverProc(0, nullptr, DRV_OPEN, 0, address), address);
         HDRVR handle = reinterpret_cast<HDRVR>(std::uintptr_t{0x1234});
         EXPECT_EQ(DriverProc(0, handle, DRV_OPEN, 0, address), address);
       }},
      {"an ICOPEN running into unreadable memory",
       [] {
         Pages pages;
         ASSERT_TRUE(pages.ok());
         const ICOPEN open = VideoOpen();
         std::uint8_t* start = pages.second() - sizeof(DWORD) * 2;  // dwSize and fccType readable, the rest not
         std::memcpy(start, &open, sizeof(DWORD) * 2);
         pages.SetSecond(Pages::Access::kNone);
         EXPECT_EQ(DriverProc(0, nullptr, DRV_OPEN, 0, Param(start)), Param(start));
       }},
      {"an ICOPEN in read-only memory",
       [] {
         Pages pages;
         ASSERT_TRUE(pages.ok());
         const ICOPEN open = VideoOpen();
         std::memcpy(pages.second(), &open, sizeof open);
         pages.SetSecond(Pages::Access::kRead);
         const auto id = static_cast<DWORD_PTR>(DriverProc(0, nullptr, DRV_OPEN, 0, Param(pages.second())));
         EXPECT_NE(id, 0u) << "a readable video ICOPEN opens a codec";
         EXPECT_EQ(reinterpret_cast<const ICOPEN*>(pages.second())->dwError, 12345) << "written through";
         EXPECT_EQ(DriverProc(id, nullptr, DRV_CLOSE, 0, 0), 1);
       }},
      {"opens and closes on several threads, with stale closes between",
       [] {
         std::vector<std::thread> threads;
         for (int t = 0; t < 6; ++t) {
           threads.emplace_back([] {
             for (int round = 0; round < 40; ++round) {
               ICOPEN open = VideoOpen();
               const auto id = static_cast<DWORD_PTR>(DriverProc(0, nullptr, DRV_OPEN, 0, Param(&open)));
               if (id == 0) continue;
               ICINFO info{};
               DriverProc(id, nullptr, ICM_GETINFO, Param(&info), sizeof info);
               DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
               DriverProc(id, nullptr, DRV_CLOSE, 0, 0);
             }
           });
         }
         for (std::thread& thread : threads) thread.join();
       }},
  };
  const std::size_t openBefore = OpenedCodecCount();
  ASSERT_EQ(DriverProc(0, nullptr, DRV_OPEN, 0, 1), 1);
  ASSERT_EQ(OwnHostCompress(), ICERR_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
    EXPECT_TRUE(ModuleCodecState().isOpen);
    EXPECT_EQ(OwnHostCompress(), ICERR_OK);
    EXPECT_EQ(OpenedCodecCount(), openBefore);
  }
  EXPECT_EQ(DriverProc(0, nullptr, DRV_CLOSE, 0, 0), 0);
}

TEST(SystemCodecOpen, OnlyAVideoIcopenOpensACodecOfItsOwn) {
  // A refused open gives id 0, and the helper's destructor then sends nothing.
  SystemCodec audio(Fourcc('a', 'u', 'd', 'c'));
  EXPECT_EQ(audio.id(), 0u);
  // The type is accepted in capitals as well as in the small letters of ICTYPE_VIDEO.
  SystemCodec upperCase(Fourcc('V', 'I', 'D', 'C'));
  EXPECT_NE(upperCase.id(), 0u);

  // What the own host may pass is returned and opens the module-wide state:
  // small cookies, values that point nowhere, and memory that is no ICOPEN.
  std::uint32_t notAnOpen[16] = {};
  // The last value points at readable memory full of zeros, so its size field, the first word of
  // an ICOPEN, reads 0.
  const LPARAM values[] = {1, 42, 0xFFFF, -1, LPARAM(0x10000), reinterpret_cast<LPARAM>(notAnOpen)};
  for (const LPARAM value : values) {
    EXPECT_EQ(DriverProc(0, nullptr, DRV_OPEN, 0, value), value) << value;
    EXPECT_TRUE(ModuleCodecState().isOpen) << value;
    // Closing in each round makes the isOpen check of the next round speak for that round's own
    // open.
    EXPECT_EQ(DriverProc(0, nullptr, DRV_CLOSE, 0, 0), 0);
  }
  EXPECT_EQ(DriverProc(0, nullptr, DRV_OPEN, 0, 0), 0);
  // The answer to the open above is 0 whether or not it opened anything, so it is closed without a
  // check. The test below that the module-wide state is not open depends on this.
  DriverProc(0, nullptr, DRV_CLOSE, 0, 0);

  // A registry-loaded driver is first opened with a handle and no ICOPEN;
  // that open must succeed, and its messages do nothing.
  HDRVR handle = reinterpret_cast<HDRVR>(std::uintptr_t{0x1234});
  const LRESULT session = DriverProc(0, handle, DRV_OPEN, 0, 0);
  EXPECT_NE(session, 0);
  EXPECT_EQ(FindOpenedCodec(static_cast<std::uintptr_t>(session)), nullptr);
  EXPECT_FALSE(ModuleCodecState().isOpen);
  // This id belongs to neither a codec nor the module-wide state, which would have answered 0 to
  // the same message.
  EXPECT_EQ(DriverProc(DWORD_PTR(session), handle, ICM_GETINFO, 0, 0), ICERR_UNSUPPORTED);
  EXPECT_EQ(DriverProc(DWORD_PTR(session), handle, DRV_CLOSE, 0, 0), 1);
}

TEST(SystemCodecMessages, GetInfoDescribesTheCodec) {
  SystemCodec codec;
  // Without a buffer the message asks for the size needed.
  EXPECT_EQ(codec.Send(ICM_GETINFO), LRESULT(sizeof(ICINFO)));
  ICINFO info{};
  // One byte too few is refused with 0 instead of being filled in part.
  EXPECT_EQ(codec.Send(ICM_GETINFO, Param(&info), sizeof info - 1), 0);
  ASSERT_EQ(codec.Send(ICM_GETINFO, Param(&info), sizeof info), LRESULT(sizeof(ICINFO)));
  EXPECT_EQ(info.dwSize, sizeof(ICINFO));
  EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
  EXPECT_EQ(info.fccHandler, kCodecFourcc);
  EXPECT_EQ(info.dwFlags, DWORD(VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD));
  EXPECT_EQ(info.dwVersionICM, ICVERSION);
  const char name[] = "deskcodec";
  // The size of the array counts the terminator, so ten characters are compared and a longer name
  // would fail on the last.
  for (std::size_t i = 0; i < sizeof name; ++i) EXPECT_EQ(info.szName[i], WCHAR(name[i])) << i;
  EXPECT_NE(info.szDescription[0], 0);
}

TEST(SystemCodecMessages, StateCarriesTheFlagsAndRefusesWhatItDoesNotKnow) {
  SystemCodec codec;
  EXPECT_EQ(codec.Send(ICM_GETSTATE), 8);
  struct Case {
    std::uint32_t version, flags;
    LPARAM bytes;
    bool taken;
  };
  const Case cases[] = {
      {1, CODEC_ADAPTIVE, 8, true},
      {1, CODEC_WHOLE_FRAME | CODEC_ADAPTIVE | CODEC_GRAYSCALE, 8, true},
      {1, CODEC_LOSSLESS, 8, true},
      {1, CODEC_MIXED, 8, true},
      {1, 0, 8, true},
      {2, CODEC_ADAPTIVE, 8, false},           // another version
      {1, CODEC_FORCE_KEYFRAME, 8, false},     // a frame's bit, not a stream's
      {1, 0x80000000u | CODEC_ADAPTIVE, 8, false},
      {1, CODEC_GRAYSCALE, 4, false},          // cut short
  };
  std::uint32_t kept = CODEC_GRAYSCALE;
  codec.SetFlags(kept);
  for (const Case& c : cases) {
    const std::uint32_t record[2] = {c.version, c.flags};
    EXPECT_EQ(codec.Send(ICM_SETSTATE, Param(record), c.bytes), c.taken ? 8 : 0) << c.flags;
    if (c.taken) kept = c.flags;
    std::uint32_t back[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
    EXPECT_EQ(codec.Send(ICM_GETSTATE, Param(back), 8), ICERR_OK);
    EXPECT_EQ(back[0], 1u);
    EXPECT_EQ(back[1], kept) << "after version " << c.version << " flags " << c.flags;
  }
  std::uint32_t small[1];
  EXPECT_EQ(codec.Send(ICM_GETSTATE, Param(small), 4), ICERR_BADSIZE);
  codec.SetFlags(CODEC_ADAPTIVE);
  EXPECT_EQ(codec.Send(ICM_SETSTATE, 0, 0), 0);  // no record: the defaults
  std::uint32_t back[2] = {};
  codec.Send(ICM_GETSTATE, Param(back), 8);
  EXPECT_EQ(back[1], 0u);
}

// The applications' 0 to 10000 quality against the own host's levels: the
// same frames make the same packets.
TEST(SystemCodecCompress, QualityScaleMapsOntoTheLevels) {
  SystemCodec codec;
  DWORD defaultQuality = 0;
  // The codec's own default is read once and joins the table as its last case, where it must
  // behave as level 4.
  ASSERT_EQ(codec.Send(ICM_GETDEFAULTQUALITY, Param(&defaultQuality)), ICERR_OK);
  struct Case {
    DWORD quality, level;
  };
  // The pairs sit on both sides of each step. A level spans 2000 points: 1999 / 2000 + 1 gives 1
  // and 2000 / 2000 + 1 gives 2. 10000 would give 6 but stays at 5, as does anything larger, and
  // ICQUALITY_DEFAULT means level 4.
  const Case cases[] = {{0, 1},    {1999, 1},  {2000, 2},  {3999, 2},           {4000, 3},
                        {5999, 3}, {6000, 4},  {7999, 4},  {8000, 5},           {10000, 5},
                        {25000, 5}, {DWORD(ICQUALITY_DEFAULT), 4}, {defaultQuality, 4}};
  std::mt19937 random(11);
  std::vector<Frame> frames = {testing::DesktopFrame(40, 20, 5)};
  frames.push_back(frames[0]);
  // The second frame differs from the first by scribbles, so packets coded against an earlier
  // frame are compared too, not only first ones.
  testing::Scribble(frames[1], 200, random);
  for (const Case& c : cases) {
    // A fresh codec for each case matches the restart that ICM_COMPRESS_BEGIN gives the system
    // codec, so both start from the same references.
    Codec ownHost;
    ASSERT_EQ(codec.Send(ICM_COMPRESS_BEGIN, 0, 0), ICERR_BADFORMAT);  // no input format
    BITMAPINFOHEADER input = FrameHeader(40, 20);
    ASSERT_EQ(codec.Send(ICM_COMPRESS_BEGIN, Param(&input), 0), ICERR_OK);
    for (const Frame& frame : frames) {
      Frame copy = frame;
      ASSERT_EQ(ownHost.Compress(copy, 0, c.level), ICERR_OK);
      ASSERT_EQ(codec.Compress(frame, 0, c.quality), ICERR_OK);
      EXPECT_EQ(codec.packet(), ownHost.packet()) << "quality " << c.quality << " as level " << c.level;
    }
  }
}

// The payload kinds of a packet: "DJ" for a delta and a JPEG half, one
// letter for a whole-frame payload.
std::string PayloadKinds(const std::vector<std::uint8_t>& packet, bool wholeFrame) {
  const auto letter = [](std::uint32_t kind) {
    return kind == PAYLOAD_DELTA ? 'D' : kind == PAYLOAD_JPEG ? 'J' : kind == PAYLOAD_EXACT ? 'E' : '?';
  };
  if (wholeFrame) {
    std::uint32_t kind = 0;
    return WholeFramePayloadKind(packet.data(), packet.size(), kind) ? std::string(1, letter(kind)) : "?";
  }
  const FramePacketHeader header = ReadPacketHeader(packet.data());
  return {letter(header.firstKind), letter(header.secondKind)};
}

struct KeyframeStep {
  bool changed;        // code the scribbled frame instead of the first one
  DWORD askFlags;      // ICCOMPRESS_KEYFRAME or 0
  DWORD aviFlags;      // what the codec marks the packet with
  const char* kinds;   // PayloadKinds of the packet
};

struct KeyframeCase {
  const char* name;
  std::uint32_t flags;
  std::vector<KeyframeStep> steps;
};

TEST(SystemCodecCompress, KeyframesByStreamKind) {
  // Each stream starts afresh; a keyframe asked for is a packet that
  // decodes without the ones before it, or none where the stream has none.
  const std::vector<KeyframeCase> cases{
      {"split: the first frame, then JPEG halves when asked",
       0,
       {{false, ICCOMPRESS_KEYFRAME, AVIIF_KEYFRAME, "DD"},  // fresh references need no JPEG
        {true, 0, 0, "DD"},
        {true, ICCOMPRESS_KEYFRAME, AVIIF_KEYFRAME, "JJ"},
        {true, 0, 0, "DD"}}},
      {"whole frame: only the first, no JPEG as reference",
       CODEC_WHOLE_FRAME,
       {{false, ICCOMPRESS_KEYFRAME, AVIIF_KEYFRAME, "D"}, {true, ICCOMPRESS_KEYFRAME, 0, "D"}}},
      {"lossless: exact keyframes",
       CODEC_LOSSLESS,
       {{false, 0, AVIIF_KEYFRAME, "EE"}, {true, 0, 0, "EE"}, {true, ICCOMPRESS_KEYFRAME, AVIIF_KEYFRAME, "EE"}}},
      {"lossless whole frame: exact keyframes",
       CODEC_LOSSLESS | CODEC_WHOLE_FRAME,
       {{false, 0, AVIIF_KEYFRAME, "E"}, {true, 0, 0, "E"}, {true, ICCOMPRESS_KEYFRAME, AVIIF_KEYFRAME, "E"}}},
  };
  std::mt19937 random(3);
  const Frame start = testing::DesktopFrame(32, 16, 9);
  Frame changed = start;
  testing::Scribble(changed, 20, random);
  BITMAPINFOHEADER input = FrameHeader(32, 16);
  for (const KeyframeCase& c : cases) {
    SystemCodec codec;
    codec.SetFlags(c.flags);
    ASSERT_EQ(codec.Send(ICM_COMPRESS_BEGIN, Param(&input), 0), ICERR_OK) << c.name;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const KeyframeStep& step = c.steps[i];
      ASSERT_EQ(codec.Compress(step.changed ? changed : start, step.askFlags, 7500), ICERR_OK) << c.name;
      EXPECT_EQ(codec.aviFlags(), step.aviFlags) << c.name << ", step " << i + 1;
      EXPECT_EQ(PayloadKinds(codec.packet(), (c.flags & CODEC_WHOLE_FRAME) != 0), step.kinds)
          << c.name << ", step " << i + 1;
      if (step.aviFlags && i > 0) {  // the first packet is a keyframe by coming first
        EXPECT_TRUE(PacketIsKeyframe(codec.packet().data(), codec.packet().size(), (c.flags & CODEC_WHOLE_FRAME) != 0))
            << c.name << ", step " << i + 1;
      }
    }
  }
}

TEST(SystemCodecCompress, ANewStreamStartsAfresh) {
  SystemCodec codec;
  std::mt19937 random(3);
  Frame frame = testing::DesktopFrame(32, 16, 9);
  BITMAPINFOHEADER input = FrameHeader(32, 16);
  ASSERT_EQ(codec.Send(ICM_COMPRESS_BEGIN, Param(&input), 0), ICERR_OK);
  ASSERT_EQ(codec.Compress(frame, 0, 7500), ICERR_OK);
  const std::vector<std::uint8_t> first = codec.packet();
  testing::Scribble(frame, 20, random);
  ASSERT_EQ(codec.Compress(frame, ICCOMPRESS_KEYFRAME, 7500), ICERR_OK);
  ASSERT_EQ(codec.Send(ICM_COMPRESS_END), ICERR_OK);
  ASSERT_EQ(codec.Send(ICM_COMPRESS_BEGIN, Param(&input), 0), ICERR_OK);
  ASSERT_EQ(codec.Compress(testing::DesktopFrame(32, 16, 9), 0, 7500), ICERR_OK);
  EXPECT_EQ(codec.aviFlags(), DWORD(AVIIF_KEYFRAME));
  EXPECT_EQ(codec.packet(), first);
}

TEST(SystemCodecCompress, GreyCodesACopyAndLeavesTheCallersFrame) {
  SystemCodec codec;
  codec.SetFlags(CODEC_GRAYSCALE);
  const Frame frame = testing::DesktopFrame(24, 12, 4);
  Frame ownCopy = frame;
  Codec ownHost;
  // The own host asks for grey with each frame, while the system codec took it once as a stream
  // flag above. Both have to yield the same packet.
  ASSERT_EQ(ownHost.Compress(ownCopy, CODEC_GRAYSCALE, 4), ICERR_OK);
  // Guards the test itself: had the frame been grey from the start, the unchanged pixels below
  // would prove nothing.
  ASSERT_NE(ownCopy.pixels, frame.pixels);  // the own host's frame is greyed in place
  Frame callers = frame;
  // Quality 7500 lies in the band from 6000 to 7999, which is level 4, the level given to the own
  // host.
  ASSERT_EQ(codec.Compress(callers, 0, 7500), ICERR_OK);
  EXPECT_EQ(callers.pixels, frame.pixels);
  EXPECT_EQ(codec.packet(), ownHost.packet());
}

TEST(SystemCodecFormats, QueriesAcceptWhatTheCodecCodes) {
  SystemCodec codec;
  const auto header = [](std::int32_t width, std::int32_t height, WORD bits, DWORD compression) {
    BITMAPINFOHEADER h = FrameHeader(width, height);
    h.biBitCount = bits;
    h.biCompression = compression;
    return h;
  };
  // The output table further down uses this type as well, reading only `split`; its `wholeFrame`
  // is a filler.
  struct Case {
    const char* name;
    BITMAPINFOHEADER input;
    LRESULT split, wholeFrame;
  };
  // Only the single row depends on the mode: it cannot be cut into two halves, so split mode
  // refuses it and whole-frame mode takes it.
  const Case compress[] = {
      {"32-bit bottom-up", header(64, 48, 32, BI_RGB), ICERR_OK, ICERR_OK},
      {"24-bit", header(64, 48, 24, BI_RGB), ICERR_BADFORMAT, ICERR_BADFORMAT},
      {"top-down", header(64, -48, 32, BI_RGB), ICERR_BADFORMAT, ICERR_BADFORMAT},
      {"one row", header(64, 1, 32, BI_RGB), ICERR_BADFORMAT, ICERR_OK},
      {"bit fields", header(64, 48, 32, 3), ICERR_BADFORMAT, ICERR_BADFORMAT},
      {"no pixels", header(0, 48, 32, BI_RGB), ICERR_BADFORMAT, ICERR_BADFORMAT},
  };
  for (const Case& c : compress) {
    // The answer depends on the stream's mode, so the flags are set again before each query.
    codec.SetFlags(0);
    EXPECT_EQ(codec.Send(ICM_COMPRESS_QUERY, Param(&c.input), 0), c.split) << c.name;
    codec.SetFlags(CODEC_WHOLE_FRAME);
    EXPECT_EQ(codec.Send(ICM_COMPRESS_QUERY, Param(&c.input), 0), c.wholeFrame) << c.name;
  }
  // The loop ends in whole-frame mode; the remaining compress queries are meant for split mode.
  codec.SetFlags(0);
  const BITMAPINFOHEADER input = header(64, 48, 32, BI_RGB);
  const BITMAPINFOHEADER goodOut = SystemCodec::SessionHeader(64, 48);
  const BITMAPINFOHEADER wrongSize = SystemCodec::SessionHeader(64, 40);
  EXPECT_EQ(codec.Send(ICM_COMPRESS_QUERY, Param(&input), Param(&goodOut)), ICERR_OK);
  EXPECT_EQ(codec.Send(ICM_COMPRESS_QUERY, Param(&input), Param(&wrongSize)), ICERR_BADFORMAT);
  // A plain RGB header is no valid target for compression, even at the right size.
  EXPECT_EQ(codec.Send(ICM_COMPRESS_QUERY, Param(&input), Param(&input)), ICERR_BADFORMAT);

  const BITMAPINFOHEADER session = SystemCodec::SessionHeader(64, 48);
  // The codec's code in small letters has to be recognised as a session too.
  const BITMAPINFOHEADER lowerCase = header(64, 48, 32, Fourcc('d', 's', 'k', 'c'));
  // A negative height only turns the row order round, so -48 still matches a session 48 rows high,
  // whereas 47 does not.
  const Case outputs[] = {
      {"32-bit bottom-up", header(64, 48, 32, BI_RGB), ICERR_OK, 0},
      {"32-bit top-down", header(64, -48, 32, BI_RGB), ICERR_OK, 0},
      {"24-bit bottom-up", header(64, 48, 24, BI_RGB), ICERR_OK, 0},
      {"24-bit top-down", header(64, -48, 24, BI_RGB), ICERR_OK, 0},
      {"16-bit", header(64, 48, 16, BI_RGB), ICERR_BADFORMAT, 0},
      {"another width", header(60, 48, 32, BI_RGB), ICERR_BADFORMAT, 0},
      {"another height", header(64, 47, 32, BI_RGB), ICERR_BADFORMAT, 0},
  };
  // Without an output header the query is about the session format alone.
  EXPECT_EQ(codec.Send(ICM_DECOMPRESS_QUERY, Param(&session), 0), ICERR_OK);
  EXPECT_EQ(codec.Send(ICM_DECOMPRESS_QUERY, Param(&lowerCase), 0), ICERR_OK);
  EXPECT_EQ(codec.Send(ICM_DECOMPRESS_QUERY, Param(&input), 0), ICERR_BADFORMAT);  // not a session
  for (const Case& c : outputs) EXPECT_EQ(codec.Send(ICM_DECOMPRESS_QUERY, Param(&session), Param(&c.input)), c.split) << c.name;
}

TEST(SystemCodecFormats, FormatsDescribeTheSessionStreamAndItsFrames) {
  SystemCodec codec;
  const BITMAPINFOHEADER input = FrameHeader(64, 49);
  for (const std::uint32_t flags :
       {0u, CODEC_WHOLE_FRAME | CODEC_GRAYSCALE, CODEC_ADAPTIVE | CODEC_LOSSLESS, CODEC_MIXED}) {
    codec.SetFlags(flags);
    const bool whole = (flags & CODEC_WHOLE_FRAME) != 0;
    EXPECT_EQ(codec.Send(ICM_COMPRESS_GET_FORMAT, Param(&input), 0), LRESULT(kStreamFormatBytes));
    std::uint8_t format[kStreamFormatBytes + 8];
    std::memset(format, 0xAB, sizeof format);
    ASSERT_EQ(codec.Send(ICM_COMPRESS_GET_FORMAT, Param(&input), Param(format)), ICERR_OK);
    BITMAPINFOHEADER header;
    std::memcpy(&header, format, sizeof header);
    EXPECT_EQ(header.biSize, kStreamFormatBytes);
    EXPECT_EQ(header.biWidth, 64);
    EXPECT_EQ(header.biHeight, 49);
    EXPECT_EQ(header.biCompression, kCodecFourcc);
    EXPECT_EQ(header.biSizeImage, FramePacketCapacity(64, 49, whole));
    StreamFormatExtra extra;
    ASSERT_TRUE(ReadStreamFormatExtra(format + kBitmapHeaderBytes, kStreamFormatExtraBytes, &extra));
    EXPECT_EQ(extra.flags, (whole ? STREAM_WHOLE_FRAME | STREAM_GRAYSCALE : 0u) |
                               ((flags & CODEC_ADAPTIVE) ? STREAM_ADAPTIVE | STREAM_LOSSLESS : 0u) |
                               ((flags & CODEC_MIXED) ? STREAM_MIXED : 0u));
    EXPECT_EQ(format[kStreamFormatBytes], 0xAB);  // nothing written past the format
    EXPECT_EQ(codec.Send(ICM_COMPRESS_GET_SIZE, Param(&input), Param(format)), LRESULT(FramePacketCapacity(64, 49, whole)));

    // The session format decodes to 32-bit frames of its size, in the mode it records.
    EXPECT_EQ(codec.Send(ICM_DECOMPRESS_GET_FORMAT, Param(format), 0), LRESULT(sizeof(BITMAPINFOHEADER)));
    BITMAPINFOHEADER frame{};
    ASSERT_EQ(codec.Send(ICM_DECOMPRESS_GET_FORMAT, Param(format), Param(&frame)), ICERR_OK);
    EXPECT_EQ(frame.biCompression, BI_RGB);
    EXPECT_EQ(frame.biBitCount, 32);
    EXPECT_EQ(frame.biWidth, 64);
    EXPECT_EQ(frame.biHeight, 49);
  }
}

// Decodes `packets` through a system codec into frames of `bits` bits and
// the given row order.
std::vector<std::vector<std::uint8_t>> DecodeAs(const std::vector<std::vector<std::uint8_t>>& packets,
                                               std::int32_t width, std::int32_t height, WORD bits, bool topDown) {
  // One codec decodes the whole sequence, so the packets must start with a stream's first and keep
  // their order.
  SystemCodec codec;
  const BITMAPINFOHEADER output = OutputHeader(width, topDown ? -height : height, bits);
  // Rows are rounded up to 4 bytes. At 13 pixels, 24 bits make 39 bytes and (39 + 3) & ~3 gives
  // 40; 32 bits make 52, which stays.
  const std::size_t rowBytes = (std::size_t(width) * bits / 8 + 3) & ~std::size_t{3};
  std::vector<std::vector<std::uint8_t>> frames;
  for (const auto& packet : packets) {
    // Every frame gets a new buffer filled with a pattern, so pixels a packet leaves unchanged
    // must come from the codec's own picture and not from the caller's memory.
    std::vector<std::uint8_t> out(rowBytes * std::size_t(height), 0xCD);
    EXPECT_EQ(codec.Decompress(packet, width, height, output, out.data()), ICERR_OK);
    frames.push_back(out);
  }
  return frames;
}

TEST(SystemCodecDecompress, ConvertsToTheFormatAskedFor) {
  // An odd width, so that 24-bit rows are padded.
  const std::int32_t width = 13, height = 10;
  // This codec makes the packets and `viewer` decodes them to plain 32-bit frames, which are what
  // each converted format is compared with.
  Codec ownHost;
  std::mt19937 random(5);
  Frame frame = testing::DesktopFrame(width, height, 2);
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<Frame> decoded;
  Codec viewer;
  for (int i = 0; i < 3; ++i) {
    testing::Scribble(frame, 30, random);
    Frame copy = frame;
    ASSERT_EQ(ownHost.Compress(copy, CODEC_ADAPTIVE, 4), ICERR_OK);
    packets.push_back(ownHost.packet());
    Frame out(width, height);
    ASSERT_EQ(viewer.Decompress(packets.back(), out), ICERR_OK);
    decoded.push_back(out);
  }
  for (const WORD bits : {WORD(32), WORD(24)}) {
    for (const bool topDown : {false, true}) {
      const auto frames = DecodeAs(packets, width, height, bits, topDown);
      const std::size_t rowBytes = (std::size_t(width) * bits / 8 + 3) & ~std::size_t{3};
      for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::int32_t row = 0; row < height; ++row) {
          const std::uint8_t* line = &frames[f][std::size_t(topDown ? height - 1 - row : row) * rowBytes];
          for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t want = decoded[f].at(x, row);
            const std::uint8_t* got = line + std::size_t(x) * (bits / 8);
            // 24-bit output has no fourth byte, so that byte is taken from the expected pixel and
            // only B, G and R are really compared.
            const std::uint32_t pixel = got[0] | (std::uint32_t{got[1]} << 8) | (std::uint32_t{got[2]} << 16) |
                                        (bits == 32 ? std::uint32_t{got[3]} << 24 : (want & 0xFF000000u));
            ASSERT_EQ(pixel, want) << bits << " bits, top-down " << topDown << ", frame " << f << " row " << row
                                   << " x " << x;
          }
          // Only 24-bit rows have padding here, the single byte 39. It must be 0, so the pattern
          // put there beforehand has to be overwritten.
          for (std::size_t pad = std::size_t(width) * (bits / 8); pad < rowBytes; ++pad) ASSERT_EQ(line[pad], 0);
        }
      }
    }
  }
}

TEST(SystemCodecDecompress, SeekingBackToTheFirstFrameStartsAfresh) {
  const std::int32_t width = 32, height = 16;
  const std::vector<std::vector<std::uint8_t>> packets = OwnHostPackets(StreamWithWhite(width, height, 4));
  const BITMAPINFOHEADER output = OutputHeader(width, height, 32);
  // Decodes one packet into a new buffer holding a pattern, so a picture that equals an earlier
  // one was fully written by this call.
  const auto play = [&](SystemCodec& codec, std::size_t index, DWORD flags) {
    std::vector<std::uint32_t> out(std::size_t(width) * height, 0x12345678u);
    EXPECT_EQ(codec.Decompress(packets[index], width, height, output, out.data(), flags), ICERR_OK);
    return out;
  };
  // A caller that marks nothing (avifil32's frame reader) goes back by
  // handing the first packet again; one that marks the frames that are not
  // keyframes (DirectShow's decompressor) hands it unmarked.
  for (const bool marks : {false, true}) {
    SystemCodec codec;
    const DWORD notKey = marks ? ICDECOMPRESS_NOTKEYFRAME : 0;
    const std::vector<std::uint32_t> first = play(codec, 0, 0);
    play(codec, 1, notKey);
    const std::vector<std::uint32_t> second = play(codec, 2, notKey);
    // The white pixels equal the starting references, so the first packet does not send them anew.
    // They come out right only if the codec drops what packet 2 left and starts from fresh
    // references.
    EXPECT_EQ(play(codec, 0, 0), first) << "marks " << marks;
    play(codec, 1, notKey);
    // Playing on shows that the references were restored as well as the picture, since this packet
    // builds on both earlier ones.
    EXPECT_EQ(play(codec, 2, notKey), second) << "marks " << marks;
  }
}

TEST(SystemCodecDecompress, NullFramesRepeatThePictureAndBadCallsChangeNothing) {
  const std::int32_t width = 32, height = 16;
  const std::vector<std::vector<std::uint8_t>> packets = OwnHostPackets(StreamWithWhite(width, height, 3));
  SystemCodec codec;
  const BITMAPINFOHEADER output = OutputHeader(width, height, 32);
  std::vector<std::uint32_t> shown(std::size_t(width) * height);
  ASSERT_EQ(codec.Decompress(packets[0], width, height, output, shown.data()), ICERR_OK);
  ASSERT_EQ(codec.Decompress(packets[1], width, height, output, shown.data()), ICERR_OK);
  // Saved because it is the picture every repeat below must show.
  const std::vector<std::uint32_t> second = shown;

  std::vector<std::uint32_t> repeated(shown.size(), 0);
  // Packet 2 is handed over, but the flag says to repeat the picture. It must not be decoded yet:
  // its turn comes at the end of the test.
  ASSERT_EQ(codec.Decompress(packets[2], width, height, output, repeated.data(), ICDECOMPRESS_NULLFRAME), ICERR_OK);
  EXPECT_EQ(repeated, second);
  ASSERT_EQ(codec.Decompress({}, width, height, output, repeated.data()), ICERR_OK);  // an empty chunk
  EXPECT_EQ(repeated, second);

  // Refused calls leave the stream where it was: the next packet decodes as if they never came.
  const BITMAPINFOHEADER sixteenBits = OutputHeader(width, height, 16);
  EXPECT_EQ(codec.Decompress(packets[2], width, height, sixteenBits, repeated.data()), ICERR_BADFORMAT);
  // 10 bytes are too few for this packet, so it has to be refused before it alters any reference.
  std::vector<std::uint8_t> cut(packets[2].begin(), packets[2].begin() + 10);
  EXPECT_EQ(codec.Decompress(cut, width, height, output, repeated.data()), ICERR_BADFORMAT);
  EXPECT_EQ(codec.Send(ICM_DECOMPRESS, 0, 0), ICERR_BADPARAM);
  // The real turn of packet 2. Had a repeat or a refused call moved the references, the result
  // would differ from the viewer's below.
  ASSERT_EQ(codec.Decompress(packets[2], width, height, output, repeated.data()), ICERR_OK);
  Codec viewer;
  Frame expected(width, height);
  // Decodes the three packets in a row into one frame, with none of the extra calls in between.
  for (const auto& packet : packets) ASSERT_EQ(viewer.Decompress(packet, expected), ICERR_OK);
  EXPECT_EQ(repeated, expected.pixels);
}

TEST(SystemCodecDecompress, TwoOpensDecodeTwoStreamsAtOnce) {
  const std::int32_t width = 40, height = 20;
  std::vector<std::vector<std::uint8_t>> streams[2];
  std::vector<Frame> expected[2];
  for (int s = 0; s < 2; ++s) {
    Codec ownHost, viewer;
    // Seeds, pictures, levels and flags all differ between the two streams, so a mix-up of their
    // states shows in the pixels.
    std::mt19937 random(100 + s);
    Frame frame = testing::DesktopFrame(width, height, 20 + s);
    for (int i = 0; i < 4; ++i) {
      testing::Scribble(frame, 60, random);
      Frame copy = frame;
      ASSERT_EQ(ownHost.Compress(copy, s == 1 ? CODEC_ADAPTIVE : 0, 3 + s), ICERR_OK);
      streams[s].push_back(ownHost.packet());
      Frame out(width, height);
      ASSERT_EQ(viewer.Decompress(streams[s].back(), out), ICERR_OK);
      expected[s].push_back(out);
    }
  }
  SystemCodec codecs[2];
  const BITMAPINFOHEADER output = OutputHeader(width, height, 32);
  // The streams take turns packet by packet, so each codec has to keep its references while the
  // other one decodes.
  for (std::size_t i = 0; i < streams[0].size(); ++i) {
    for (int s = 0; s < 2; ++s) {
      std::vector<std::uint32_t> out(std::size_t(width) * height);
      ASSERT_EQ(codecs[s].Decompress(streams[s][i], width, height, output, out.data()), ICERR_OK);
      EXPECT_EQ(out, expected[s][i].pixels) << "stream " << s << " frame " << i;
    }
  }
}

// Players open and close decompressors on threads of their own; the list of
// opens is shared, the codecs are not.
TEST(SystemCodecOpen, OpensOnManyThreadsAtOnceDecodeTheirOwnStreams) {
  const std::int32_t width = 24, height = 12;
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  // Filled before any thread starts and only read afterwards, so the threads need no lock for
  // them.
  std::vector<std::vector<std::uint8_t>> streams[kThreads];
  std::vector<std::uint32_t> lastFrames[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    Codec ownHost, viewer;
    std::mt19937 random(300 + t);
    Frame frame = testing::DesktopFrame(width, height, 40 + t);
    Frame shown(width, height);
    for (int i = 0; i < 3; ++i) {
      testing::Scribble(frame, 25, random);
      Frame copy = frame;
      ASSERT_EQ(ownHost.Compress(copy, 0, 4), ICERR_OK);
      streams[t].push_back(ownHost.packet());
      ASSERT_EQ(viewer.Decompress(streams[t].back(), shown), ICERR_OK);
    }
    // After the loop this is the picture of the last packet, the one each player must end on.
    lastFrames[t] = shown.pixels;
  }
  // One counter for each thread, so no two threads write to the same one. They are read after the
  // joins.
  int wrong[kThreads] = {};
  std::vector<std::thread> players;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. What is captured by
    // reference outlives the threads, which are joined below.
    players.emplace_back([&, t] {
      const BITMAPINFOHEADER output = OutputHeader(width, height, 32);
      for (int round = 0; round < kRounds; ++round) {
        // Opened and closed in each round, so 4 threads with 8 rounds make 32 opens that overlap
        // on the shared list.
        SystemCodec codec;
        std::vector<std::uint32_t> out(std::size_t(width) * height);
        for (const auto& packet : streams[t]) {
          if (codec.Decompress(packet, width, height, output, out.data()) != ICERR_OK) ++wrong[t];
        }
        // Comparing the last picture is enough: it builds on the packets before it, so an error in
        // an earlier frame tends to carry through.
        if (out != lastFrames[t]) ++wrong[t];
      }
    });
  }
  for (std::thread& player : players) player.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace deskcodec
