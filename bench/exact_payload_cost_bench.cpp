// The costliest exact payloads a sender can make at 1920 x 1080, decoded
// through the C++ interface (one call decodes one packet, both halves, on
// the decoder's two threads), against a decoder that holds an exact picture.
// Each payload within the decode-cost budget is a packet that decodes; each
// past it must be refused before a pixel is written, and costs next to
// nothing. Counters:
//   ms_per_packet   time of one call
//   packet_bytes    size of the packet
//   refused         1 when the decoder refused the packet
// Goal: every case at most 50 ms a packet.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "format/exact_payload.h"
#include "format/frame_packet.h"

namespace deskcodec::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;

void Put(Bytes& out, std::uint32_t value) {
  std::uint8_t buffer[kMaxVarintBytes];
  out.insert(out.end(), buffer, PutVarint(buffer, value));
}

struct Content {
  std::vector<ExactMove> moves;
  bool everyPixelAColour = false;  // otherwise every pixel is skipped
};

Bytes Payload(const Content& content, std::int32_t width, std::int32_t rows, std::uint8_t tag) {
  const std::uint32_t n = std::uint32_t(width) * std::uint32_t(rows);
  Bytes bytes;
  Put(bytes, 0);
  Put(bytes, std::uint32_t(content.moves.size()));
  for (const ExactMove& move : content.moves) {
    for (std::int32_t value : {move.x, move.y, move.width, move.height}) Put(bytes, std::uint32_t(value));
    Put(bytes, ZigZag(move.dx));
    Put(bytes, ZigZag(move.dy));
  }
  if (content.everyPixelAColour) {
    // Noise: every pixel a colour code with residuals zstd cannot shrink.
    Put(bytes, 0);
    Put(bytes, n);
    Put(bytes, 0);
    bytes.insert(bytes.end(), n, kCodeColour);
    std::mt19937 random(7);
    for (std::uint32_t i = 0; i < 3 * n; ++i) bytes.push_back(std::uint8_t(random()));
  } else {
    Put(bytes, n);
  }
  Bytes payload(1 + ZSTD_compressBound(bytes.size()));
  payload[0] = tag;
  const std::size_t packed = ZSTD_compress(payload.data() + 1, payload.size() - 1, bytes.data(), bytes.size(), 1);
  payload.resize(1 + packed);
  return payload;
}

// Moves that write the half `times` over in all, `width` pixels wide, as
// many as the format allows and as tall as the half.
std::vector<ExactMove> Columns(std::int32_t width, std::int32_t rows, std::int32_t columnWidth, std::uint64_t budget) {
  std::vector<ExactMove> moves;
  const std::uint64_t area = std::uint64_t(columnWidth) * std::uint64_t(rows);
  std::uint64_t written = std::uint64_t(width) * std::uint64_t(rows);
  for (std::uint32_t i = 0; i < kMaxExactMoves && written + area <= budget; ++i) {
    const std::int32_t x = std::int32_t(i * 7u % std::uint32_t(width - columnWidth - 1));
    moves.push_back({x, 0, columnWidth, rows, 1, 0});  // from one pixel to the right
    written += area;
  }
  return moves;
}

using MakeContent = std::function<Content(std::int32_t width, std::int32_t rows)>;

void DecodeHostile(benchmark::State& state, bool wholeFrame, std::uint8_t tag, const MakeContent& make) {
  const std::int32_t rows = wholeFrame ? kHeight : kHeight / 2;
  const Bytes payload = Payload(make(kWidth, rows), kWidth, rows, tag);
  Bytes packet;
  if (wholeFrame) {
    packet = payload;
  } else {
    packet.resize(kPacketHeaderBytes);
    const auto length = std::uint32_t(payload.size());
    WritePacketHeader({length, PAYLOAD_EXACT, length, PAYLOAD_EXACT}, packet.data());
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.insert(packet.end(), payload.begin(), payload.end());
  }
  const FrameGeometry geometry{kWidth, kHeight, RowOrder::kBottomUp};
  auto decoder = Decoder::Create(geometry, {.wholeFrame = wholeFrame});
  if (!decoder.ok()) return state.SkipWithError("no decoder");
  std::vector<std::uint8_t> frame(geometry.FrameBytes(), 0x40);
  // An exact picture first, so that every packet decodes against one.
  const Bytes stored = [&] {
    Bytes half(1 + std::size_t(kWidth) * std::size_t(rows) * 3, 0x55);
    half[0] = kExactTagStored;
    if (wholeFrame) return half;
    // Sized once and copied into: GCC 12's Release build warns falsely on
    // growing the vector by inserts here.
    Bytes split(kPacketHeaderBytes + 2 * half.size());
    const auto length = std::uint32_t(half.size());
    WritePacketHeader({length, PAYLOAD_EXACT, length, PAYLOAD_EXACT}, split.data());
    std::memcpy(split.data() + kPacketHeaderBytes, half.data(), half.size());
    std::memcpy(split.data() + kPacketHeaderBytes + half.size(), half.data(), half.size());
    return split;
  }();
  if (!decoder->DecodeInto(stored, frame).ok()) return state.SkipWithError("the stored picture did not decode");
  bool refused = false;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    refused = !decoder->DecodeInto(packet, frame).ok();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms_per_packet"] = 1000 * seconds / double(state.iterations());
  state.counters["packet_bytes"] = double(packet.size());
  state.counters["refused"] = refused ? 1 : 0;
}

std::uint64_t Budget(std::int32_t width, std::int32_t rows) {
  return kExactWriteBudget * std::uint64_t(width) * std::uint64_t(rows);
}

Content WholeHalfMoves(std::int32_t width, std::int32_t rows, std::uint32_t count) {
  Content content;
  content.moves.assign(count, ExactMove{0, 0, width, rows - 1, 0, 1});
  return content;
}

void RegisterAll() {
  for (bool wholeFrame : {false, true}) {
    const std::string mode = wholeFrame ? "whole/" : "split/";
    const auto add = [&](const std::string& name, std::uint8_t tag, MakeContent make) {
      benchmark::RegisterBenchmark(("ExactCost/" + mode + name).c_str(),
                                   [=](benchmark::State& state) { DecodeHostile(state, wholeFrame, tag, make); })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    };
    add("7 whole-half moves (at the budget)", kExactTagPacked,
        [](std::int32_t w, std::int32_t r) { return WholeHalfMoves(w, r, std::uint32_t(kExactWriteBudget - 1)); });
    add("7 whole-half moves after a reset", kExactTagKeyframe,
        [](std::int32_t w, std::int32_t r) { return WholeHalfMoves(w, r, std::uint32_t(kExactWriteBudget - 1)); });
    add("4096 whole-half moves (refused)", kExactTagPacked,
        [](std::int32_t w, std::int32_t r) { return WholeHalfMoves(w, r, kMaxExactMoves); });
    for (std::int32_t columnWidth : {1, 3}) {
      add("4096 columns " + std::to_string(columnWidth) + " wide", kExactTagPacked,
          [columnWidth](std::int32_t w, std::int32_t r) {
            return Content{Columns(w, r, columnWidth, Budget(w, r)), false};
          });
    }
    add("every pixel a colour", kExactTagPacked, [](std::int32_t, std::int32_t) { return Content{{}, true}; });
    add("4096 columns 3 wide and every pixel a colour", kExactTagKeyframe, [](std::int32_t w, std::int32_t r) {
      return Content{Columns(w, r, 3, Budget(w, r)), true};
    });
  }
}

const int kRegistered = (RegisterAll(), 0);

}  // namespace
}  // namespace deskcodec::bench
