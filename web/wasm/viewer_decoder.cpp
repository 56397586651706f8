// The viewer's decoder as WebAssembly: the C API's decoder over one frame,
// and the picture it holds turned into canvas pixels (R, G, B, 255, top row
// first) with the rows that changed since the last call.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

#include "deskcodec/deskcodec.h"
#include "platform/jpeg_staging.h"
#include "platform/video_staging.h"

namespace {

struct ViewerDecoder {
  deskcodec_decoder* decoder = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> packet;
  std::vector<std::uint8_t> scratch;
  std::vector<std::uint32_t> frame;   // the decoder's frame, bottom row first
  std::vector<std::uint32_t> canvas;  // what the page last drew, top row first
  std::int32_t changedTop = 0;
  std::int32_t changedRows = 0;
  bool canvasStale = true;
};

// One row of the frame as canvas pixels; true when it differs from `canvas`.
bool ConvertRow(const std::uint32_t* frame, std::uint32_t* canvas, std::int32_t width) {
  std::int32_t x = 0;
  std::uint32_t differs = 0;
#ifdef __wasm_simd128__
  // Four pixels at a time: B and R swapped, the fourth byte 255.
  const v128_t alpha = wasm_i32x4_splat(static_cast<std::int32_t>(0xFF000000u));
  v128_t changed = wasm_i32x4_splat(0);
  for (; x + 4 <= width; x += 4) {
    const v128_t word = wasm_v128_load(frame + x);
    const v128_t rgba =
        wasm_v128_or(wasm_i8x16_shuffle(word, word, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15), alpha);
    changed = wasm_v128_or(changed, wasm_v128_xor(rgba, wasm_v128_load(canvas + x)));
    wasm_v128_store(canvas + x, rgba);
  }
  differs = wasm_v128_any_true(changed) ? 1u : 0u;
#endif
  for (; x < width; ++x) {
    const std::uint32_t word = frame[x];
    const std::uint32_t rgba = 0xFF000000u | (word & 0xFF00u) | (word & 0xFFu) << 16 | (word >> 16 & 0xFFu);
    differs |= rgba ^ canvas[x];
    canvas[x] = rgba;
  }
  return differs != 0;
}

}  // namespace

extern "C" {

// A decoder for a stream of `width` x `height` frames; null when the C API
// refuses the size.
ViewerDecoder* viewer_create(std::int32_t width, std::int32_t height, std::int32_t wholeFrame) {
  auto* viewer = new ViewerDecoder();
  const deskcodec_decoder_config config{width, height, wholeFrame ? DESKCODEC_WHOLE_FRAME : 0u, 0};
  if (deskcodec_decoder_create(&config, &viewer->decoder) != DESKCODEC_OK) {
    delete viewer;
    return nullptr;
  }
  viewer->width = width;
  viewer->height = height;
  viewer->frame.assign(std::size_t(width) * std::size_t(height), 0);
  viewer->canvas.assign(std::size_t(width) * std::size_t(height), 0);
  return viewer;
}

void viewer_destroy(ViewerDecoder* viewer) {
  deskcodec_decoder_destroy(viewer->decoder);
  delete viewer;
}

// Room for the next packet (`bytes` long), written there before viewer_decode.
std::uint8_t* viewer_packet(ViewerDecoder* viewer, std::size_t bytes) {
  viewer->packet.resize(bytes);
  return viewer->packet.data();
}

// Room for `bytes` of canvas pixels, staged by viewer_stage_jpeg.
std::uint8_t* viewer_scratch(ViewerDecoder* viewer, std::size_t bytes) {
  viewer->scratch.resize(bytes);
  return viewer->scratch.data();
}

// Stages the scratch pixels (`width` x `rows`) as the picture of the JPEG at
// `offset`, `bytes` long, in the packet; 0 when memory runs out.
std::int32_t viewer_stage_jpeg(ViewerDecoder* viewer, std::size_t offset, std::size_t bytes, std::int32_t width,
                               std::int32_t rows) {
  if (offset > viewer->packet.size() || bytes > viewer->packet.size() - offset ||
      viewer->scratch.size() < std::size_t(width) * std::size_t(rows) * 4) {
    return 0;
  }
  return deskcodec::platform::StageJpegPicture(viewer->packet.data() + offset, bytes, viewer->scratch.data(), width,
                                               rows);
}

// Stages the scratch bytes (Y, U, V planes of `width` x `height`) as the
// planes of the VP9 frame at `offset`, `bytes` long, in the packet; 0 when
// they do not fit.
std::int32_t viewer_stage_video(ViewerDecoder* viewer, std::size_t offset, std::size_t bytes, std::int32_t width,
                                std::int32_t height) {
  if (offset > viewer->packet.size() || bytes > viewer->packet.size() - offset || width <= 0 || height <= 0 ||
      viewer->scratch.size() < std::size_t(width) * std::size_t(height) * 3) {
    return 0;
  }
  return deskcodec::platform::StageVideoPlanes(viewer->packet.data() + offset, bytes, viewer->scratch.data(), width,
                                               height);
}

// Decodes the packet; the C API's status (0 when every half decoded).
std::int32_t viewer_decode(ViewerDecoder* viewer) {
  const std::ptrdiff_t stride = std::ptrdiff_t{viewer->width} * 4;
  auto* top = reinterpret_cast<std::uint8_t*>(viewer->frame.data()) + (viewer->height - 1) * stride;
  const deskcodec_status status =
      deskcodec_decode(viewer->decoder, viewer->packet.data(), viewer->packet.size(), top, -stride);
  deskcodec::platform::ClearStagedJpegPictures();
  deskcodec::platform::ClearStagedVideoFrames();
  return status;
}

// The decoder's frame, B, G, R, X words with the bottom row first.
const std::uint32_t* viewer_frame(const ViewerDecoder* viewer) { return viewer->frame.data(); }

// Brings the canvas pixels up to the frame; returns how many rows changed,
// from viewer_changed_top on (all of them after viewer_canvas_stale).
std::int32_t viewer_present(ViewerDecoder* viewer) {
  const std::int32_t width = viewer->width;
  std::int32_t top = viewer->height;
  std::int32_t bottom = -1;
  for (std::int32_t y = 0; y < viewer->height; ++y) {
    const std::uint32_t* from = viewer->frame.data() + std::size_t(viewer->height - 1 - y) * std::size_t(width);
    if (ConvertRow(from, viewer->canvas.data() + std::size_t(y) * std::size_t(width), width)) {
      top = std::min(top, y);
      bottom = y;
    }
  }
  if (viewer->canvasStale) {
    top = 0;
    bottom = viewer->height - 1;
    viewer->canvasStale = false;
  }
  viewer->changedTop = bottom >= top ? top : 0;
  viewer->changedRows = bottom >= top ? bottom - top + 1 : 0;
  return viewer->changedRows;
}

std::int32_t viewer_changed_top(const ViewerDecoder* viewer) { return viewer->changedTop; }

// The canvas pixels, top row first.
const std::uint32_t* viewer_canvas(const ViewerDecoder* viewer) { return viewer->canvas.data(); }

// The page drew something else over the canvas (a whole-frame JPEG): the
// next viewer_present reports every row.
void viewer_canvas_stale(ViewerDecoder* viewer) { viewer->canvasStale = true; }

}  // extern "C"
