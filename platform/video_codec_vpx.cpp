// The VP9 streams through libvpx.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <new>

#include "platform/video_codec.h"

namespace deskcodec::platform {

struct VideoEncoder {
  vpx_codec_ctx_t codec;
  vpx_codec_enc_cfg_t config;
  vpx_image_t image;
  vpx_codec_pts_t pts;
};

struct VideoDecoder {
  vpx_codec_ctx_t codec;
};

namespace {

int Clamped(int quantizer) { return quantizer < 0 ? 0 : (quantizer > 63 ? 63 : quantizer); }

}  // namespace

VideoEncoder* CreateVideoEncoder(std::int32_t width, std::int32_t height, int quantizer, int threads) {
  auto* encoder = new (std::nothrow) VideoEncoder{};
  if (!encoder) return nullptr;
  vpx_codec_iface_t* iface = vpx_codec_vp9_cx();
  if (vpx_codec_enc_config_default(iface, &encoder->config, 0) != VPX_CODEC_OK ||
      !vpx_img_alloc(&encoder->image, VPX_IMG_FMT_I444, static_cast<unsigned>(width), static_cast<unsigned>(height),
                     32)) {
    delete encoder;
    return nullptr;
  }
  vpx_codec_enc_cfg_t& c = encoder->config;
  c.g_w = static_cast<unsigned>(width);
  c.g_h = static_cast<unsigned>(height);
  c.g_profile = 1;  // 4:4:4
  c.g_input_bit_depth = 8;
  c.g_bit_depth = VPX_BITS_8;
  c.g_threads = static_cast<unsigned>(threads < 1 ? 1 : threads);
  c.g_timebase = {1, 30};
  c.g_lag_in_frames = 0;
  c.g_error_resilient = 0;
  c.g_pass = VPX_RC_ONE_PASS;
  c.rc_end_usage = VPX_Q;
  c.rc_min_quantizer = 0;
  c.rc_max_quantizer = 63;
  c.kf_mode = VPX_KF_DISABLED;  // keyframes only where the caller asks
  if (vpx_codec_enc_init(&encoder->codec, iface, &c, 0) != VPX_CODEC_OK) {
    vpx_img_free(&encoder->image);
    delete encoder;
    return nullptr;
  }
  vpx_codec_control(&encoder->codec, VP8E_SET_CPUUSED, 8);
  vpx_codec_control(&encoder->codec, VP8E_SET_CQ_LEVEL, static_cast<unsigned>(Clamped(quantizer)));
  vpx_codec_control(&encoder->codec, VP9E_SET_COLOR_SPACE, VPX_CS_BT_601);
  vpx_codec_control(&encoder->codec, VP9E_SET_COLOR_RANGE, VPX_CR_FULL_RANGE);
  vpx_codec_control(&encoder->codec, VP9E_SET_TILE_COLUMNS, width >= 512 ? 1 : 0);
  vpx_codec_control(&encoder->codec, VP9E_SET_ROW_MT, 1);
  encoder->image.range = VPX_CR_FULL_RANGE;
  encoder->image.cs = VPX_CS_BT_601;
  return encoder;
}

void DestroyVideoEncoder(VideoEncoder* encoder) {
  if (!encoder) return;
  vpx_codec_destroy(&encoder->codec);
  vpx_img_free(&encoder->image);
  delete encoder;
}

VideoPlanes VideoEncoderInput(VideoEncoder* encoder) {
  vpx_image_t& image = encoder->image;
  return VideoPlanes{{image.planes[0], image.planes[1], image.planes[2]},
                     {image.stride[0], image.stride[1], image.stride[2]},
                     static_cast<std::int32_t>(image.d_w),
                     static_cast<std::int32_t>(image.d_h)};
}

bool SetVideoQuantizer(VideoEncoder* encoder, int quantizer) {
  return vpx_codec_control(&encoder->codec, VP8E_SET_CQ_LEVEL, static_cast<unsigned>(Clamped(quantizer))) ==
         VPX_CODEC_OK;
}

bool EncodeVideoFrame(VideoEncoder* encoder, bool keyframe, const std::uint8_t** data, std::size_t* size) {
  const vpx_enc_frame_flags_t flags = keyframe ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(&encoder->codec, &encoder->image, encoder->pts++, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    return false;
  }
  // Without lag and without alternate references every call gives one frame.
  bool got = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder->codec, &iter)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT || got) continue;
    *data = static_cast<const std::uint8_t*>(packet->data.frame.buf);
    *size = packet->data.frame.sz;
    got = true;
  }
  return got;
}

VideoDecoder* CreateVideoDecoder(int threads) {
  auto* decoder = new (std::nothrow) VideoDecoder{};
  if (!decoder) return nullptr;
  vpx_codec_dec_cfg_t config{};
  config.threads = static_cast<unsigned>(threads < 1 ? 1 : threads);
  if (vpx_codec_dec_init(&decoder->codec, vpx_codec_vp9_dx(), &config, 0) != VPX_CODEC_OK) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

void DestroyVideoDecoder(VideoDecoder* decoder) {
  if (!decoder) return;
  vpx_codec_destroy(&decoder->codec);
  delete decoder;
}

bool DecodeVideoFrame(VideoDecoder* decoder, const std::uint8_t* data, std::size_t size, VideoPlanes* out) {
  if (size == 0 || size > 0xFFFFFFFFu) return false;
  if (vpx_codec_decode(&decoder->codec, data, static_cast<unsigned>(size), nullptr, 0) != VPX_CODEC_OK) return false;
  vpx_codec_iter_t iter = nullptr;
  vpx_image_t* image = vpx_codec_get_frame(&decoder->codec, &iter);
  if (!image || vpx_codec_get_frame(&decoder->codec, &iter)) return false;
  if (image->fmt != VPX_IMG_FMT_I444 || image->bit_depth != 8) return false;
  *out = VideoPlanes{{image->planes[0], image->planes[1], image->planes[2]},
                     {image->stride[0], image->stride[1], image->stride[2]},
                     static_cast<std::int32_t>(image->d_w),
                     static_cast<std::int32_t>(image->d_h)};
  return true;
}

}  // namespace deskcodec::platform
