// What a frame's layout costs through the embedding API: EncodeInto and
// DecodeInto of 1920 x 1080 frames, a few hundred pixels changed a frame, for
// bottom-up packed rows (the codec's layout, coded in place), top-down packed
// rows (read in place by the encoder, written row by row by the decoder) and
// top-down rows padded to 64 bytes (copied by the encoder, written row by row
// by the decoder). Counter x_memcpy: time per frame over one memcpy of the
// frame, timed in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "deskcodec/deskcodec.h"

namespace deskcodec {
namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 8;

double MemcpySeconds() {
  static const double seconds = [] {
    std::vector<std::uint8_t> a(std::size_t(kWidth) * kHeight * 4, 1), b(a.size());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
      std::memcpy(b.data(), a.data(), a.size());
      benchmark::DoNotOptimize(b.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20;
  }();
  return seconds;
}

void ReportRatio(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["x_memcpy"] = seconds / double(state.iterations()) / MemcpySeconds();
}

FrameGeometry Layout(int which) {
  switch (which) {
    case 0:
      return {kWidth, kHeight, RowOrder::kBottomUp};
    case 1:
      return {kWidth, kHeight, RowOrder::kTopDown};
    default:
      return {kWidth, kHeight, RowOrder::kTopDown, (kWidth * 4 + 63) / 64 * 64 + 64};
  }
}

// Frames of a flat desktop in which a short stroke moves each frame.
std::vector<std::vector<std::uint8_t>> Frames(const FrameGeometry& geometry) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int f = 0; f < kFrames; ++f) {
    std::vector<std::uint8_t> frame(geometry.FrameBytes(), 0x60);
    for (int y = 100; y < 120; ++y) {
      std::memset(&frame[std::size_t(y) * geometry.RowStride() + std::size_t(40 * f) * 4], 0xF0, 4 * 40);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

void BM_EncodeInto(benchmark::State& state) {
  const FrameGeometry geometry = Layout(int(state.range(0)));
  auto encoder = Encoder::Create(geometry);
  const auto frames = Frames(geometry);
  std::vector<std::uint8_t> packet(encoder->MaxPacketBytes());
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto size = encoder->EncodeInto(frames[i++ % frames.size()], packet);
    if (!size) state.SkipWithError(size.error().message.c_str());
  }
  ReportRatio(state, start);
}

void BM_DecodeInto(benchmark::State& state) {
  const FrameGeometry geometry = Layout(int(state.range(0)));
  auto encoder = Encoder::Create(geometry);
  auto decoder = Decoder::Create(geometry);
  std::vector<std::vector<std::uint8_t>> packets;
  for (const auto& frame : Frames(geometry)) packets.push_back(encoder->Encode(frame).value());
  std::vector<std::uint8_t> shown(geometry.FrameBytes());
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The packets repeat in order, so every one decodes against the frame before it.
    if (!decoder->DecodeInto(packets[i++ % packets.size()], shown)) state.SkipWithError("decode failed");
  }
  ReportRatio(state, start);
}

// 0: bottom-up packed, 1: top-down packed, 2: top-down padded.
BENCHMARK(BM_EncodeInto)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeInto)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace deskcodec
