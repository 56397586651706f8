// Both builds' libvpx on the same streams: the Windows cross build's static
// libvpx (under wine) and the system's. VP9 decoding is exact by definition,
// so each must decode the other's stream to the planes it decodes itself.
//
//   vpx_peer encode <frames-file> <packets-file>
//       the frames' G, B and R as the three planes of VP9 4:4:4 (profile 1,
//       sRGB), real time, two threads and two tile columns; one packet per frame
//   vpx_peer decode <packets-file> <frames-file>
//       the decoded planes, a pixel's three samples in one 32-bit word
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdio>
#include <string>

#include "codec_session.h"

namespace {

using namespace deskcodec::interop;

int Encode(const FrameSet& frames, PacketSet* packets) {
  vpx_codec_enc_cfg_t config;
  if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &config, 0) != VPX_CODEC_OK) return 1;
  config.g_w = static_cast<unsigned>(frames.width);
  config.g_h = static_cast<unsigned>(frames.height);
  config.g_profile = 1;
  config.g_threads = 2;
  config.g_lag_in_frames = 0;
  config.g_timebase = {1, 12};
  config.rc_end_usage = VPX_Q;
  vpx_codec_ctx_t encoder;
  if (vpx_codec_enc_init(&encoder, vpx_codec_vp9_cx(), &config, 0) != VPX_CODEC_OK) {
    return std::fprintf(stderr, "encoder: %s\n", vpx_codec_error(&encoder)), 1;
  }
  vpx_codec_control(&encoder, VP8E_SET_CPUUSED, 8);
  vpx_codec_control(&encoder, VP8E_SET_CQ_LEVEL, 28);
  vpx_codec_control(&encoder, VP9E_SET_TILE_COLUMNS, 1);
  vpx_codec_control(&encoder, VP9E_SET_ROW_MT, 1);
  vpx_codec_control(&encoder, VP9E_SET_COLOR_SPACE, VPX_CS_SRGB);
  vpx_image_t image;
  if (!vpx_img_alloc(&image, VPX_IMG_FMT_I444, config.g_w, config.g_h, 32)) return 1;
  image.cs = VPX_CS_SRGB;
  packets->width = frames.width;
  packets->height = frames.height;
  int status = 0;
  for (std::size_t f = 0; f < frames.frames.size() && status == 0; ++f) {
    for (std::int32_t y = 0; y < frames.height; ++y) {
      const std::uint32_t* row = &frames.frames[f][std::size_t(frames.height - 1 - y) * frames.width];  // bottom-up
      for (std::int32_t x = 0; x < frames.width; ++x) {
        image.planes[0][y * image.stride[0] + x] = std::uint8_t(row[x] >> 8);   // G
        image.planes[1][y * image.stride[1] + x] = std::uint8_t(row[x]);        // B
        image.planes[2][y * image.stride[2] + x] = std::uint8_t(row[x] >> 16);  // R
      }
    }
    if (vpx_codec_encode(&encoder, &image, vpx_codec_pts_t(f), 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) {
      status = std::fprintf(stderr, "encode: %s\n", vpx_codec_error_detail(&encoder)) > 0;
      break;
    }
    vpx_codec_iter_t iter = nullptr;
    std::size_t made = 0;
    while (const vpx_codec_cx_pkt_t* out = vpx_codec_get_cx_data(&encoder, &iter)) {
      if (out->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(out->data.frame.buf);
      Packet packet;
      packet.flags = (out->data.frame.flags & VPX_FRAME_IS_KEY) ? kForceKeyframe : 0;
      packet.bytes.assign(bytes, bytes + out->data.frame.sz);
      packets->packets.push_back(std::move(packet));
      ++made;
    }
    if (made != 1) status = std::fprintf(stderr, "frame %zu gave %zu packets\n", f, made) > 0;
  }
  vpx_img_free(&image);
  vpx_codec_destroy(&encoder);
  return status;
}

int Decode(const PacketSet& packets, FrameSet* frames) {
  vpx_codec_dec_cfg_t config = {2, static_cast<unsigned>(packets.width), static_cast<unsigned>(packets.height)};
  vpx_codec_ctx_t decoder;
  if (vpx_codec_dec_init(&decoder, vpx_codec_vp9_dx(), &config, 0) != VPX_CODEC_OK) return 1;
  frames->width = packets.width;
  frames->height = packets.height;
  int status = 0;
  for (std::size_t f = 0; f < packets.packets.size() && status == 0; ++f) {
    const std::vector<std::uint8_t>& bytes = packets.packets[f].bytes;
    if (vpx_codec_decode(&decoder, bytes.data(), static_cast<unsigned>(bytes.size()), nullptr, 0) != VPX_CODEC_OK) {
      status = std::fprintf(stderr, "packet %zu: %s\n", f, vpx_codec_error_detail(&decoder)) > 0;
      break;
    }
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* shown = vpx_codec_get_frame(&decoder, &iter);
    if (!shown || shown->fmt != VPX_IMG_FMT_I444 || shown->d_w != unsigned(packets.width) ||
        shown->d_h != unsigned(packets.height)) {
      status = std::fprintf(stderr, "packet %zu: no 4:4:4 picture of the stream's size\n", f) > 0;
      break;
    }
    std::vector<std::uint32_t> frame(std::size_t(packets.width) * packets.height);
    for (std::int32_t y = 0; y < packets.height; ++y) {
      for (std::int32_t x = 0; x < packets.width; ++x) {
        frame[std::size_t(y) * packets.width + x] = std::uint32_t(shown->planes[0][y * shown->stride[0] + x]) |
                                                    std::uint32_t(shown->planes[1][y * shown->stride[1] + x]) << 8 |
                                                    std::uint32_t(shown->planes[2][y * shown->stride[2] + x]) << 16;
      }
    }
    frames->frames.push_back(std::move(frame));
  }
  vpx_codec_destroy(&decoder);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 4 ? argv[1] : "";
  if (command == "encode") {
    FrameSet frames;
    PacketSet packets;
    if (!ReadFrames(argv[2], &frames)) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    if (Encode(frames, &packets) != 0) return 1;
    std::size_t total = 0;
    for (const Packet& packet : packets.packets) total += packet.bytes.size();
    std::printf("VP9: %zu frames of %dx%d in %zu bytes (%s)\n", packets.packets.size(), packets.width,
                packets.height, total, vpx_codec_version_str());
    return WritePackets(argv[3], packets) ? 0 : 1;
  }
  if (command == "decode") {
    PacketSet packets;
    FrameSet frames;
    if (!ReadPackets(argv[2], &packets)) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    if (Decode(packets, &frames) != 0) return 1;
    return WriteFrames(argv[3], frames) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: vpx_peer encode <frames-file> <packets-file>\n"
               "       vpx_peer decode <packets-file> <frames-file>\n");
  return 2;
}
