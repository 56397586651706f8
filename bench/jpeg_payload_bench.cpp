// The costliest JPEG payloads a 1920 x 1080 split session may carry, decoded
// through the embedding API: one packet whose two halves are the same JPEG.
// Every payload is at most halfBytes (1920 x 540 x 4) long, and within the
// decoding budget (platform/jpeg_layout.h): at most 16 times the half's
// pixels, and scans times pixels at most 100 times the half's pixels.
//   baseline_noise       a baseline JPEG of noise at quality 100 (the
//                        largest ordinary payload)
//   baseline_16x         a baseline JPEG of 7680 x 2160, 16 times the half
//   scans_100            a progressive JPEG of 100 scans of the half's size
//   scans_100_noise      the same of noise at quality 100
//   scans_6_16x          6 scans of 7680 x 2160
//   scans_101_refused    one scan over the budget, refused unread
//   scans_500_refused    libjpeg-turbo's own limit, refused unread
// Counter: bytes, the payload's length.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "support/progressive_jpeg.h"

namespace deskcodec::bench {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::vector<std::uint8_t> Picture(int width, int height, bool noise) {
  std::vector<std::uint8_t> bgrx(std::size_t(width) * height * 4);
  std::mt19937 random(11);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &bgrx[(std::size_t(y) * width + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = noise ? std::uint8_t(random()) : std::uint8_t((x * (c + 1) + y) >> 3);
    }
  }
  return bgrx;
}

struct PayloadCase {
  const char* name;
  int scale;     // the picture's sides in multiples of the half's
  int scans;     // 0: baseline
  bool noise;
  bool refused;
};

std::vector<std::uint8_t> Payload(const PayloadCase& c) {
  const int width = kWidth * c.scale, height = kHeight / 2 * c.scale;
  return testing::EncodeJpeg(Picture(width, height, c.noise), width, height,
                             c.scans ? testing::ManyScanScript(std::size_t(c.scans)) : std::vector<jpeg_scan_info>{},
                             false, c.noise ? 100 : 80);
}

void DecodeJpegPacket(benchmark::State& state, const PayloadCase& c) {
  const std::vector<std::uint8_t> payload = Payload(c);
  const std::size_t halfBytes = std::size_t(kWidth) * (kHeight / 2) * 4;
  if (payload.size() > halfBytes) {
    state.SkipWithError("the payload is longer than halfBytes");
    return;
  }
  std::vector<std::uint8_t> packet(16 + 2 * payload.size());
  const std::uint32_t header[4] = {std::uint32_t(payload.size()), 1, std::uint32_t(payload.size()), 1};
  std::memcpy(packet.data(), header, sizeof header);
  std::memcpy(packet.data() + 16, payload.data(), payload.size());
  std::memcpy(packet.data() + 16 + payload.size(), payload.data(), payload.size());

  auto decoder = Decoder::Create({kWidth, kHeight});
  std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4);
  const bool accepted = bool(decoder->DecodeInto(packet, frame));
  if (accepted == c.refused) {
    state.SkipWithError(accepted ? "a payload past the scan limit was decoded" : "the payload was refused");
    return;
  }
  for (auto _ : state) {
    auto status = decoder->DecodeInto(packet, frame);
    benchmark::DoNotOptimize(status);
  }
  state.counters["bytes"] = double(payload.size());
}

void Register() {
  for (const PayloadCase& c : {PayloadCase{"baseline_noise", 1, 0, true, false},
                               PayloadCase{"baseline_16x", 4, 0, false, false},
                               PayloadCase{"scans_100", 1, 100, false, false},
                               PayloadCase{"scans_100_noise", 1, 100, true, false},
                               PayloadCase{"scans_6_16x", 4, 6, false, false},
                               PayloadCase{"scans_101_refused", 1, 101, false, true},
                               PayloadCase{"scans_500_refused", 1, 500, false, true}}) {
    benchmark::RegisterBenchmark((std::string("JpegPacket/") + c.name).c_str(), DecodeJpegPacket, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

const int kRegistered = (Register(), 0);

}  // namespace
}  // namespace deskcodec::bench
