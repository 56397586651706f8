// The JPEG marker walk both imaging layers use before they decode: the frame
// size from the first frame header, and every scan counted, also behind
// stuffed bytes, restart markers and junk where a marker belongs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/jpeg_layout.h"

namespace deskcodec::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Parts are joined into a vector that starts empty: growing one built from
// a brace list makes GCC 12 (-O2 and up) warn of bounds it does not pass.
Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Marker segments spelled out: SOI, a SOF0 of 40 x 20, then the given tail.
Bytes File(const Bytes& tail) {
  return Join({{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 20, 0x00, 40, 0x01, 0x01, 0x11, 0x00}, tail});
}

// A scan header for one component, then `data` as its entropy-coded bytes.
Bytes Scan(const Bytes& data) {
  return Join({{0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}, data});
}

const Bytes kEnd{0xFF, 0xD9};

// `scans` is compared only when `read` is true; the refused cases carry 0 there as filler.
struct LayoutCase {
  const char* name;
  Bytes bytes;
  bool read;
  std::uint32_t scans;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class JpegLayoutWalk : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JpegLayoutWalk, CountsEveryScan) {
  const LayoutCase& c = GetParam();
  JpegLayout layout;
  ASSERT_EQ(ReadJpegLayout(c.bytes.data(), c.bytes.size(), &layout), c.read);
  if (!c.read) return;
  // The size can be fixed here because each case that reads successfully starts with File().
  EXPECT_EQ(layout.width, 40u);
  EXPECT_EQ(layout.height, 20u);
  EXPECT_EQ(layout.scans, c.scans);
}

// In stuffed_and_restart_bytes, FF 00, FF D0 and FF D3 stay inside the first scan, so the total is
// 2. In junk_where_a_marker_belongs the end marker comes before the second scan, which is
// therefore not counted. segment_past_the_end declares 0x1000 bytes but has one left after the
// length.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegLayoutWalk,
    ::testing::Values(
        LayoutCase{"one_scan", Join({File({}), Scan({0x12, 0x34}), kEnd}), true, 1},
        LayoutCase{"stuffed_and_restart_bytes",
                   Join({File({}), Scan({0xFF, 0x00, 0x11, 0xFF, 0xD0, 0x22, 0xFF, 0xFF, 0xD3, 0x00}), Scan({0x01}),
                         kEnd}),
                   true, 2},
        LayoutCase{"tables_between_scans",
                   Join({File({}), Scan({0x01}), Bytes{0xFF, 0xC4, 0x00, 0x04, 0xAA, 0xBB}, Scan({0x02}), Scan({}),
                         kEnd}),
                   true, 3},
        LayoutCase{"junk_where_a_marker_belongs",
                   Join({File({}), Bytes{0x00, 0x00}, Scan({0x01}), Bytes{0xFF, 0xD9}, Scan({0x02})}), true, 1},
        LayoutCase{"junk_hides_no_scan", Join({File({}), Scan({0x01}), Bytes{0xFF, 0xDC, 0x00, 0x04, 0x00, 0x01},
                                                Bytes{0x55, 0x66}, Scan({0x02}), kEnd}),
                   true, 2},
        LayoutCase{"cut_in_scan_data", Join({File({}), Scan({0x01, 0x02})}), true, 1},
        LayoutCase{"scan_before_frame", Join({Bytes{0xFF, 0xD8}, Scan({0x01}), kEnd}), false, 0},
        LayoutCase{"segment_past_the_end", Join({File({}), Bytes{0xFF, 0xC4, 0x10, 0x00, 0x01}}), false, 0},
        LayoutCase{"not_a_jpeg", Bytes{0x89, 'P', 'N', 'G'}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecodeBudget, ScansTimesPixelsWithinAHundredRectanglesAndImagesWithinAScreen) {
  struct Case {
    JpegLayout layout;
    std::int32_t width, rows;
    bool fits;
  };
  for (const Case& c : {Case{{40, 20, 1}, 40, 20, true}, Case{{40, 20, 100}, 40, 20, true},
                        Case{{40, 20, 101}, 40, 20, false}, Case{{160, 80, 6}, 40, 20, true},
                        Case{{160, 80, 7}, 40, 20, false}, Case{{161, 80, 1}, 40, 20, false},
                        Case{{0, 20, 1}, 40, 20, false}, Case{{40, 20, 1}, 0, 20, false},
                        // Past an 8K screen's pixels only when no larger than the rectangle.
                        Case{{7680, 4320, 1}, 7680, 2160, true}, Case{{7680, 4321, 1}, 7680, 2160, false},
                        Case{{30720, 8640, 1}, 7680, 2160, false}, Case{{16000, 8000, 1}, 16000, 8000, true},
                        Case{{16000, 8001, 1}, 16000, 8000, false}}) {
    EXPECT_EQ(FitsDecodeBudget(c.layout, c.width, c.rows), c.fits)
        << c.layout.width << "x" << c.layout.height << ", " << c.layout.scans << " scans on " << c.width << "x"
        << c.rows;
  }
}

}  // namespace
}  // namespace deskcodec::platform
