// The libvpx that the codec links (a static build compiled into the Windows
// module, the system's library elsewhere): VP9 in 4:4:4 (profile 1) in
// real-time mode goes through the encoder and the decoder on worker threads,
// and damaged streams are refused.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Two tile columns (a tile is at least 256 pixels wide), so that both
// directions split the work over their threads.
constexpr unsigned kWidth = 512;
constexpr unsigned kHeight = 128;
constexpr int kFrames = 8;

// A smooth picture that drifts from frame to frame, with a little noise:
// what a video window shows.
void Paint(vpx_image_t& image, int frame) {
  std::uint32_t state = 977u + static_cast<std::uint32_t>(frame);
  for (int plane = 0; plane < 3; ++plane) {
    for (unsigned y = 0; y < kHeight; ++y) {
      std::uint8_t* row = image.planes[plane] + static_cast<std::ptrdiff_t>(y) * image.stride[plane];
      for (unsigned x = 0; x < kWidth; ++x) {
        state = state * 1103515245u + 12345u;
        const double wave = std::sin((x + 3.0 * frame) / 37.0 + plane) * std::cos((y + 2.0 * frame) / 23.0);
        row[x] = static_cast<std::uint8_t>(128 + 90 * wave + static_cast<int>((state >> 28) & 3));
      }
    }
  }
}

double PlanePsnr(const vpx_image_t& a, const vpx_image_t& b, int plane) {
  double error = 0;
  for (unsigned y = 0; y < kHeight; ++y) {
    const std::uint8_t* ra = a.planes[plane] + static_cast<std::ptrdiff_t>(y) * a.stride[plane];
    const std::uint8_t* rb = b.planes[plane] + static_cast<std::ptrdiff_t>(y) * b.stride[plane];
    for (unsigned x = 0; x < kWidth; ++x) error += (ra[x] - rb[x]) * (ra[x] - rb[x]);
  }
  const double mse = error / (kWidth * kHeight);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Packet {
  std::vector<std::uint8_t> bytes;
  bool keyframe;
};

// The first `frames` pictures through a real-time 4:4:4 encoder on two threads.
std::vector<Packet> Encode(int frames) {
  std::vector<Packet> packets;
  vpx_codec_enc_cfg_t config;
  EXPECT_EQ(vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &config, 0), VPX_CODEC_OK);
  config.g_w = kWidth;
  config.g_h = kHeight;
  config.g_profile = 1;  // 8-bit 4:4:4
  config.g_threads = 2;
  config.g_lag_in_frames = 0;
  config.g_timebase = {1, 12};
  config.rc_end_usage = VPX_Q;
  config.kf_max_dist = 1000;
  vpx_codec_ctx_t encoder;
  if (vpx_codec_enc_init(&encoder, vpx_codec_vp9_cx(), &config, 0) != VPX_CODEC_OK) {
    ADD_FAILURE() << vpx_codec_error(&encoder);
    return packets;
  }
  EXPECT_EQ(vpx_codec_control(&encoder, VP8E_SET_CPUUSED, 8), VPX_CODEC_OK);
  EXPECT_EQ(vpx_codec_control(&encoder, VP8E_SET_CQ_LEVEL, 28), VPX_CODEC_OK);
  EXPECT_EQ(vpx_codec_control(&encoder, VP9E_SET_TILE_COLUMNS, 1), VPX_CODEC_OK);
  EXPECT_EQ(vpx_codec_control(&encoder, VP9E_SET_ROW_MT, 1), VPX_CODEC_OK);

  vpx_image_t input;
  EXPECT_NE(vpx_img_alloc(&input, VPX_IMG_FMT_I444, kWidth, kHeight, 32), nullptr);
  for (int frame = 0; frame < frames; ++frame) {
    Paint(input, frame);
    EXPECT_EQ(vpx_codec_encode(&encoder, &input, frame, 1, 0, VPX_DL_REALTIME), VPX_CODEC_OK)
        << vpx_codec_error_detail(&encoder);
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* out = vpx_codec_get_cx_data(&encoder, &iter)) {
      if (out->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(out->data.frame.buf);
      packets.push_back({{bytes, bytes + out->data.frame.sz}, (out->data.frame.flags & VPX_FRAME_IS_KEY) != 0});
    }
  }
  vpx_img_free(&input);
  EXPECT_EQ(vpx_codec_destroy(&encoder), VPX_CODEC_OK);
  return packets;
}

vpx_codec_err_t Decode(vpx_codec_ctx_t& decoder, const std::vector<std::uint8_t>& bytes) {
  return vpx_codec_decode(&decoder, bytes.data(), static_cast<unsigned>(bytes.size()), nullptr, 0);
}

TEST(VpxLink, Vp9FourFourFourRealTimeRoundTripOnThreads) {
  const std::vector<Packet> packets = Encode(kFrames);
  // Real time: one packet per frame at once, a keyframe first and then only
  // inter frames, each smaller than the keyframe.
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(packets[0].keyframe);
  for (int frame = 1; frame < kFrames; ++frame) {
    EXPECT_FALSE(packets[frame].keyframe) << frame;
    EXPECT_LT(packets[frame].bytes.size(), packets[0].bytes.size()) << frame;
  }

  vpx_codec_dec_cfg_t decoder_config = {2, kWidth, kHeight};
  vpx_codec_ctx_t decoder;
  ASSERT_EQ(vpx_codec_dec_init(&decoder, vpx_codec_vp9_dx(), &decoder_config, 0), VPX_CODEC_OK);
  vpx_image_t expected;
  ASSERT_NE(vpx_img_alloc(&expected, VPX_IMG_FMT_I444, kWidth, kHeight, 32), nullptr);
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(Decode(decoder, packets[frame].bytes), VPX_CODEC_OK) << vpx_codec_error_detail(&decoder);
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* shown = vpx_codec_get_frame(&decoder, &iter);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->fmt, VPX_IMG_FMT_I444);
    EXPECT_EQ(shown->d_w, kWidth);
    EXPECT_EQ(shown->d_h, kHeight);
    Paint(expected, frame);
    for (int plane = 0; plane < 3; ++plane) EXPECT_GT(PlanePsnr(*shown, expected, plane), 32.0) << plane;
    EXPECT_EQ(vpx_codec_get_frame(&decoder, &iter), nullptr);
  }
  vpx_img_free(&expected);
  EXPECT_EQ(vpx_codec_destroy(&decoder), VPX_CODEC_OK);
}

TEST(VpxLink, RefusesDamagedStreams) {
  const std::vector<Packet> packets = Encode(2);
  ASSERT_EQ(packets.size(), 2u);
  const std::vector<std::uint8_t> garbage(64, 0x11);  // the frame marker (top two bits) is wrong
  const std::vector<std::uint8_t> cut(packets[0].bytes.begin(), packets[0].bytes.begin() + packets[0].bytes.size() / 2);
  for (const std::vector<std::uint8_t>* bytes : {&garbage, &packets[1].bytes, &cut}) {
    SCOPED_TRACE(bytes == &garbage ? "garbage" : bytes == &cut ? "keyframe cut short" : "inter frame first");
    vpx_codec_ctx_t decoder;
    ASSERT_EQ(vpx_codec_dec_init(&decoder, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    EXPECT_NE(Decode(decoder, *bytes), VPX_CODEC_OK);
    vpx_codec_iter_t iter = nullptr;
    EXPECT_EQ(vpx_codec_get_frame(&decoder, &iter), nullptr);
    EXPECT_EQ(vpx_codec_destroy(&decoder), VPX_CODEC_OK);
  }
}

}  // namespace
