// The Into paths allocate nothing per frame: this program counts every heap
// allocation of the process (malloc and its family, which operator new and
// the codec's buffers use, on every thread) while delta frames go through
// EncodeInto and DecodeInto, for frames in the codec's layout and in others.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "format/frame_packet.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DESKCODEC_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DESKCODEC_SANITIZER_HEAP 1
#endif
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};

void Count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__GLIBC__) && !defined(DESKCODEC_SANITIZER_HEAP)
// Interpose the C heap's allocation functions; free() stays the library's.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* malloc(std::size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  Count();
  return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  Count();
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : 12;  // ENOMEM
}
}  // extern "C"
constexpr bool kCountsMalloc = true;
#else
// Elsewhere only operator new is counted: sanitizers own the C heap (and
// their thread bookkeeping allocates at every thread start). The
// replacements pair malloc with free, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  Count();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
constexpr bool kCountsMalloc = false;
#endif

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

void* volatile g_block = nullptr;  // volatile, so that the compiler keeps the malloc

std::uint64_t CountWhile(const auto& work) {
  g_allocations = 0;
  g_counting = true;
  work();
  g_counting = false;
  return g_allocations.load();
}

struct LayoutCase {
  std::string name;
  RowOrder rowOrder;
  std::size_t padding;  // bytes after each row
  EncoderOptions options;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class NoFrameAllocates : public ::testing::TestWithParam<LayoutCase> {};

// A picture in the caller's layout whose pixel (x, y) (y = 0 at the top)
// depends on the frame number in a few places.
Bytes Picture(const FrameGeometry& geometry, int frame) {
  Bytes bytes(geometry.FrameBytes(), 0xEE);
  for (int y = 0; y < geometry.height; ++y) {
    const int row = geometry.rowOrder == RowOrder::kTopDown ? y : geometry.height - 1 - y;
    for (int x = 0; x < geometry.width; ++x) {
      std::uint32_t pixel = 0x00406010u + static_cast<std::uint32_t>((x * 3 + y) % 200);  // blue never 0
      if ((x + 7 * y + frame) % 97 == 0) pixel = 0x00F0E0D0u ^ static_cast<std::uint32_t>(frame);
      std::memcpy(&bytes[static_cast<std::size_t>(row) * geometry.RowStride() + static_cast<std::size_t>(x) * 4], &pixel, 4);
    }
  }
  return bytes;
}

TEST_P(NoFrameAllocates, EncodeIntoAndDecodeIntoOnDeltaFrames) {
  const LayoutCase& c = GetParam();
  // 128 rows a half: the adaptive row refresh (four rows a frame, then the
  // pair followers of those rows) and the changes stay well under the eighth
  // of a half that would send it as JPEG, whichever rows the refresh picks.
  const int width = 48, height = 256;
  const FrameGeometry geometry{width, height, c.rowOrder, width * 4 + c.padding};
  auto encoder = Encoder::Create(geometry, c.options);
  auto decoder = Decoder::Create(geometry, {.wholeFrame = c.options.wholeFrame});
  ASSERT_TRUE(encoder && decoder);
  Bytes packet(encoder->MaxPacketBytes()), shown(geometry.FrameBytes());
  std::vector<Bytes> pictures;
  for (int frame = 0; frame < 8; ++frame) pictures.push_back(Picture(geometry, frame));
  // A still picture at the end, so that pair followers arrive exact too.
  pictures.push_back(pictures.back());

  // Warming up may make what a layout needs once (a frame in the codec's
  // layout); in adaptive mode the second frame goes as JPEG, as the pair
  // followers' references are still unset.
  for (int warm = 0; warm < 3; ++warm) {
    auto size = encoder->EncodeInto(pictures[0], packet);
    ASSERT_TRUE(size);
    ASSERT_TRUE(decoder->DecodeInto(std::span(packet).first(*size), shown));
  }
  std::vector<std::size_t> sizes(pictures.size());
  std::vector<bool> ok(pictures.size());
  // The halves' payload kinds, room made before counting.
  std::vector<std::uint32_t> kinds;
  kinds.reserve(2 * pictures.size());
  const std::uint64_t allocations = CountWhile([&] {
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      auto size = encoder->EncodeInto(pictures[i], packet);
      ok[i] = size && decoder->DecodeInto(std::span(packet).first(*size), shown);
      sizes[i] = size ? *size : 0;
      if (size && !c.options.wholeFrame) {
        const FramePacketHeader header = ReadPacketHeader(packet.data());
        kinds.push_back(header.firstKind);
        kinds.push_back(header.secondKind);
      }
    }
  });
  EXPECT_EQ(allocations, 0u);
  for (std::uint32_t kind : kinds) {
    EXPECT_EQ(kind, PAYLOAD_DELTA) << "a half went as JPEG: " << ::testing::PrintToString(kinds);
  }
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_TRUE(ok[i]) << "frame " << i;
    EXPECT_GT(sizes[i], 0u);
  }
  // The frames were really coded: the still one arrived exactly (level 5,
  // which whole-frame coding runs at level 3).
  if (c.options.quality == 5 && !c.options.wholeFrame) {
    for (int y = 0; y < height; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * geometry.RowStride();
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(std::memcmp(&shown[at + 4 * x], &pictures.back()[at + 4 * x], 3), 0) << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NoFrameAllocates,
    ::testing::Values(LayoutCase{"BottomUpPacked", RowOrder::kBottomUp, 0, {.quality = 5}},
                      LayoutCase{"TopDownPacked", RowOrder::kTopDown, 0, {.quality = 5}},
                      LayoutCase{"TopDownPadded", RowOrder::kTopDown, 12, {.quality = 5}},
                      LayoutCase{"BottomUpPadded", RowOrder::kBottomUp, 4, {.quality = 4}},
                      LayoutCase{"GreyInPlace", RowOrder::kBottomUp, 0, {.quality = 4, .grayscale = true}},
                      LayoutCase{"Adaptive", RowOrder::kTopDown, 0, {.quality = 4, .adaptive = true}},
                      LayoutCase{"WholeFrame", RowOrder::kTopDown, 0, {.quality = 5, .wholeFrame = true}}),
    [](const auto& info) { return info.param.name; });

// The counter sees allocations: the vector-returning calls make one per frame.
TEST(AllocationCounter, SeesTheVectorsEncodeReturns) {
  const FrameGeometry geometry{16, 8, RowOrder::kBottomUp};
  auto encoder = Encoder::Create(geometry);
  ASSERT_TRUE(encoder);
  const Bytes picture(geometry.FrameBytes(), 0x40);
  bool encoded = false;
  EXPECT_GT(CountWhile([&] { encoded = encoder->Encode(picture).ok(); }), 0u);
  EXPECT_TRUE(encoded);
  if (kCountsMalloc) {
    EXPECT_EQ(CountWhile([] { g_block = std::malloc(64); }), 1u);
    std::free(g_block);
  }
}

}  // namespace
}  // namespace deskcodec
