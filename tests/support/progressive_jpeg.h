// Progressive JPEG files with chosen scan scripts, made with libjpeg, for
// tests and benchmarks of the JPEG payload limits (portable builds only).
//
// ManyScanScript gives up to 2090 scans, the most libjpeg writes for an
// 8-bit YCbCr file: the DC of all components, then every AC coefficient of
// each component on its own, each sent first at point transform 10 and then
// refined bit by bit (11 scans each).
#pragma once

#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace deskcodec::testing {

inline std::vector<jpeg_scan_info> ManyScanScript(std::size_t maxScans) {
  std::vector<jpeg_scan_info> script;
  const auto add = [&](int components, int component, int ss, int se, int ah, int al) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = components;
    for (int c = 0; c < components; ++c) scan.component_index[c] = components == 1 ? component : c;
    scan.Ss = ss;
    scan.Se = se;
    scan.Ah = ah;
    scan.Al = al;
    script.push_back(scan);
  };
  constexpr int kFirstAl = 10;
  for (int al = kFirstAl; al >= 0; --al) add(3, 0, 0, 0, al == kFirstAl ? 0 : al + 1, al);
  for (int component = 0; component < 3; ++component) {
    for (int k = 1; k <= 63; ++k) {
      for (int al = kFirstAl; al >= 0; --al) add(1, component, k, k, al == kFirstAl ? 0 : al + 1, al);
    }
  }
  // Cut short, the script stays valid: later coefficients are just never sent.
  if (script.size() > maxScans) script.resize(maxScans);
  return script;
}

// A JPEG of width x height B, G, R, X pixels (rows top to bottom) with the
// given scan script (empty: baseline, or libjpeg's usual progression of 10
// scans when `simpleProgression`); throws std::runtime_error.
inline std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& bgrx, int width, int height,
                                            const std::vector<jpeg_scan_info>& script, bool simpleProgression = false,
                                            int quality = 80) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = [](j_common_ptr common) {
    char message[JMSG_LENGTH_MAX];
    common->err->format_message(common, message);
    throw std::runtime_error(std::string("libjpeg could not encode the test image: ") + message);
  };
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outBytes = 0;
  jpeg_mem_dest(&info, &out, &outBytes);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (simpleProgression) jpeg_simple_progression(&info);
  if (!script.empty()) {
    info.scan_info = script.data();
    info.num_scans = int(script.size());
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t(width) * 4;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bgrx.data() + std::size_t(info.next_scanline) * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> bytes(out, out + outBytes);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

}  // namespace deskcodec::testing
