// Level-2 block compression and decompression of one 1920 x 540 half's
// stream (1,036,800 pixels): all zero, real delta streams of terminal-lsR's
// top half packed with PackDeltaMasked (mask 0x010101), and random bytes.
//
// Every benchmark also times memcpy of the same stream in the same run and
// reports the ratio of best times over alternating calls (x_memcpy), which
// holds up on a busy machine. Compression is compared the same way with a
// plain greedy compressor kept here as the yardstick: same hash table of
// 3-byte sequences, same limits, but one byte at a time (x_greedy: yardstick
// time / ours, size_vs_greedy: our block size / its block size).
//
// Goals: all-zero compress x_memcpy <= 3 and decompress x_memcpy <= 2;
// corpus compress size_vs_greedy <= 1 and x_greedy >= 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernels.h"
#include "format/delta_stream.h"
#include "format/fastlz2.h"
#include "media/scene_reader.h"

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 1920;
constexpr int kHalfRows = 540;
constexpr std::size_t kHalfPixels = std::size_t{kWidth} * kHalfRows;

// ---------------------------------------------------------------------------
// The yardstick: greedy matching, a hash table of the last position of each
// 3-byte sequence, matches extended and literals copied byte by byte.
int GreedyCompress(const std::uint8_t* in, int length, std::uint8_t* out) {
  constexpr int kHashBits = 14;
  std::vector<std::uint32_t> table(std::size_t{1} << kHashBits, 0);
  std::uint8_t* op = out;
  auto literals = [&op](const std::uint8_t* from, const std::uint8_t* to) {
    while (from < to) {
      const int run = static_cast<int>(std::min<std::ptrdiff_t>(32, to - from));
      *op++ = static_cast<std::uint8_t>(run - 1);
      for (int k = 0; k < run; ++k) *op++ = *from++;
    }
  };
  auto hash = [](const std::uint8_t* p) {
    const std::uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  const std::uint8_t* const end = in + length;
  const std::uint8_t* anchor = in;
  if (length > 14) {
    const std::uint8_t* const startLimit = end - 12;
    const std::uint8_t* const endLimit = end - 4;
    const std::uint8_t* ip = in + 1;
    while (ip < startLimit) {
      const std::uint32_t slot = hash(ip);
      const std::uint8_t* ref = in + table[slot];
      table[slot] = static_cast<std::uint32_t>(ip - in);
      const std::size_t distance = static_cast<std::size_t>(ip - ref);
      if (distance > 8191 + 65535 + 1 || ref[0] != ip[0] || ref[1] != ip[1] || ref[2] != ip[2]) {
        ++ip;
        continue;
      }
      std::size_t len = 3;
      while (ip + len < endLimit && ref[len] == ip[len]) ++len;
      const std::size_t offset = distance - 1;
      if (offset >= 8191 && len < 5) {
        ++ip;
        continue;
      }
      literals(anchor, ip);
      const unsigned kind = len >= 9 ? 7u : static_cast<unsigned>(len - 2);
      const bool far = offset >= 8191;
      *op++ = static_cast<std::uint8_t>(kind << 5 | (far ? 31u : offset >> 8));
      if (len >= 9) {
        std::size_t rest = len - 9;
        for (; rest >= 255; rest -= 255) *op++ = 255;
        *op++ = static_cast<std::uint8_t>(rest);
      }
      if (far) {
        *op++ = 255;
        *op++ = static_cast<std::uint8_t>((offset - 8191) >> 8);
        *op++ = static_cast<std::uint8_t>(offset - 8191);
      } else {
        *op++ = static_cast<std::uint8_t>(offset);
      }
      ip += len;
      anchor = ip;
      if (ip < startLimit) {
        table[hash(ip - 2)] = static_cast<std::uint32_t>(ip - 2 - in);
        table[hash(ip - 1)] = static_cast<std::uint32_t>(ip - 1 - in);
      }
    }
  }
  literals(anchor, end);
  return static_cast<int>(op - out);
}

// ---------------------------------------------------------------------------
// Inputs, made once.
struct Input {
  Bytes stream;
  std::string missing;  // why the input is unavailable, when it is
};

// The delta stream of frame `second` of one half (0 top, 1 bottom, in the
// recording's row order), after packing the
// frames before it: the first pack sends every pixel, the second the pair
// followers whose reference the first left alone, the third is a true delta.
Input CorpusStream(int second, int half) {
  Input input;
  const auto scene = corpus::FindScene("terminal-lsR");
  if (!scene) {
    input.missing = "corpus absent (../shared/corpus/terminal-lsR)";
    return input;
  }
  corpus::SceneReader reader;
  if (!reader.Open(scene->frameFile, scene->width, scene->height) || scene->width != kWidth ||
      scene->height < 2 * kHalfRows) {
    input.missing = "terminal-lsR unreadable or not 1920 pixels wide";
    return input;
  }
  std::vector<std::uint32_t> reference(kHalfPixels, 0xFFFFFFFFu);
  Bytes stream(static_cast<std::size_t>(DeltaStreamRoom(static_cast<std::int64_t>(kHalfPixels))));
  Bytes frame;
  for (int index = 0; index <= second; ++index) {
    if (!reader.ReadFrame(frame)) {
      input.missing = "terminal-lsR has too few frames";
      return input;
    }
    if (index < second - 3) continue;
    const std::int32_t length =
        Kernels().packMasked(stream.data(), frame.data(), reference.data(), static_cast<std::int32_t>(kHalfPixels),
                        static_cast<std::int32_t>(half * kHalfPixels * 4), 0x010101u);
    if (index == second) input.stream.assign(stream.begin(), stream.begin() + length);
  }
  return input;
}

const Input& GetInput(const std::string& name) {
  static std::map<std::string, Input> inputs;
  auto found = inputs.find(name);
  if (found != inputs.end()) return found->second;
  Input input;
  if (name == "zero") {
    input.stream.assign(kHalfPixels, 0);
  } else if (name == "random") {
    std::mt19937 rng(1);
    input.stream.resize(kHalfPixels);
    for (auto& b : input.stream) b = static_cast<std::uint8_t>(rng());
  } else if (name == "corpus_scroll") {
    input = CorpusStream(21, 0);  // scrolling text, about 5% of the frame changed
  } else if (name == "corpus_typing") {
    input = CorpusStream(16, 1);  // a command being typed near the bottom
  }
  return inputs.emplace(name, std::move(input)).first->second;
}

template <typename Fn>
double SecondsOfOneCall(Fn& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// The best single-call times of a and b, called alternately, so that both
// see the same machine load (the ratios matter more than either time).
template <typename A, typename B>
std::pair<double, double> BestInterleaved(A&& a, B&& b) {
  constexpr int kRounds = 25;
  double bestA = 1e9;
  double bestB = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    bestA = std::min(bestA, SecondsOfOneCall(a));
    bestB = std::min(bestB, SecondsOfOneCall(b));
  }
  return {bestA, bestB};
}

// Runs `fn` in the benchmark loop and reports MB/s, then the ratio of its
// best time to memcpy's best time over alternating calls. Returns fn's best
// time.
template <typename Fn>
double Measure(benchmark::State& state, const Bytes& stream, Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) fn();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double perCall = took.count() / static_cast<double>(state.iterations());

  Bytes copy(stream.size());
  auto copyStream = [&] {
    std::memcpy(copy.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  };
  const auto [best, memcpyBest] = BestInterleaved(fn, copyStream);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
  state.counters["MB/s"] = static_cast<double>(stream.size()) / perCall / 1e6;
  state.counters["memcpy_us"] = memcpyBest * 1e6;
  state.counters["x_memcpy"] = best / memcpyBest;
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  return best;
}

void BM_Memcpy(benchmark::State& state, const std::string& name) {
  const Input& input = GetInput(name);
  if (!input.missing.empty()) return state.SkipWithError(input.missing.c_str());
  Bytes copy(input.stream.size());
  Measure(state, input.stream, [&] {
    std::memcpy(copy.data(), input.stream.data(), input.stream.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  });
}

void BM_Compress(benchmark::State& state, const std::string& name) {
  const Input& input = GetInput(name);
  if (!input.missing.empty()) return state.SkipWithError(input.missing.c_str());
  const Bytes& stream = input.stream;
  const int length = static_cast<int>(stream.size());
  Bytes block(static_cast<std::size_t>(Fastlz2CompressBound(length)));
  Bytes yardstick(block.size());
  int packed = 0;
  const int greedyPacked = GreedyCompress(stream.data(), length, yardstick.data());
  auto ours = [&] {
    packed = Fastlz2Compress(stream.data(), length, block.data());
    benchmark::DoNotOptimize(packed);
    benchmark::ClobberMemory();
  };
  Measure(state, stream, ours);
  auto greedy = [&] {
    benchmark::DoNotOptimize(GreedyCompress(stream.data(), length, yardstick.data()));
    benchmark::ClobberMemory();
  };
  const auto [oursBest, greedyBest] = BestInterleaved(ours, greedy);
  Bytes back(stream.size());
  if (Fastlz2Decompress(block.data(), packed, back.data(), length) != length || back != stream) {
    return state.SkipWithError("round trip failed");
  }
  state.counters["block_bytes"] = packed;
  state.counters["greedy_bytes"] = greedyPacked;
  state.counters["size_vs_greedy"] = static_cast<double>(packed) / greedyPacked;
  state.counters["x_greedy"] = greedyBest / oursBest;
}

void BM_GreedyYardstick(benchmark::State& state, const std::string& name) {
  const Input& input = GetInput(name);
  if (!input.missing.empty()) return state.SkipWithError(input.missing.c_str());
  const int length = static_cast<int>(input.stream.size());
  Bytes block(static_cast<std::size_t>(Fastlz2CompressBound(length)));
  int packed = 0;
  Measure(state, input.stream, [&] {
    packed = GreedyCompress(input.stream.data(), length, block.data());
    benchmark::DoNotOptimize(packed);
    benchmark::ClobberMemory();
  });
  Bytes back(input.stream.size());
  if (Fastlz2Decompress(block.data(), packed, back.data(), length) != length || back != input.stream) {
    return state.SkipWithError("yardstick round trip failed");
  }
  state.counters["block_bytes"] = packed;
}

void BM_Decompress(benchmark::State& state, const std::string& name) {
  const Input& input = GetInput(name);
  if (!input.missing.empty()) return state.SkipWithError(input.missing.c_str());
  const int length = static_cast<int>(input.stream.size());
  Bytes block(static_cast<std::size_t>(Fastlz2CompressBound(length)));
  const int packed = Fastlz2Compress(input.stream.data(), length, block.data());
  Bytes out(input.stream.size());
  int produced = 0;
  Measure(state, input.stream, [&] {
    produced = Fastlz2Decompress(block.data(), packed, out.data(), length);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  });
  if (produced != length || out != input.stream) return state.SkipWithError("round trip failed");
  state.counters["block_bytes"] = packed;
}

const char* const kInputs[] = {"zero", "corpus_scroll", "corpus_typing", "random"};

[[maybe_unused]] const bool kRegistered = [] {
  for (const char* name : kInputs) {
    const std::string n = name;
    benchmark::RegisterBenchmark(("Memcpy/" + n).c_str(), BM_Memcpy, n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Compress/" + n).c_str(), BM_Compress, n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("GreedyYardstick/" + n).c_str(), BM_GreedyYardstick, n)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Decompress/" + n).c_str(), BM_Decompress, n)->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace deskcodec
