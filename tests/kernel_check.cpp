// Checks every entry of the kernel table against its plain version on random,
// boundary and adversarial inputs, each buffer exactly the size the kernel may
// touch with guard bytes around it (poisoned under AddressSanitizer, so reads
// into them are caught as well as writes). Optionally times each entry
// against plain and against memcpy/memcmp over the same bytes.
//
//   kernel_check [--cpu plain|sse2|avx2] [--bench] [--seed N] [--self-test]
//
// --cpu hides the vector sets the mask does not name (the default is what
// DESKCODEC_CPU and the processor allow). --self-test runs the checks against
// versions with planted faults and fails unless every one is caught.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/exact_rules.h"
#include "dsp/motion_hash_rules.h"
#include "format/delta_stream.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DESKCODEC_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DESKCODEC_ASAN 1
#endif
#ifdef DESKCODEC_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace deskcodec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// ------------------------------------------------------------ buffers

// `bytes` usable bytes starting `misalign` bytes past a 64-byte boundary,
// with guard bytes of a known pattern before and after.
class Guarded {
 public:
  static constexpr std::size_t kGuard = 64;

  explicit Guarded(std::size_t bytes, std::size_t misalign = 0)
      : bytes_(bytes), offset_(kGuard + misalign), storage_(bytes + misalign + 2 * kGuard + 64) {
    base_ = storage_.data() + (64 - reinterpret_cast<std::uintptr_t>(storage_.data()) % 64) % 64;
    for (std::size_t i = 0; i < Total(); ++i) base_[i] = Pattern(i);
    Poison(true);
  }
  ~Guarded() { Poison(false); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  std::uint8_t* data() { return base_ + offset_; }
  std::uint32_t* words() { return reinterpret_cast<std::uint32_t*>(data()); }
  std::size_t size() const { return bytes_; }

  void Fill(const std::uint8_t* from) {
    if (bytes_ > 0) std::memcpy(data(), from, bytes_);
  }
  Bytes Contents() const { return Bytes(base_ + offset_, base_ + offset_ + bytes_); }

  // The first guard byte that changed, or -1.
  long long DamagedGuard() {
    Poison(false);
    long long damaged = -1;
    for (std::size_t i = 0; i < Total() && damaged < 0; ++i) {
      const bool inside = i >= offset_ && i < offset_ + bytes_;
      if (!inside && base_[i] != Pattern(i)) damaged = static_cast<long long>(i) - static_cast<long long>(offset_);
    }
    Poison(true);
    return damaged;
  }

 private:
  std::size_t Total() const { return offset_ + bytes_ + kGuard; }
  static std::uint8_t Pattern(std::size_t i) { return static_cast<std::uint8_t>(0xA5 ^ (i * 37)); }
  void Poison([[maybe_unused]] bool on) {
#ifdef DESKCODEC_ASAN
    if (on) {
      ASAN_POISON_MEMORY_REGION(base_, offset_);
      ASAN_POISON_MEMORY_REGION(base_ + offset_ + bytes_, kGuard);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(base_, Total());
    }
#endif
  }

  std::size_t bytes_;
  std::size_t offset_;
  Bytes storage_;
  std::uint8_t* base_;
};

// ------------------------------------------------------------ reporting

struct Outcome {
  long long cases = 0;
  bool failed = false;
  std::string firstFailure;
};

// Collects the result of one kernel's cases; keeps the first failure.
class Report {
 public:
  explicit Report(Outcome& outcome) : outcome_(outcome) {}
  bool failed() const { return outcome_.failed; }
  void Case() { ++outcome_.cases; }
  void Fail(const std::string& what) {
    if (!outcome_.failed) outcome_.firstFailure = what;
    outcome_.failed = true;
  }
  // Compares and reports; true when they agree.
  template <typename T>
  bool Same(const T& expected, const T& actual, const std::string& what) {
    if (expected == actual) return true;
    Fail(what);
    return false;
  }
  // The same for two numbers, which the message shows.
  template <typename T>
  bool SameNumber(T expected, T actual, const std::string& what) {
    return Same(expected, actual, what + ": " + std::to_string(expected) + " vs " + std::to_string(actual));
  }
  bool GuardsIntact(Guarded& buffer, const std::string& what) {
    const long long at = buffer.DamagedGuard();
    if (at < 0) return true;
    Fail(what + ": wrote guard byte at offset " + std::to_string(at));
    return false;
  }

 private:
  Outcome& outcome_;
};

std::string FirstDifference(const Bytes& a, const Bytes& b) {
  const std::size_t size = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) {
      return "first difference at byte " + std::to_string(i) + " (plain " + std::to_string(a[i]) + ", checked " +
             std::to_string(b[i]) + ")";
    }
  }
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

Bytes AsBytes(const Words& words) {
  Bytes bytes(words.size() * 4);
  if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// ------------------------------------------------------------ inputs

// Half lengths: every small one, each side of the vector loops' blocks, and
// a few long ones (a row, an odd count of rows).
std::vector<std::int32_t> PixelCounts() {
  std::vector<std::int32_t> counts;
  for (std::int32_t n = 0; n <= 80; ++n) counts.push_back(n);
  for (std::int32_t n : {95, 96, 97, 127, 128, 129, 255, 256, 257, 1000, 1920, 4099, 1920 * 3 + 1}) counts.push_back(n);
  return counts;
}

enum class Shape {
  kRandom,      // every pixel random
  kUnchanged,   // every pixel equals its reference once packed
  kEveryKth,    // one changed pixel in k
  kBursts,      // runs of changed and unchanged pixels of random lengths
  kBlueZero,    // many blue bytes of 0 (the exact packer's special case)
  kMaskBits,    // changes only in the bits the mask hides
};
constexpr Shape kShapes[] = {Shape::kRandom,   Shape::kUnchanged, Shape::kEveryKth,
                             Shape::kBursts,   Shape::kBlueZero,  Shape::kMaskBits};

const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::kRandom: return "random";
    case Shape::kUnchanged: return "unchanged";
    case Shape::kEveryKth: return "every k-th";
    case Shape::kBursts: return "bursts";
    case Shape::kBlueZero: return "blue zero";
    case Shape::kMaskBits: return "mask bits";
  }
  return "?";
}

std::uint32_t Packed(std::uint32_t pixel, std::uint32_t mask, bool exact) {
  return exact ? NormalisePixel(pixel) : pixel | mask;
}

// An input half and a reference for it.
void MakePixels(std::mt19937& rng, Shape shape, std::int32_t n, std::uint32_t mask, bool exact, Words& input,
                Words& reference) {
  input.resize(static_cast<std::size_t>(n));
  reference.resize(static_cast<std::size_t>(n));
  const std::int32_t k = 1 + static_cast<std::int32_t>(rng() % 40);
  bool changed = rng() % 2 == 0;
  std::int32_t runLeft = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint32_t pixel = static_cast<std::uint32_t>(rng());
    if (shape == Shape::kBlueZero && rng() % 2 == 0) pixel &= 0xFFFFFF00u;
    input[static_cast<std::size_t>(i)] = pixel;
    bool same = false;
    switch (shape) {
      case Shape::kRandom:
      case Shape::kBlueZero:
        same = rng() % 3 == 0;
        break;
      case Shape::kUnchanged:
      case Shape::kMaskBits:
        same = true;
        break;
      case Shape::kEveryKth:
        same = i % k != 0;
        break;
      case Shape::kBursts:
        if (runLeft == 0) {
          changed = !changed;
          runLeft = 1 + static_cast<std::int32_t>(rng() % 70);
        }
        --runLeft;
        same = !changed;
        break;
    }
    std::uint32_t ref = same ? Packed(pixel, mask, exact) : static_cast<std::uint32_t>(rng());
    if (shape == Shape::kMaskBits && !exact) {
      input[static_cast<std::size_t>(i)] = pixel ^ (static_cast<std::uint32_t>(rng()) & mask);
      ref = pixel | mask;
    }
    reference[static_cast<std::size_t>(i)] = ref;
  }
}

Bytes RandomBytes(std::mt19937& rng, std::size_t size, unsigned zeroPercent = 0) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) {
    byte = rng() % 100 < zeroPercent ? 0 : static_cast<std::uint8_t>(1 + rng() % 255);
  }
  return bytes;
}

constexpr std::uint32_t kMasks[] = {0x010101u, 0x030303u, 0x070707u, 0x0F0F0Fu};

// ------------------------------------------------------------ checks

// One packer call of each version on the same half; false once a difference
// is reported.
template <typename Pack>
bool ComparePack(Report& report, std::mt19937& rng, Pack plainPack, Pack pack, const Words& input,
                 const Words& reference, std::int32_t lead, std::uint32_t mask, const std::string& shape) {
  const auto n = static_cast<std::int32_t>(input.size());
  const std::size_t pixelBytes = static_cast<std::size_t>(lead + n) * 4;
  const auto room = static_cast<std::size_t>(DeltaStreamRoom(n));
  Bytes pixels = RandomBytes(rng, static_cast<std::size_t>(lead) * 4);
  const Bytes inputBytes = AsBytes(input);
  pixels.insert(pixels.end(), inputBytes.begin(), inputBytes.end());
  const Bytes scratch = RandomBytes(rng, room, 50);

  std::int32_t lengths[2];
  Bytes streams[2];
  Bytes references[2];
  for (int run = 0; run < 2; ++run) {
    Guarded pixelBuffer(pixelBytes);
    Guarded streamBuffer(room, rng() % 4);
    Guarded referenceBuffer(static_cast<std::size_t>(n) * 4);
    pixelBuffer.Fill(pixels.data());
    streamBuffer.Fill(scratch.data());
    referenceBuffer.Fill(AsBytes(reference).data());
    lengths[run] = (run == 0 ? plainPack : pack)(streamBuffer.data(), pixelBuffer.data(), referenceBuffer.words(),
                                                 n, lead * 4, mask);
    const std::string what = std::string(run == 0 ? "plain" : "checked") + ", n=" + std::to_string(n) + ", " +
                             shape + ", pixel offset " + std::to_string(lead * 4);
    if (!report.GuardsIntact(streamBuffer, what + ", stream") ||
        !report.GuardsIntact(referenceBuffer, what + ", reference") ||
        !report.GuardsIntact(pixelBuffer, what + ", pixels") ||
        !report.Same(pixels, pixelBuffer.Contents(), what + ": the input changed")) {
      return false;
    }
    streams[run] = streamBuffer.Contents();
    streams[run].resize(static_cast<std::size_t>(std::clamp<std::int32_t>(lengths[run], 0, std::int32_t(room))));
    references[run] = referenceBuffer.Contents();
  }
  report.Case();
  const std::string what = "n=" + std::to_string(n) + ", " + shape + ", mask " + std::to_string(mask) +
                           ", pixel offset " + std::to_string(lead * 4);
  return report.SameNumber(lengths[0], lengths[1], what + ": stream length") &&
         report.Same(streams[0], streams[1], what + ": stream, " + FirstDifference(streams[0], streams[1])) &&
         report.Same(references[0], references[1],
                     what + ": reference, " + FirstDifference(references[0], references[1]));
}

// Both packers: stream, length and reference against plain, on halves of
// every shape, and with one change, a changed pair or one unchanged pixel at
// every position of halves around the vector blocks' sizes.
template <typename Pack>
void CheckPacker(Report& report, std::mt19937& rng, bool exact, Pack plainPack, Pack pack) {
  for (std::int32_t n : PixelCounts()) {
    for (Shape shape : kShapes) {
      for (std::int32_t lead : {0, 1, 7}) {
        const std::uint32_t mask = exact ? 0u : kMasks[rng() % 4];
        Words input;
        Words reference;
        MakePixels(rng, shape, n, mask, exact, input, reference);
        if (!ComparePack(report, rng, plainPack, pack, input, reference, lead, mask, ShapeName(shape))) return;
      }
    }
  }
  for (std::int32_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 35, 63, 64, 65, 67, 95, 96, 97, 99, 127, 128, 129,
                         161}) {
    for (std::int32_t at = 0; at < n; ++at) {
      for (int form = 0; form < 3; ++form) {
        const std::uint32_t mask = exact ? 0u : 0x010101u;
        Words input;
        Words reference;
        MakePixels(rng, Shape::kUnchanged, n, mask, exact, input, reference);
        const auto flip = [&](std::int32_t i) { reference[std::size_t(i)] ^= 0x00800000u; };
        if (form == 2) {
          for (std::int32_t i = 0; i < n; ++i) {
            if (i != at) flip(i);
          }
        } else {
          flip(at);
          if (form == 1 && at + 1 < n) flip(at + 1);
        }
        static const char* const kForms[] = {"one change", "a changed pair", "one unchanged pixel"};
        if (!ComparePack(report, rng, plainPack, pack, input, reference, 0, mask,
                         std::string(kForms[form]) + " at " + std::to_string(at))) {
          return;
        }
      }
    }
  }
}

void CheckPackMasked(Report& report, std::mt19937& rng, PackDeltaMaskedKernel* plainPack, PackDeltaMaskedKernel* pack) {
  CheckPacker(report, rng, false, plainPack, pack);
}

void CheckPackExact(Report& report, std::mt19937& rng, PackDeltaExactKernel* plainPack, PackDeltaExactKernel* pack) {
  using Masked = std::function<std::int32_t(std::uint8_t*, const void*, std::uint32_t*, std::int32_t, std::int32_t,
                                            std::uint32_t)>;
  const Masked plainAdapter = [plainPack](std::uint8_t* s, const void* p, std::uint32_t* r, std::int32_t n,
                                          std::int32_t o, std::uint32_t) { return plainPack(s, p, r, n, o); };
  const Masked adapter = [pack](std::uint8_t* s, const void* p, std::uint32_t* r, std::int32_t n, std::int32_t o,
                                std::uint32_t) { return pack(s, p, r, n, o); };
  CheckPacker(report, rng, true, plainAdapter, adapter);
}

// Unpacks a half of n pixels with `unpack` as its callers do: in one call, or
// for n even in runs of `run` pixels (even, dividing n: the rows of a frame
// decoded through a stride), each run starting where the one before stopped.
// Returns the stream bytes taken.
std::int32_t UnpackInRuns(UnpackDeltaKernel* unpack, std::uint8_t* output, const std::uint8_t* stream,
                          std::uint32_t* reference, std::int32_t n, std::int32_t pixelByteOffset, std::int32_t run) {
  std::int32_t taken = 0;
  for (std::int32_t start = 0; start < n; start += run) {
    taken += unpack(output + pixelByteOffset + 4 * start, stream + taken, reference + start, run, 0);
  }
  return taken;
}

// An even run length dividing an even n, or n itself.
std::int32_t RunPixels(std::mt19937& rng, std::int32_t n) {
  if (n % 2 != 0 || rng() % 2 == 0) return n;
  std::vector<std::int32_t> runs;
  for (std::int32_t run = 2; run < n; run += 2) {
    if (n % run == 0) runs.push_back(run);
  }
  return runs.empty() ? n : runs[rng() % runs.size()];
}

// The unpacker on packed streams (scratch bytes after them) and on byte
// soups of every density, which it must read within the stream's room; the
// checked version also in runs, as frames decoded through a stride are. The
// bytes it reports taking must be the plain version's.
void CheckUnpack(Report& report, std::mt19937& rng, UnpackDeltaKernel* plainUnpack, UnpackDeltaKernel* unpack) {
  for (std::int32_t n : PixelCounts()) {
    for (int variant = 0; variant < 9; ++variant) {
      const auto room = static_cast<std::size_t>(DeltaStreamRoom(n));
      Bytes stream;
      Words reference;
      if (variant == 8) {
        // Unchanged leaders with literal followers, the last entry maybe a
        // zero byte read as a word: the farthest an unpacker reaches.
        stream = RandomBytes(rng, room);
        std::size_t at = 0;
        std::int32_t i = 0;
        if (n % 2 == 1) {
          at = 3;
          i = 1;
        }
        for (; i < n && at < room; i += 2) {
          stream[at++] = 0;
          if (i + 2 == n && rng() % 2 == 0 && at < room) stream[at++] = 0;
          else at += 3;
        }
        reference.resize(static_cast<std::size_t>(n));
        for (std::uint32_t& word : reference) word = static_cast<std::uint32_t>(rng());
      } else if (variant < 4) {
        Words input;
        MakePixels(rng, kShapes[rng() % 6], n, 0x010101u, false, input, reference);
        Words packedReference = reference;
        stream = RandomBytes(rng, room, 50);
        plain::PackDeltaMasked(stream.data(), input.data(), packedReference.data(), n, 0, 0x010101u);
      } else {
        static constexpr unsigned kZeroPercent[] = {10, 50, 90, 99};
        stream = RandomBytes(rng, room, kZeroPercent[variant - 4]);
        reference.resize(static_cast<std::size_t>(n));
        for (std::uint32_t& word : reference) word = static_cast<std::uint32_t>(rng());
      }
      const std::int32_t lead = static_cast<std::int32_t>(rng() % 3);
      const Bytes output = RandomBytes(rng, static_cast<std::size_t>(lead + n) * 4);
      const std::int32_t runPixels = RunPixels(rng, n);
      Bytes outputs[2];
      Bytes references[2];
      std::int32_t taken[2];
      for (int run = 0; run < 2; ++run) {
        Guarded streamBuffer(room, rng() % 4);
        Guarded outputBuffer(output.size());
        Guarded referenceBuffer(static_cast<std::size_t>(n) * 4);
        streamBuffer.Fill(stream.data());
        outputBuffer.Fill(output.data());
        referenceBuffer.Fill(AsBytes(reference).data());
        taken[run] = UnpackInRuns(run == 0 ? plainUnpack : unpack, outputBuffer.data(), streamBuffer.data(),
                                  referenceBuffer.words(), n, lead * 4, run == 0 ? n : runPixels);
        const std::string what = std::string(run == 0 ? "plain" : "checked") + ", n=" + std::to_string(n) +
                                 ", runs of " + std::to_string(run == 0 ? n : runPixels) + ", stream variant " +
                                 std::to_string(variant);
        if (!report.GuardsIntact(streamBuffer, what + ", stream") ||
            !report.GuardsIntact(outputBuffer, what + ", output") ||
            !report.GuardsIntact(referenceBuffer, what + ", reference") ||
            !report.Same(stream, streamBuffer.Contents(), what + ": the stream changed")) {
          return;
        }
        outputs[run] = outputBuffer.Contents();
        references[run] = referenceBuffer.Contents();
      }
      report.Case();
      const std::string what = "n=" + std::to_string(n) + ", runs of " + std::to_string(runPixels) +
                               ", stream variant " + std::to_string(variant);
      if (!report.SameNumber(taken[0], taken[1], what + ": stream bytes taken") ||
          !report.Same(outputs[0], outputs[1], what + ": output, " + FirstDifference(outputs[0], outputs[1])) ||
          !report.Same(references[0], references[1],
                       what + ": reference, " + FirstDifference(references[0], references[1]))) {
        return;
      }
    }
  }
}

// The three pixel passes, each on halves of every count and shape.
void CheckPixelPasses(Report& report, std::mt19937& rng, const char* kernel, const KernelTable& plainTable,
                      const KernelTable& table) {
  const std::string name = kernel;
  for (std::int32_t n : PixelCounts()) {
    for (Shape shape : kShapes) {
      const std::uint32_t mask = rng() % 4 == 0 ? static_cast<std::uint32_t>(rng()) : (rng() % 3 == 0 ? 0u : kMasks[rng() % 4]);
      Words input;
      Words reference;
      MakePixels(rng, shape, n, mask | 1u, false, input, reference);
      const std::size_t bytes = static_cast<std::size_t>(n) * 4;
      const std::size_t misalign = 4 * (rng() % 4);
      std::int32_t counts[2] = {0, 0};
      Bytes results[2];
      for (int run = 0; run < 2; ++run) {
        const KernelTable& use = run == 0 ? plainTable : table;
        Guarded a(bytes, misalign);
        Guarded b(bytes);
        a.Fill(AsBytes(input).data());
        b.Fill(AsBytes(reference).data());
        if (name == "convertToGrey") {
          use.convertToGrey(a.words(), n);
          results[run] = a.Contents();
        } else if (name == "countChanged") {
          counts[run] = use.countChanged(a.words(), b.words(), n, mask);
          results[run] = a.Contents();
          const Bytes unchangedReference = b.Contents();
          if (!report.Same(AsBytes(reference), unchangedReference, name + ": the reference changed")) return;
        } else {
          use.storeMaskedReference(b.words(), a.words(), n, mask);
          results[run] = b.Contents();
        }
        const std::string what = std::string(run == 0 ? "plain" : "checked") + ", n=" + std::to_string(n);
        if (!report.GuardsIntact(a, what) || !report.GuardsIntact(b, what)) return;
      }
      report.Case();
      const std::string what = "n=" + std::to_string(n) + ", " + ShapeName(shape) + ", mask " + std::to_string(mask);
      if (!report.SameNumber(counts[0], counts[1], what + ": count") ||
          !report.Same(results[0], results[1], what + ": " + FirstDifference(results[0], results[1]))) {
        return;
      }
    }
  }
}

// Runs of a byte: every run length in short buffers, stopping at the end or
// at the first other byte, from several starting points.
void CheckRunLength(Report& report, std::mt19937& rng, RunLengthKernel* plainScan, RunLengthKernel* scan) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 150; ++size) sizes.push_back(size);
  for (std::size_t size : {255u, 256u, 257u, 1000u, 4096u, 70001u}) sizes.push_back(size);
  for (std::size_t size : sizes) {
    const std::size_t step = size > 300 ? size / 37 + 1 : 1;
    for (std::size_t run = 0; run <= size; run += step) {
      const auto value = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
      Bytes bytes(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = i < run ? value : static_cast<std::uint8_t>(rng() % 2 ? value : value ^ 1);
      if (run < size) bytes[run] = static_cast<std::uint8_t>(value + 1 + rng() % 255);
      Guarded buffer(size, rng() % 16);
      buffer.Fill(bytes.data());
      const std::size_t start = size == 0 ? 0 : (rng() % 4 == 0 ? static_cast<std::size_t>(rng() % (run + 1)) : 0);
      const std::uint8_t* p = buffer.data() + start;
      const std::uint8_t* end = buffer.data() + size;
      const std::size_t expected = plainScan(p, end, value);
      const std::size_t actual = scan(p, end, value);
      report.Case();
      const std::string what = "size " + std::to_string(size) + ", run " + std::to_string(run) + ", from " +
                               std::to_string(start);
      if (!report.GuardsIntact(buffer, what) ||
          !report.SameNumber(expected, actual, what)) {
        return;
      }
    }
  }
}

// Matches at every short distance (overlapping ones included) and a few long
// ones, ending at a differing byte or at the end.
void CheckMatchLength(Report& report, std::mt19937& rng, MatchLengthKernel* plainScan, MatchLengthKernel* scan) {
  std::vector<std::size_t> distances;
  for (std::size_t d = 1; d <= 40; ++d) distances.push_back(d);
  for (std::size_t d : {63u, 64u, 65u, 300u, 8191u, 8192u}) distances.push_back(d);
  for (std::size_t distance : distances) {
    for (int variant = 0; variant < 24; ++variant) {
      const std::size_t tail = variant < 12 ? static_cast<std::size_t>(variant) : 1 + rng() % 300;
      const std::size_t size = distance + tail;
      Bytes bytes = RandomBytes(rng, size, 30);
      const std::size_t equal = tail == 0 ? 0 : static_cast<std::size_t>(rng() % (tail + 1));
      for (std::size_t i = 0; i < equal; ++i) bytes[distance + i] = bytes[i];
      if (equal < tail) bytes[distance + equal] = static_cast<std::uint8_t>(bytes[equal] ^ (1 + rng() % 255));
      Guarded buffer(size, rng() % 16);
      buffer.Fill(bytes.data());
      const std::uint8_t* a = buffer.data();
      const std::uint8_t* b = buffer.data() + distance;
      const std::uint8_t* end = buffer.data() + size - (rng() % 5 == 0 && tail > 0 ? rng() % tail : 0);
      const std::size_t expected = plainScan(a, b, end);
      const std::size_t actual = scan(a, b, end);
      report.Case();
      const std::string what = "distance " + std::to_string(distance) + ", " + std::to_string(tail) + " bytes after";
      if (!report.GuardsIntact(buffer, what) ||
          !report.SameNumber(expected, actual, what)) {
        return;
      }
    }
  }
}

// Match copies at every short distance and length, with no spare room and
// with spare room on each side of a chunk; the history before the copy and
// the copy must be as a byte-by-byte forward copy leaves them.
void CheckCopyMatch(Report& report, std::mt19937& rng, CopyMatchKernel* plainCopy, CopyMatchKernel* copy) {
  struct Shape {
    std::size_t distance, length;
  };
  std::vector<Shape> shapes;
  for (std::size_t distance = 1; distance <= 48; ++distance) {
    for (std::size_t length = 1; length <= 80; ++length) shapes.push_back({distance, length});
    for (std::size_t length : {127u, 128u, 129u, 1000u, 4099u}) shapes.push_back({distance, length});
  }
  for (std::size_t distance : {63u, 64u, 65u, 300u, 8191u, 65536u + 8192u}) {
    for (std::size_t length : {3u, 15u, 16u, 17u, 200u, 5000u}) shapes.push_back({distance, length});
  }
  for (const Shape& shape : shapes) {
    for (std::size_t spare : {0u, 1u, 15u, 16u, 17u, 32u}) {
      const std::size_t history = shape.distance + rng() % 8;
      const std::size_t room = shape.length + spare;
      const Bytes bytes = RandomBytes(rng, history + room, 20);
      Bytes results[2];
      for (int run = 0; run < 2; ++run) {
        Guarded buffer(history + room);
        buffer.Fill(bytes.data());
        (run == 0 ? plainCopy : copy)(buffer.data() + history, shape.distance, shape.length, room);
        const std::string what = std::string(run == 0 ? "plain" : "checked") + ", distance " +
                                 std::to_string(shape.distance) + ", length " + std::to_string(shape.length) +
                                 ", room " + std::to_string(room);
        if (!report.GuardsIntact(buffer, what)) return;
        results[run] = buffer.Contents();
        results[run].resize(history + shape.length);  // bytes past the match may be overwritten
      }
      report.Case();
      const std::string what = "distance " + std::to_string(shape.distance) + ", length " +
                               std::to_string(shape.length) + ", room " + std::to_string(room);
      if (!report.Same(results[0], results[1], what + ": " + FirstDifference(results[0], results[1]))) return;
    }
  }
}

// ------------------------------------------------------------ exact halves

// A picture and a reference for it: rows of `width` pixels in which stretches
// are unchanged (equal once the fourth byte is set, which the input varies),
// changed, or a colour from a small palette (so the cache and the merged
// gaps are met).
void MakeExactPixels(std::mt19937& rng, std::size_t count, Words& input, Words& reference) {
  static constexpr std::uint32_t kPalette[] = {0x00000000u, 0x00FFFFFFu, 0x00202020u, 0x00336699u, 0x00FF0000u};
  input.resize(count);
  reference.resize(count);
  const unsigned changeShare = rng() % 4 == 0 ? 100 : rng() % 3 == 0 ? rng() % 3 : rng() % 60;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t run = 1 + rng() % (rng() % 4 == 0 ? 40 : 6);
    const bool changed = rng() % 100 < changeShare;
    const bool palette = rng() % 3 == 0;
    for (std::size_t k = 0; k < run && i < count; ++k, ++i) {
      std::uint32_t pixel = palette ? kPalette[rng() % 5] : static_cast<std::uint32_t>(rng()) & 0x00FFFFFFu;
      pixel |= static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() : 0u) & 0xFF000000u;
      input[i] = pixel;
      reference[i] = changed ? (rng() % 2 ? static_cast<std::uint32_t>(rng()) : (pixel ^ 0x00010000u) | 0xFF000000u)
                             : pixel | 0xFF000000u;
    }
  }
}

void CheckExactEqualRun(Report& report, std::mt19937& rng, ExactEqualRunKernel* plainRun, ExactEqualRunKernel* run) {
  for (std::int32_t n : PixelCounts()) {
    for (int variant = 0; variant < 6; ++variant) {
      Words input(static_cast<std::size_t>(n));
      Words reference(static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<std::uint32_t>(rng()) & (rng() % 2 ? 0xFFFFFFFFu : 0x00FFFFFFu);
        reference[i] = input[i] | 0xFF000000u;
      }
      // The first difference anywhere, in one colour byte or in a stored fourth byte.
      if (n > 0 && variant > 0) {
        const auto at = static_cast<std::size_t>(variant == 1 ? n - 1 : rng() % std::uint32_t(n));
        reference[at] ^= variant == 2 ? 0x01000000u : 0x00000001u << (8 * (rng() % 3));
      }
      const std::size_t misalign = 4 * (rng() % 4);
      Guarded a(input.size() * 4, misalign);
      Guarded b(reference.size() * 4);
      a.Fill(AsBytes(input).data());
      b.Fill(AsBytes(reference).data());
      const std::int32_t count = n == 0 ? 0 : static_cast<std::int32_t>(rng() % 4 == 0 ? rng() % std::uint32_t(n + 1) : n);
      const std::int32_t expected = plainRun(a.words(), b.words(), count);
      const std::int32_t actual = run(a.words(), b.words(), count);
      report.Case();
      const std::string what = "n=" + std::to_string(n) + ", count " + std::to_string(count) + ", variant " +
                               std::to_string(variant);
      if (!report.GuardsIntact(a, what) || !report.GuardsIntact(b, what) ||
          !report.SameNumber(expected, actual, what)) {
        return;
      }
    }
  }
}

// A half for the scan: its geometry, rows laid out through a step (the
// codec's order, top-down or padded), moved rows with their prediction.
struct ScanCase {
  std::int32_t width, rows;
  std::ptrdiff_t step;  // words between input rows
  Words input;          // the rows, laid out through `step`
  Words reference, prediction;
  std::vector<std::uint8_t> moved;
  std::vector<std::uint8_t> changedStrips;  // empty, or the strips hint for the input against the reference
  bool plainColours;

  const std::uint32_t* First(const std::uint32_t* base) const {
    return step > 0 ? base : base + std::ptrdiff_t(rows - 1) * -step;
  }
};

ScanCase MakeScanCase(std::mt19937& rng, std::int32_t width, std::int32_t rows) {
  ScanCase c{width, rows, width, {}, {}, {}, {}, {}, rng() % 4 == 0};
  const int layout = static_cast<int>(rng() % 3);
  c.step = layout == 0 ? width : layout == 1 ? -std::ptrdiff_t{width} : width + 1 + std::ptrdiff_t(rng() % 5);
  Words picture;
  MakeExactPixels(rng, std::size_t(width) * std::size_t(rows), picture, c.reference);
  const std::ptrdiff_t span = c.step > 0 ? c.step : -c.step;
  c.input.assign(std::size_t(span) * std::size_t(rows), 0x12345678u);
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::ptrdiff_t row = c.step > 0 ? y * span : (rows - 1 - y) * span;
    std::copy_n(picture.begin() + std::ptrdiff_t(y) * width, width, c.input.begin() + row);
  }
  c.prediction = c.reference;
  if (rng() % 2 == 0) {
    c.moved.assign(std::size_t(rows), 0);
    for (std::int32_t y = 0; y < rows; ++y) {
      if (rng() % 3 != 0) continue;
      c.moved[std::size_t(y)] = 1;
      for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
        // A moved row predicts most of its pixels right, and says nothing of the reference.
        c.prediction[at] = rng() % 4 ? picture[at] | 0xFF000000u : static_cast<std::uint32_t>(rng());
        c.reference[at] = static_cast<std::uint32_t>(rng());
      }
    }
  }
  if (rng() % 2 == 0) {
    const std::int32_t strips = (width + kExactStrip - 1) / kExactStrip;
    c.changedStrips.assign(std::size_t(strips) * std::size_t(rows), 0);
    for (std::int32_t y = 0; y < rows; ++y) {
      for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
        if ((picture[at] | 0xFF000000u) != c.reference[at]) c.changedStrips[std::size_t(y * strips + x / kExactStrip)] = 1;
      }
    }
  }
  return c;
}

struct ScanOutput {
  ExactScanEnd end;
  Bytes runs, codes, colours, reference;
};

bool RunScan(Report& report, ScanExactKernel* scan, const ScanCase& c, const std::string& what, ScanOutput& out) {
  const std::size_t pixels = std::size_t(c.width) * std::size_t(c.rows);
  Guarded input(c.input.size() * 4, 4 * (pixels % 3));
  Guarded reference(pixels * 4);
  Guarded prediction(pixels * 4);
  Guarded runs((pixels + 1) * 2 * kMaxVarintBytes);
  Guarded codes(pixels);
  Guarded colours(pixels * 3);
  input.Fill(AsBytes(c.input).data());
  reference.Fill(AsBytes(c.reference).data());
  prediction.Fill(AsBytes(c.prediction).data());
  const ExactScanJob job{c.First(input.words()), c.step, reference.words(), prediction.words(),
                         c.moved.empty() ? nullptr : c.moved.data(),
                         c.changedStrips.empty() ? nullptr : c.changedStrips.data(), c.width, c.rows, c.plainColours,
                         runs.data(), codes.data(), colours.data()};
  out.end = scan(job);
  for (Guarded* buffer : {&input, &reference, &prediction, &runs, &codes, &colours}) {
    if (!report.GuardsIntact(*buffer, what)) return false;
  }
  if (!report.Same(AsBytes(c.input), input.Contents(), what + ": the input changed")) return false;
  out.runs = Bytes(runs.data(), out.end.runs);
  out.codes = Bytes(codes.data(), out.end.codes);
  out.colours = Bytes(colours.data(), out.end.colours);
  out.reference = reference.Contents();
  return true;
}

std::vector<std::pair<std::int32_t, std::int32_t>> ExactShapes(std::mt19937& rng) {
  std::vector<std::pair<std::int32_t, std::int32_t>> shapes;
  for (std::int32_t width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 70}) {
    for (std::int32_t rows : {1, 2, 5}) shapes.push_back({width, rows});
  }
  for (int k = 0; k < 12; ++k) {
    shapes.push_back({1 + static_cast<std::int32_t>(rng() % 700), 1 + static_cast<std::int32_t>(rng() % 12)});
  }
  return shapes;
}

// Runs, codes, colours, literal count and reference against plain, on halves
// of every layout, with and without moved rows.
void CheckScanExact(Report& report, std::mt19937& rng, ScanExactKernel* plainScan, ScanExactKernel* scan) {
  for (const auto& [width, rows] : ExactShapes(rng)) {
    for (int variant = 0; variant < 4; ++variant) {
      const ScanCase c = MakeScanCase(rng, width, rows);
      const std::string what = std::to_string(width) + "x" + std::to_string(rows) + ", step " +
                               std::to_string(c.step) + (c.moved.empty() ? "" : ", moved rows") +
                               (c.changedStrips.empty() ? "" : ", strips hinted") +
                               (c.plainColours ? ", plain colours" : "");
      ScanOutput outputs[2];
      if (!RunScan(report, plainScan, c, "plain, " + what, outputs[0]) ||
          !RunScan(report, scan, c, "checked, " + what, outputs[1])) {
        return;
      }
      report.Case();
      if (!report.SameNumber(outputs[0].end.literals, outputs[1].end.literals, what + ": literals") ||
          !report.Same(outputs[0].runs, outputs[1].runs, what + ": runs, " + FirstDifference(outputs[0].runs, outputs[1].runs)) ||
          !report.Same(outputs[0].codes, outputs[1].codes, what + ": codes, " + FirstDifference(outputs[0].codes, outputs[1].codes)) ||
          !report.Same(outputs[0].colours, outputs[1].colours, what + ": colours") ||
          !report.Same(outputs[0].reference, outputs[1].reference,
                       what + ": reference, " + FirstDifference(outputs[0].reference, outputs[1].reference))) {
        return;
      }
    }
  }
}

// Content the plain scan made, applied by both versions to a picture that
// holds the prediction, laid out through a step; both must rebuild the input
// exactly, in the picture and in the reference.
void CheckApplyExactRuns(Report& report, std::mt19937& rng, ApplyExactRunsKernel* plainApply,
                         ApplyExactRunsKernel* apply) {
  for (const auto& [width, rows] : ExactShapes(rng)) {
    for (int variant = 0; variant < 4; ++variant) {
      ScanCase c = MakeScanCase(rng, width, rows);
      c.moved.clear();  // the decoder applies moves before the runs
      c.changedStrips.clear();
      ScanOutput content;
      if (!RunScan(report, PlainKernels().scanExact, c, "plain scan", content)) return;
      const std::size_t pixels = std::size_t(width) * std::size_t(rows);
      const std::ptrdiff_t span = c.step > 0 ? c.step : -c.step;
      Bytes pictures[2], references[2];
      for (int run = 0; run < 2; ++run) {
        Guarded runs(content.runs.size()), codes(content.codes.size()), colours(content.colours.size());
        runs.Fill(content.runs.data());
        codes.Fill(content.codes.data());
        colours.Fill(content.colours.data());
        // The picture holds the reference; the rows' gaps hold other words.
        Words laidOut(std::size_t(span) * std::size_t(rows), 0x5A5A5A5Au);
        for (std::int32_t y = 0; y < rows; ++y) {
          const std::ptrdiff_t row = c.step > 0 ? y * span : (rows - 1 - y) * span;
          std::copy_n(c.reference.begin() + std::ptrdiff_t(y) * width, width, laidOut.begin() + row);
        }
        Guarded picture(laidOut.size() * 4);
        Guarded reference(pixels * 4);
        picture.Fill(AsBytes(laidOut).data());
        reference.Fill(AsBytes(c.reference).data());
        (run == 0 ? plainApply : apply)(ExactApplyJob{runs.data(), codes.data(), colours.data(), c.plainColours,
                                                      const_cast<std::uint32_t*>(c.First(picture.words())), c.step,
                                                      reference.words(), width, rows});
        const std::string what = std::string(run == 0 ? "plain" : "checked") + ", " + std::to_string(width) + "x" +
                                 std::to_string(rows) + ", step " + std::to_string(c.step);
        for (Guarded* buffer : {&runs, &codes, &colours, &picture, &reference}) {
          if (!report.GuardsIntact(*buffer, what)) return;
        }
        pictures[run] = picture.Contents();
        references[run] = reference.Contents();
        if (run == 0) {
          // The plain version must rebuild the picture the scan read.
          Words expected = c.input;
          for (std::int32_t y = 0; y < rows; ++y) {
            const std::ptrdiff_t row = c.step > 0 ? y * span : (rows - 1 - y) * span;
            for (std::int32_t x = 0; x < width; ++x) expected[std::size_t(row + x)] |= 0xFF000000u;
            for (std::int32_t x = width; x < span; ++x) expected[std::size_t(row + x)] = 0x5A5A5A5Au;
          }
          if (!report.Same(AsBytes(expected), pictures[0], what + ": the input was not rebuilt")) return;
        }
      }
      report.Case();
      const std::string what = std::to_string(width) + "x" + std::to_string(rows) + ", step " + std::to_string(c.step);
      if (!report.Same(pictures[0], pictures[1], what + ": picture, " + FirstDifference(pictures[0], pictures[1])) ||
          !report.Same(references[0], references[1],
                       what + ": reference, " + FirstDifference(references[0], references[1]))) {
        return;
      }
    }
  }
}

void CheckSpanKey(Report& report, std::mt19937& rng, SpanKeyKernel* plainKey, SpanKeyKernel* key) {
  for (int variant = 0; variant < 3000; ++variant) {
    Words pixels;
    Words unused;
    MakeExactPixels(rng, kAnchorSpan, pixels, unused);
    Guarded buffer(pixels.size() * 4, 4 * (rng() % 8));
    buffer.Fill(AsBytes(pixels).data());
    const std::uint32_t expected = plainKey(buffer.words());
    const std::uint32_t actual = key(buffer.words());
    report.Case();
    const std::string what = "span " + std::to_string(variant);
    if (!report.GuardsIntact(buffer, what) || !report.SameNumber(expected, actual, what)) return;
  }
}

// Anchors of rows of every length, from every start, on text-like rows (a
// few colours, where anchors are frequent) and random ones.
void CheckFindAnchors(Report& report, std::mt19937& rng, FindAnchorsKernel* plainFind, FindAnchorsKernel* find) {
  for (std::int32_t length = kAnchorWindow + 1; length <= kAnchorWindow + 80; ++length) {
    for (int variant = 0; variant < 12; ++variant) {
      Words row;
      Words unused;
      MakeExactPixels(rng, std::size_t(length), row, unused);
      if (variant % 2 == 0) {
        for (std::uint32_t& pixel : row) pixel = (rng() % 3 == 0 ? 0x00FFFFFFu : 0x00101010u) | (pixel & 0xFF000000u);
      }
      const std::int32_t start = kAnchorWindow + static_cast<std::int32_t>(rng() % std::uint32_t(length - kAnchorWindow));
      const std::int32_t end = start + static_cast<std::int32_t>(rng() % std::uint32_t(length - start + 1));
      Guarded buffer(row.size() * 4, 4 * (rng() % 8));
      buffer.Fill(AsBytes(row).data());
      std::vector<std::int32_t> found[2];
      std::int32_t counts[2];
      for (int run = 0; run < 2; ++run) {
        Guarded anchors(std::size_t(end - start) * 4);
        counts[run] = (run == 0 ? plainFind : find)(buffer.words(), start, end,
                                                     reinterpret_cast<std::int32_t*>(anchors.data()));
        if (!report.GuardsIntact(anchors, "anchors")) return;
        const Bytes bytes = anchors.Contents();
        found[run].resize(std::size_t(std::clamp(counts[run], 0, end - start)));
        if (!found[run].empty()) std::memcpy(found[run].data(), bytes.data(), found[run].size() * 4);
      }
      report.Case();
      const std::string what = "row of " + std::to_string(length) + ", [" + std::to_string(start) + ", " +
                               std::to_string(end) + ")";
      if (!report.GuardsIntact(buffer, what) || !report.SameNumber(counts[0], counts[1], what + ": count") ||
          !report.Same(found[0], found[1], what + ": positions")) {
        return;
      }
    }
  }
}

// ------------------------------------------------------------ the table

struct Entry {
  const char* name;
  // Runs the entry's cases of `table` against `plainTable`.
  std::function<void(Report&, std::mt19937&, const KernelTable& plainTable, const KernelTable& table)> check;
  // Whether two tables hold the same version of the entry.
  bool (*same)(const KernelTable& a, const KernelTable& b);
};

template <auto Member>
bool SameMember(const KernelTable& a, const KernelTable& b) {
  return a.*Member == b.*Member;
}

// An entry whose check takes the plain and the table's version of `Member`.
template <auto Member, auto Check>
Entry MakeEntry(const char* name) {
  return {name,
          [](Report& report, std::mt19937& rng, const KernelTable& plainTable, const KernelTable& table) {
            Check(report, rng, plainTable.*Member, table.*Member);
          },
          SameMember<Member>};
}

// The three pixel passes share one check, told apart by name.
template <auto Member>
Entry MakePixelPassEntry(const char* name) {
  return {name,
          [name](Report& report, std::mt19937& rng, const KernelTable& plainTable, const KernelTable& table) {
            CheckPixelPasses(report, rng, name, plainTable, table);
          },
          SameMember<Member>};
}

std::vector<Entry> Entries() {
  return {
      MakeEntry<&KernelTable::packMasked, CheckPackMasked>("packMasked"),
      MakeEntry<&KernelTable::packExact, CheckPackExact>("packExact"),
      MakeEntry<&KernelTable::unpack, CheckUnpack>("unpack"),
      MakePixelPassEntry<&KernelTable::convertToGrey>("convertToGrey"),
      MakePixelPassEntry<&KernelTable::countChanged>("countChanged"),
      MakePixelPassEntry<&KernelTable::storeMaskedReference>("storeMaskedReference"),
      MakeEntry<&KernelTable::runLength, CheckRunLength>("runLength"),
      MakeEntry<&KernelTable::matchLength, CheckMatchLength>("matchLength"),
      MakeEntry<&KernelTable::copyMatch, CheckCopyMatch>("copyMatch"),
      MakeEntry<&KernelTable::exactEqualRun, CheckExactEqualRun>("exactEqualRun"),
      MakeEntry<&KernelTable::scanExact, CheckScanExact>("scanExact"),
      MakeEntry<&KernelTable::applyExactRuns, CheckApplyExactRuns>("applyExactRuns"),
      MakeEntry<&KernelTable::spanKey, CheckSpanKey>("spanKey"),
      MakeEntry<&KernelTable::findAnchors, CheckFindAnchors>("findAnchors"),
  };
}

std::string FeatureNames(CpuFeatures features) {
  std::string names;
  if (features & kCpuSse2) names += " sse2";
  if (features & kCpuAvx2) names += " avx2";
  return names.empty() ? " none" : names;
}

// The version of the entry `table` holds, from the lowest set that has it
// (only the match copy has a version between plain and the vector sets).
const char* VersionName(const Entry& entry, const KernelTable& table) {
  if (entry.same(PlainKernels(), table)) return "plain";
  if (entry.same(KernelsFor(0), table)) return "chunked";
  const CpuFeatures sets[] = {kCpuSse2, kCpuSse2 | kCpuAvx2};
  for (CpuFeatures set : sets) {
    const KernelTable candidate = KernelsFor(set);
    if (entry.same(candidate, table)) return candidate.name;
  }
  return "other";
}

// Runs every entry; returns the number that failed.
int CheckTable(const KernelTable& table, std::uint32_t seed) {
  int failures = 0;
  for (const Entry& entry : Entries()) {
    Outcome outcome;
    Report report(outcome);
    std::mt19937 rng(seed);
    entry.check(report, rng, PlainKernels(), table);
    const char* version = VersionName(entry, table);
    std::printf("  %-22s %-8s %s (%lld cases)\n", entry.name, version, outcome.failed ? "FAILED" : "ok",
                outcome.cases);
    if (outcome.failed) {
      std::printf("      %s\n", outcome.firstFailure.c_str());
      ++failures;
    }
  }
  return failures;
}

// ------------------------------------------------------------ planted faults

// The chunked match copy with the overlap error of letting whole chunks run
// at distances of 8 to 15. Each chunk is read whole before it is written, as
// a 16-byte vector move does (an overlapping memcpy may happen to copy
// forward on some C libraries, hiding the error).
void CopyMatchChunkedFromEight(std::uint8_t* dst, std::size_t distance, std::size_t length, std::size_t room) {
  if (distance >= 8 && room - length >= 16) {
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + length;
    do {
      std::uint8_t chunk[16];
      std::memcpy(chunk, src, sizeof chunk);
      std::memcpy(dst, chunk, sizeof chunk);
      dst += 16;
      src += 16;
    } while (dst < end);
    return;
  }
  chunked::CopyMatch(dst, distance, length, room);
}

// A run scanner that stops one byte early at the buffer's end.
std::size_t RunLengthShortAtEnd(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t value) {
  const std::size_t length = Kernels().runLength(p, end, value);
  return length > 0 && p + length == end && length % 16 == 1 ? length - 1 : length;
}

// A masked packer that stores one word past the stream's room.
[[maybe_unused]] std::int32_t PackMaskedPastRoom(std::uint8_t* stream, const void* pixels, std::uint32_t* reference, std::int32_t n,
                                std::int32_t pixelByteOffset, std::uint32_t mask) {
  const std::int32_t length = Kernels().packMasked(stream, pixels, reference, n, pixelByteOffset, mask);
  if (n == 37) std::memset(stream + DeltaStreamRoom(n), 0, 1);
  return length;
}

// An unpacker that reports one stream byte fewer than it took after a run
// of wide blocks.
std::int32_t UnpackReportingOneShort(void* pixels, const std::uint8_t* stream, std::uint32_t* reference,
                                     std::int32_t n, std::int32_t pixelByteOffset) {
  const std::int32_t taken = Kernels().unpack(pixels, stream, reference, n, pixelByteOffset);
  return n >= 64 ? taken - 1 : taken;
}

// An equal run that misses a difference in the last pixel it may look at.
std::int32_t EqualRunBlindToTheLast(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t count) {
  const std::int32_t run = Kernels().exactEqualRun(input, reference, count);
  return run == count - 1 ? count : run;
}

// A scan that forgets to bring the last row's reference up when a move reached it.
ExactScanEnd ScanKeepingTheLastMovedRow(const ExactScanJob& job) {
  std::uint32_t* last = job.reference + std::size_t(job.rows - 1) * std::size_t(job.width);
  const Words kept(last, last + job.width);
  const ExactScanEnd end = Kernels().scanExact(job);
  if (job.movedRows && job.movedRows[job.rows - 1]) std::copy(kept.begin(), kept.end(), last);
  return end;
}

// Runs applied to the picture, but to the reference only in the first row.
void ApplyRunsToTheFirstReferenceRow(const ExactApplyJob& job) {
  const std::size_t width = std::size_t(job.width);
  const Words kept(job.reference + width, job.reference + width * std::size_t(job.rows));
  Kernels().applyExactRuns(job);
  std::copy(kept.begin(), kept.end(), job.reference + width);
}

// A span key that takes the last pixel's fourth byte as it is.
std::uint32_t SpanKeyWithTheLastFourthByte(const std::uint32_t* pixels) {
  std::uint32_t hash = 0;
  for (std::int32_t i = 0; i < kAnchorSpan; ++i) {
    const std::uint32_t pixel = i + 1 < kAnchorSpan ? pixels[i] | kExactAlpha : pixels[i];
    hash += pixel * detail::kSpanWeights.weight[i];
  }
  return detail::SpanKeyOfSum(hash);
}

// An anchor search that stops one place short of its end.
std::int32_t FindAnchorsOneShort(const std::uint32_t* row, std::int32_t start, std::int32_t end, std::int32_t* anchors) {
  return Kernels().findAnchors(row, start, end > start ? end - 1 : end, anchors);
}

int SelfTest(std::uint32_t seed) {
  struct Planted {
    const char* what;
    KernelTable table;
  };
  std::vector<Planted> planted;
  KernelTable table = Kernels();
  table.copyMatch = CopyMatchChunkedFromEight;
  planted.push_back({"match copy in chunks from distance 8", table});
  table = Kernels();
  table.runLength = RunLengthShortAtEnd;
  planted.push_back({"run scanner one short at the end", table});
  table = Kernels();
  table.unpack = UnpackReportingOneShort;
  planted.push_back({"unpacker reporting a byte short", table});
  table = Kernels();
  table.exactEqualRun = EqualRunBlindToTheLast;
  planted.push_back({"exact equal run blind to its last pixel", table});
  table = Kernels();
  table.scanExact = ScanKeepingTheLastMovedRow;
  planted.push_back({"exact scan keeping a moved last row's reference", table});
  table = Kernels();
  table.applyExactRuns = ApplyRunsToTheFirstReferenceRow;
  planted.push_back({"exact runs stored in the first reference row only", table});
  table = Kernels();
  table.spanKey = SpanKeyWithTheLastFourthByte;
  planted.push_back({"span key reading a fourth byte", table});
  table = Kernels();
  table.findAnchors = FindAnchorsOneShort;
  planted.push_back({"anchor search one place short", table});
#ifndef DESKCODEC_ASAN
  // Under AddressSanitizer the poisoned guard reports this one itself.
  table = Kernels();
  table.packMasked = PackMaskedPastRoom;
  planted.push_back({"masked packer writing past its room", table});
#endif
  int missed = 0;
  for (const Planted& fault : planted) {
    std::printf("planted: %s\n", fault.what);
    if (CheckTable(fault.table, seed) == 0) {
      std::printf("NOT CAUGHT: %s\n", fault.what);
      ++missed;
    }
  }
  std::printf(missed == 0 ? "every planted fault was caught\n" : "%d planted faults were not caught\n", missed);
  return missed == 0 ? 0 : 1;
}

// ------------------------------------------------------------ benchmark

// Median nanoseconds of one call of `fn` over a few timed batches.
double Nanoseconds(const std::function<void()>& fn) {
  using Clock = std::chrono::steady_clock;
  int batch = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) fn();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (ns > 2e6 || batch >= (1 << 20)) break;
    batch *= 2;
  }
  std::vector<double> samples;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) fn();
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / batch);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

volatile std::size_t g_sink;

void Bench(const KernelTable& table) {
  constexpr std::int32_t kPixels = 1920 * 540;  // one half of a 1080p frame
  constexpr std::size_t kBytes = std::size_t{kPixels} * 4;
  std::mt19937 rng(7);
  // A desktop-like frame: one pixel in thirty changed, in runs of 1 to 8.
  Words input(kPixels);
  Words reference(kPixels);
  for (std::int32_t i = 0; i < kPixels; ++i) {
    input[std::size_t(i)] = static_cast<std::uint32_t>(rng()) | 0x010101u;
    reference[std::size_t(i)] = input[std::size_t(i)];
  }
  for (std::int32_t i = 0; i < kPixels / 30 / 4; ++i) {
    const std::int32_t at = static_cast<std::int32_t>(rng() % (kPixels - 8));
    for (std::int32_t k = 0, run = 1 + static_cast<std::int32_t>(rng() % 8); k < run; ++k) {
      reference[std::size_t(at + k)] ^= 0x00808080u;
    }
  }
  Bytes stream(static_cast<std::size_t>(DeltaStreamRoom(kPixels)));
  Words work(input.size());
  Bytes bytesA(kBytes, 7);
  Bytes bytesB(kBytes, 7);
  Bytes output(kBytes);
  Bytes copyArea(2 * kBytes);
  // An unchanged exact half: the scan's reference already holds every pixel.
  Words exactInput(input.size());
  Words exactReference(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    exactInput[i] = input[i] & 0x00FFFFFFu;
    exactReference[i] = input[i] | 0xFF000000u;
  }

  const auto memcpyNs = Nanoseconds([&] { std::memcpy(output.data(), bytesA.data(), kBytes); });
  const auto memcmpNs = Nanoseconds([&] { g_sink = static_cast<std::size_t>(std::memcmp(bytesA.data(), bytesB.data(), kBytes)); });
  std::printf("\nspeed on one 1920x540 half (%zu bytes): memcpy %.0f ns, memcmp %.0f ns over the same bytes\n"
              "(vs plain: plain's time over this one's; vs baseline: memcpy's or memcmp's time over this one's)\n",
              kBytes, memcpyNs, memcmpNs);
  std::printf("%-22s %-8s %12s %10s %12s\n", "kernel", "version", "ns/call", "vs plain", "vs baseline");

  struct Timed {
    const char* name;
    bool compares;  // measured against memcmp rather than memcpy
    std::function<void(const KernelTable&)> run;
  };
  const std::vector<Timed> timed = {
      {"packMasked", false,
       [&](const KernelTable& k) {
         work = reference;
         g_sink = static_cast<std::size_t>(k.packMasked(stream.data(), input.data(), work.data(), kPixels, 0, 0x010101u));
       }},
      {"packExact", false,
       [&](const KernelTable& k) {
         work = reference;
         g_sink = static_cast<std::size_t>(k.packExact(stream.data(), input.data(), work.data(), kPixels, 0));
       }},
      {"unpack", false,
       [&](const KernelTable& k) {
         work = reference;
         k.unpack(output.data(), stream.data(), work.data(), kPixels, 0);
       }},
      {"convertToGrey", false,
       [&](const KernelTable& k) {
         work = input;
         k.convertToGrey(work.data(), kPixels);
       }},
      {"countChanged", true,
       [&](const KernelTable& k) {
         g_sink = static_cast<std::size_t>(k.countChanged(input.data(), reference.data(), kPixels, 0x010101u));
       }},
      {"storeMaskedReference", false,
       [&](const KernelTable& k) { k.storeMaskedReference(work.data(), input.data(), kPixels, 0x010101u); }},
      {"runLength", true,
       [&](const KernelTable& k) { g_sink = k.runLength(bytesA.data(), bytesA.data() + kBytes, 7); }},
      {"matchLength", true,
       [&](const KernelTable& k) { g_sink = k.matchLength(bytesA.data(), bytesB.data(), bytesB.data() + kBytes); }},
      {"copyMatch", false,
       [&](const KernelTable& k) { k.copyMatch(copyArea.data() + 4096, 4096, kBytes, kBytes); }},
      {"exactEqualRun", true,
       [&](const KernelTable& k) {
         std::size_t same = 0;
         for (std::int32_t row = 0; row < 540; ++row) {
           same += std::size_t(k.exactEqualRun(exactInput.data() + row * 1920, exactReference.data() + row * 1920, 1920));
         }
         g_sink = same;
       }},
      {"scanExact", true,
       [&](const KernelTable& k) {
         const ExactScanJob job{exactInput.data(), 1920, exactReference.data(), exactReference.data(), nullptr,
                                nullptr, 1920, 540, false, stream.data(), output.data(), copyArea.data()};
         g_sink = static_cast<std::size_t>(k.scanExact(job).literals);
       }},
  };
  // The packers and the unpacker include a reference copy in each call, as
  // the baselines do not.
  for (const Timed& t : timed) {
    const double plainNs = Nanoseconds([&] { t.run(PlainKernels()); });
    const double ns = Nanoseconds([&] { t.run(table); });
    const double baseline = t.compares ? memcmpNs : memcpyNs;
    const char* version = table.name;
    for (const Entry& entry : Entries()) {
      if (std::string(entry.name) == t.name) version = VersionName(entry, table);
    }
    std::printf("%-22s %-8s %12.0f %9.2fx %11.2fx\n", t.name, version, ns, plainNs / ns, baseline / ns);
  }
}

int Usage() {
  std::fprintf(stderr, "usage: kernel_check [--cpu plain|sse2|avx2] [--bench] [--seed N] [--self-test]\n");
  return 2;
}

}  // namespace
}  // namespace deskcodec

int main(int argc, char** argv) {
  using namespace deskcodec;
  CpuFeatures features = CpuFeaturesInUse();
  const char* mask = nullptr;
  bool bench = false;
  bool selfTest = false;
  std::uint32_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cpu" && i + 1 < argc) {
      mask = argv[++i];
      CpuFeatures allowed = 0;
      if (!ParseCpuMask(mask, allowed)) {
        std::fprintf(stderr, "kernel_check: unknown --cpu %s (plain, sse2 or avx2)\n", mask);
        return 2;
      }
      features = ProbeCpu() & allowed;
    } else if (arg == "--bench") {
      bench = true;
    } else if (arg == "--self-test") {
      selfTest = true;
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return Usage();
    }
  }
  if (selfTest) return SelfTest(seed);

  const KernelTable table = KernelsFor(features);
  std::printf("kernel table %s (processor:%s; mask %s; seed %u)\n", table.name, FeatureNames(ProbeCpu()).c_str(),
              mask ? mask : (std::getenv("DESKCODEC_CPU") ? std::getenv("DESKCODEC_CPU") : "none"), seed);
  const int failures = CheckTable(table, seed);
  if (bench) Bench(table);
  if (failures > 0) {
    std::printf("%d kernels FAILED\n", failures);
    return 1;
  }
  std::printf("every kernel agrees with plain\n");
  return 0;
}
