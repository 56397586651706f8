// The platform layer's contract, checked the same way against both of its
// implementations: GDI+, GDI and COM streams on Windows (run under wine in
// CI), TurboJPEG and the heap elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#ifndef _WIN32
#include "support/progressive_jpeg.h"
#endif
#include "platform/fault_injection.h"
#include "platform/imaging.h"
#include "platform/system.h"
#include "platform/test_seams.h"

namespace deskcodec::platform {
namespace {

BITMAPINFO DibHeader(std::int32_t width, std::int32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 4);
  return info;
}

// True when the process runs under wine rather than on Windows itself.
bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

std::uint32_t Blue(std::uint32_t pixel) { return pixel & 0xFF; }

class ImagingLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    DisarmAllFaults();
    ASSERT_TRUE(StartImaging(&token_));
    unsigned count = 0;
    unsigned bytes = 0;
    ASSERT_TRUE(GetImageEncodersSize(&count, &bytes));
    std::vector<unsigned char> block(bytes);
    auto* list = reinterpret_cast<ImageCodecInfo*>(block.data());
    ASSERT_TRUE(GetImageEncoders(count, bytes, list));
    for (unsigned i = 0; i < count; ++i) {
      if (list[i].mimeType != nullptr && std::wcscmp(list[i].mimeType, L"image/jpeg") == 0) {
        jpeg_ = list[i].clsid;
        found_ = true;
      }
    }
    ASSERT_TRUE(found_) << "no image/jpeg encoder listed";
  }
  void TearDown() override {
    DisarmAllFaults();
    StopImaging(token_);
  }

  // A JPEG file of `pixels` laid out bottom-up as `width` x `height`.
  std::vector<std::uint8_t> Jpeg(const std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height) {
    const BITMAPINFO header = DibHeader(width, height);
    MemoryStream* stream = CreateMemoryStream();
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return {};
    EXPECT_TRUE(SaveDibAsJpeg(&header, pixels.data(), jpeg_, 100, stream));
    EXPECT_TRUE(StreamSeekToStart(stream));
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 8 + 4096);
    bytes.resize(StreamRead(stream, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    ReleaseStream(stream);
    return bytes;
  }

  // Draws `bytes` over (0, 0, width, rows) of a canvas of `canvasWidth` x
  // `canvasRows` first filled with `fill`; returns the canvas pixels.
  bool Draw(const std::vector<std::uint8_t>& bytes, std::int32_t canvasWidth, std::int32_t canvasRows,
            std::int32_t width, std::int32_t rows, std::uint32_t fill, std::vector<std::uint32_t>* canvas) {
    const BITMAPINFO header = DibHeader(canvasWidth, canvasRows);
    CanvasDc dc{};
    CanvasBitmap bitmap{};
    void* bits = nullptr;
    CanvasObject previous{};
    EXPECT_TRUE(CreateCanvas(&header, &dc, &bitmap, &bits, &previous));
    if (bits == nullptr) return false;
    auto* pixels = static_cast<std::uint32_t*>(bits);
    std::fill(pixels, pixels + std::size_t(canvasWidth) * canvasRows, fill);
    MemoryStream* stream = CreateMemoryStream();
    EXPECT_NE(stream, nullptr);
    bool drawn = false;
    if (stream != nullptr) {
      EXPECT_TRUE(StreamWrite(stream, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
      drawn = DrawJpegOnCanvas(stream, dc, width, rows);  // stream left at its end, as the decoder leaves it
      ReleaseStream(stream);
    }
    canvas->assign(pixels, pixels + std::size_t(canvasWidth) * canvasRows);
    DestroyCanvas(dc, bitmap, previous);
    return drawn;
  }

  ImagingToken token_ = 0;
  Clsid jpeg_{};
  bool found_ = false;
};

TEST_F(ImagingLayer, EachStartGivesItsOwnTokenAndIsCounted) {
  const ImagingActivity before = GetImagingActivity();
  ImagingToken first = 0, second = 0;
  ASSERT_TRUE(StartImaging(&first));
  ASSERT_TRUE(StartImaging(&second));
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  StopImaging(first);
  StopImaging(second);
  StopImaging(0);  // a slot that was never started stops nothing
  const ImagingActivity after = GetImagingActivity();
  EXPECT_EQ(after.starts - before.starts, 2u);
  EXPECT_EQ(after.stops - before.stops, 2u);
}

TEST_F(ImagingLayer, EncoderListFitsTheReportedBlockAndNothingSmaller) {
  unsigned count = 0, bytes = 0;
  ASSERT_TRUE(GetImageEncodersSize(&count, &bytes));
  ASSERT_GT(count, 0u);
  ASSERT_GE(bytes, count * sizeof(ImageCodecInfo));
  // The block is the caller's, sized from the report; strings copied into it
  // must stay inside it.
  std::vector<unsigned char> block(bytes + 64, 0xCD);
  auto* list = reinterpret_cast<ImageCodecInfo*>(block.data());
  ASSERT_TRUE(GetImageEncoders(count, bytes, list));
  for (std::size_t i = bytes; i < block.size(); ++i) ASSERT_EQ(block[i], 0xCD) << "written past the block at " << i;
  for (unsigned i = 0; i < count; ++i) ASSERT_NE(list[i].mimeType, nullptr);
  EXPECT_FALSE(GetImageEncoders(count, bytes - 1, list));
  EXPECT_FALSE(GetImageEncoders(count + 1, bytes + 4096, list));
}

TEST_F(ImagingLayer, StreamGivesBackWhatWasWrittenFromItsStart) {
  MemoryStream* stream = CreateMemoryStream();
  ASSERT_NE(stream, nullptr);
  std::string written;
  for (int chunk = 0; chunk < 40; ++chunk) {
    const std::string piece(std::size_t(chunk * 37 + 1), char('a' + chunk % 26));
    ASSERT_TRUE(StreamWrite(stream, piece.data(), static_cast<std::uint32_t>(piece.size())));
    written += piece;
  }
  ASSERT_TRUE(StreamSeekToStart(stream));
  std::string read(written.size() + 10, '\0');
  const std::uint32_t first = StreamRead(stream, read.data(), 100);
  const std::uint32_t rest = StreamRead(stream, read.data() + first, static_cast<std::uint32_t>(read.size() - first));
  EXPECT_EQ(first, 100u);
  EXPECT_EQ(first + rest, written.size());
  read.resize(first + rest);
  EXPECT_EQ(read, written);
  char spare = 0;
  EXPECT_EQ(StreamRead(stream, &spare, 1), 0u);
  ReleaseStream(stream);
}

TEST_F(ImagingLayer, NewCanvasReadsAsZeroWithTheHeadersGeometry) {
  const BITMAPINFO header = DibHeader(37, 11);
  CanvasDc dc{};
  CanvasBitmap bitmap{};
  void* bits = nullptr;
  CanvasObject previous{};
  ASSERT_TRUE(CreateCanvas(&header, &dc, &bitmap, &bits, &previous));
  ASSERT_NE(bits, nullptr);
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  for (int i = 0; i < 37 * 11; ++i) ASSERT_EQ(pixels[i], 0u) << i;
  DestroyCanvas(dc, bitmap, previous);
}

// The top of the picture is the last row in memory, both when coding and
// when drawing, and the image keeps its columns in order.
TEST_F(ImagingLayer, JpegKeepsThePictureUprightAndUnmirrored) {
  const std::int32_t width = 64, height = 48;
  std::vector<std::uint32_t> pixels(std::size_t(width) * height);
  for (std::int32_t row = 0; row < height; ++row) {
    for (std::int32_t x = 0; x < width; ++x) {
      const bool bright = row >= height / 2;     // upper half of the picture
      const bool redSide = x < width / 2;        // left half
      pixels[std::size_t(row) * width + x] = bright ? 0xFFF0F0F0u : (redSide ? 0xFF200000u | 0xC00000u : 0xFF101010u);
    }
  }
  const std::vector<std::uint8_t> bytes = Jpeg(pixels, width, height);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  std::vector<std::uint32_t> canvas;
  ASSERT_TRUE(Draw(bytes, width, height, width, height, 0, &canvas));
  const auto at = [&](std::int32_t x, std::int32_t row) { return canvas[std::size_t(row) * width + x]; };
  EXPECT_GT(Blue(at(40, height - 4)), 200u) << "top of the picture must stay in the last rows";
  EXPECT_LT(Blue(at(40, 4)), 60u);
  EXPECT_GT((at(8, 4) >> 16) & 0xFF, 150u) << "red must stay on the left";
  EXPECT_LT((at(56, 4) >> 16) & 0xFF, 60u);
}

// Each target pixel takes the source pixel under its centre. A 2:1 reduction
// of alternating dark and light columns (rows) therefore shows the light odd
// ones. Wine's GDI+ samples the top-left corner instead in this mode, so
// under wine the even ones are accepted as well.
TEST_F(ImagingLayer, ScaledDrawingSamplesPixelCentres) {
  const std::int32_t width = 64, height = 64;
  std::vector<std::uint32_t> pixels(std::size_t(width) * height);
  for (std::int32_t row = 0; row < height; ++row) {
    const std::int32_t y = height - 1 - row;  // picture row
    for (std::int32_t x = 0; x < width; ++x) {
      const bool light = x < width / 2 ? (x & 1) : (y & 1);
      pixels[std::size_t(row) * width + x] = light ? 0xFFFFFFFFu : 0xFF000000u;
    }
  }
  std::vector<std::uint32_t> canvas;
  ASSERT_TRUE(Draw(Jpeg(pixels, width, height), width, height, width / 2, height / 2, 0x00808080u, &canvas));
  const bool corners = UnderWine();
  int centre = 0, corner = 0, samples = 0;
  for (std::int32_t y = 1; y < height / 2 - 1; ++y) {
    for (std::int32_t x = 1; x < width / 2 - 1; ++x) {
      if (x >= 14 && x <= 17) continue;  // where the two patterns meet
      const std::uint32_t value = Blue(canvas[std::size_t(height - 1 - y) * width + x]);
      ++samples;
      centre += value > 160;
      corner += value < 96;
    }
  }
  if (corners) {
    EXPECT_TRUE(centre == samples || corner == samples) << centre << " centre, " << corner << " corner of " << samples;
  } else {
    EXPECT_EQ(centre, samples);
  }
  // Outside the rectangle the canvas is not drawn on.
  EXPECT_EQ(canvas[std::size_t(height - 1) * width + width / 2 + 3], 0x00808080u);
  EXPECT_EQ(canvas[0], 0x00808080u);
}

struct SizeCase {
  const char* name;
  std::int32_t rectWidth;
  std::int32_t rectRows;
  bool drawn;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// An image may declare up to 16 times the pixels of the rectangle; beyond
// that it is refused before it is decoded, and the canvas keeps its content.
class DeclaredSize : public ImagingLayer, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DeclaredSize, OversizedImagesAreRefusedUnseen) {
  const SizeCase& c = GetParam();
  std::vector<std::uint32_t> pixels(64 * 64, 0xFF406080u);
  const std::vector<std::uint8_t> bytes = Jpeg(pixels, 64, 64);
  std::vector<std::uint32_t> canvas;
  EXPECT_EQ(Draw(bytes, 16, 16, c.rectWidth, c.rectRows, 0x11223344u, &canvas), c.drawn);
  if (!c.drawn) {
    for (std::uint32_t pixel : canvas) ASSERT_EQ(pixel, 0x11223344u);
  } else {
    EXPECT_NE(canvas[std::size_t(15) * 16], 0x11223344u);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, DeclaredSize,
                         ::testing::Values(SizeCase{"SixteenTimes", 16, 16, true},
                                           SizeCase{"JustOver", 16, 15, false},
                                           SizeCase{"FarOver", 2, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImagingLayer, HostileBytesAreRefusedWithTheCanvasUntouched) {
  std::vector<std::uint32_t> pixels(16 * 16, 0xFF406080u);
  const std::vector<std::uint8_t> good = Jpeg(pixels, 16, 16);
  ASSERT_GT(good.size(), 200u);

  std::vector<std::uint8_t> huge = good;  // frame header claims 60000 x 60000
  bool patched = false;
  for (std::size_t i = 2; i + 9 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
      patched = true;
      break;
    }
  }
  ASSERT_TRUE(patched);
  std::vector<std::uint8_t> bitmapFile = {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
  bitmapFile.resize(0x46, 0);
  std::vector<std::uint8_t> noise(300, 0x5A);
  std::vector<std::uint8_t> startOnly(good.begin(), good.begin() + 2);

  for (const auto* bytes : {&huge, &bitmapFile, &noise, &startOnly}) {
    std::vector<std::uint32_t> canvas;
    EXPECT_FALSE(Draw(*bytes, 16, 16, 16, 16, 0x55667788u, &canvas));
    for (std::uint32_t pixel : canvas) ASSERT_EQ(pixel, 0x55667788u);
  }
}

// A payload larger than the rectangle's pixels take uncoded (16 x 16 x 4
// bytes here) is refused before it is decoded, even when it is a valid JPEG
// followed by bytes that a decoder would skip.
TEST_F(ImagingLayer, PayloadsLargerThanTheRectanglesPixelsAreRefused) {
  std::vector<std::uint32_t> pixels(16 * 16, 0xFF406080u);
  const std::vector<std::uint8_t> good = Jpeg(pixels, 16, 16);
  ASSERT_LT(good.size(), 1024u);
  for (const std::size_t padded : {good.size(), std::size_t{1024}, std::size_t{1025}, std::size_t{100000}}) {
    std::vector<std::uint8_t> bytes = good;
    bytes.resize(padded, 0);
    std::vector<std::uint32_t> canvas;
    const bool fits = padded <= 1024;
    EXPECT_EQ(Draw(bytes, 16, 16, 16, 16, 0x55667788u, &canvas), fits) << padded << " bytes";
    EXPECT_EQ(canvas[0] != 0x55667788u, fits) << padded << " bytes";
  }
}

#ifndef _WIN32
struct ScanCase {
  const char* name;
  std::size_t scans;  // 0: libjpeg's usual progression of 10
  std::int32_t scale;  // the picture's sides, in multiples of the rectangle's
  bool drawn;
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// Each scan of a progressive image costs the decoder a pass over the whole
// picture: scans times the picture's pixels may be at most 100 times the
// rectangle's pixels.
class ScanCount : public ImagingLayer, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanCount, ScansPastTheBudgetAreRefused) {
  const ScanCase& c = GetParam();
  constexpr int kWidth = 128, kRows = 64;
  const int width = kWidth * c.scale, rows = kRows * c.scale;
  std::vector<std::uint8_t> bgrx(std::size_t(width) * rows * 4);
  for (std::size_t i = 0; i < bgrx.size(); ++i) bgrx[i] = std::uint8_t((i * 37) ^ (i >> 9));
  const std::vector<std::uint8_t> bytes = testing::EncodeJpeg(
      bgrx, width, rows, c.scans ? testing::ManyScanScript(c.scans) : std::vector<jpeg_scan_info>{}, c.scans == 0, 30);
  ASSERT_LE(bytes.size(), std::size_t(kWidth) * kRows * 4) << "refused for its length, not its scans";
  std::vector<std::uint32_t> canvas;
  EXPECT_EQ(Draw(bytes, kWidth, kRows, kWidth, kRows, 0x55667788u, &canvas), c.drawn);
  EXPECT_EQ(canvas[0] != 0x55667788u, c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Progressive, ScanCount,
                         ::testing::Values(ScanCase{"usual_progression", 0, 1, true},
                                           ScanCase{"usual_progression_at_4x4", 0, 4, false},
                                           ScanCase{"scans_100", 100, 1, true}, ScanCase{"scans_101", 101, 1, false},
                                           ScanCase{"scans_25_at_2x2", 25, 2, true},
                                           ScanCase{"scans_26_at_2x2", 26, 2, false},
                                           ScanCase{"scans_600", 600, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

struct FaultCase {
  const char* name;
  FaultSite site;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class InjectedFault : public ImagingLayer, public ::testing::WithParamInterface<FaultCase> {};

// Every operation behind a fault site fails cleanly when told to, and works
// again on the next call.
TEST_P(InjectedFault, FailsOnceAndLeavesNothingHeld) {
  const FaultSite site = GetParam().site;
  std::vector<std::uint32_t> pixels(16 * 16, 0xFF406080u);
  const std::vector<std::uint8_t> bytes = Jpeg(pixels, 16, 16);
  const BITMAPINFO header = DibHeader(16, 16);

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 0) ArmFault(site, 1);
    const bool shouldFail = attempt == 0;
    switch (site) {
      case FaultSite::Allocation: {
        const std::uint64_t before = BufferAllocationCount();
        void* block = AllocateBuffer(100);
        EXPECT_EQ(block == nullptr, shouldFail);
        EXPECT_EQ(BufferAllocationCount() - before, shouldFail ? 0u : 1u);
        FreeBuffer(block);
        break;
      }
      case FaultSite::Canvas: {
        CanvasDc dc{};
        CanvasBitmap bitmap{};
        void* bits = reinterpret_cast<void*>(1);
        CanvasObject previous{};
        EXPECT_EQ(CreateCanvas(&header, &dc, &bitmap, &bits, &previous), !shouldFail);
        if (shouldFail) {
          EXPECT_EQ(bits, nullptr);
          EXPECT_EQ(dc, CanvasDc{});
        } else {
          DestroyCanvas(dc, bitmap, previous);
        }
        break;
      }
      case FaultSite::Stream: {
        MemoryStream* stream = CreateMemoryStream();
        EXPECT_EQ(stream == nullptr, shouldFail);
        ReleaseStream(stream);
        break;
      }
      case FaultSite::JpegEncode: {
        MemoryStream* stream = CreateMemoryStream();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(SaveDibAsJpeg(&header, pixels.data(), jpeg_, 80, stream), !shouldFail);
        ReleaseStream(stream);
        break;
      }
      case FaultSite::JpegDecode: {
        std::vector<std::uint32_t> canvas;
        EXPECT_EQ(Draw(bytes, 16, 16, 16, 16, 0x01020304u, &canvas), !shouldFail);
        EXPECT_EQ(canvas[0] == 0x01020304u, shouldFail);
        break;
      }
      case FaultSite::ThreadStart: {
        int ran = 0;
        WorkerTask task{[](void* argument) { ++*static_cast<int*>(argument); }, &ran};
        WorkerThread thread{};
        EXPECT_EQ(StartWorker(&task, &thread), !shouldFail);
        JoinWorker(&thread);
        EXPECT_EQ(ran, shouldFail ? 0 : 1);
        EXPECT_EQ(thread.handle, nullptr);
        break;
      }
      case FaultSite::Count:
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, InjectedFault,
                         ::testing::Values(FaultCase{"Allocation", FaultSite::Allocation},
                                           FaultCase{"Canvas", FaultSite::Canvas},
                                           FaultCase{"Stream", FaultSite::Stream},
                                           FaultCase{"JpegEncode", FaultSite::JpegEncode},
                                           FaultCase{"JpegDecode", FaultSite::JpegDecode},
                                           FaultCase{"ThreadStart", FaultSite::ThreadStart}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deskcodec::platform
