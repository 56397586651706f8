// The codec's kernels: one function type per kernel, the versions of each
// (plain, which reads like FORMAT.md, and the vector twins), and the one
// table the codec calls them through.
//
// The table is filled once, on first use, from one processor probe
// (cpu_features.h) narrowed by DESKCODEC_CPU; it never changes afterwards, so
// concurrent callers share nothing mutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/cpu_features.h"

namespace deskcodec {

// ---- Delta stream (the format is described in format/delta_stream.h).
// Packs n pixels starting `pixelByteOffset` bytes into `pixels`, each ORed
// with `mask` (whose low byte must be odd); returns the stream length.
using PackDeltaMaskedKernel = std::int32_t(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                                           std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask);
// Packs n pixels with exact colours, a blue byte of 0 sent as 1.
using PackDeltaExactKernel = std::int32_t(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                                          std::int32_t n, std::int32_t pixelByteOffset);
// Rebuilds n pixels into `pixels` + `pixelByteOffset` from a stream; returns
// the bytes their entries took. A half of an even count can also be rebuilt
// in pieces of even counts (its rows, for an even width), each call starting
// where the one before stopped: no pair straddles their ends, and as entries
// take at most 2 bytes a pixel, each piece's room lies within the half's.
using UnpackDeltaKernel = std::int32_t(void* pixels, const std::uint8_t* stream, std::uint32_t* reference,
                                       std::int32_t n, std::int32_t pixelByteOffset);

// ---- The encoder's passes over a half.
// In place: grey = (B + 2G + R) >> 2 in B, G and R; the fourth byte is kept.
using ConvertToGreyKernel = void(std::uint32_t* pixels, std::int32_t n);
// Pixels for which normalise(input | mask) differs from normalise(reference),
// as whole 32-bit words.
using CountChangedPixelsKernel = std::int32_t(const std::uint32_t* input, const std::uint32_t* reference,
                                              std::int32_t n, std::uint32_t mask);
// reference[i] = normalise(input[i]) | mask.
using StoreMaskedReferenceKernel = void(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                                        std::uint32_t mask);

// ---- FastLZ level 2.
// Bytes from p, stopping at end, that equal `value`.
using RunLengthKernel = std::size_t(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t value);
// Equal bytes at a and b (a before b), stopping when b reaches end.
using MatchLengthKernel = std::size_t(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* end);
// Copies `length` (>= 1) bytes from `distance` (>= 1) bytes back with the
// result of a byte-by-byte forward copy. `room` (>= length) bytes from dst are
// writable; the bytes of [dst + length, dst + room) may be overwritten.
using CopyMatchKernel = void(std::uint8_t* dst, std::size_t distance, std::size_t length, std::size_t room);

// ---- Exact (lossless) halves: dsp/exact_rules.h has the rules,
// format/exact_payload.h the payload they build.
// The number of leading pixels of `input` whose ExactPixel value equals
// `reference`, looking at no more than `count`.
using ExactEqualRunKernel = std::int32_t(const std::uint32_t* input, const std::uint32_t* reference,
                                         std::int32_t count);

// The encoder's one pass over a half: the runs, codes and colours of every
// pixel whose ExactPixel value differs from the prediction (the reference,
// or in moved rows the prediction rows), and the reference brought up to the
// input. An unchanged stretch of at most three pixels inside a literal run
// is coded as "same as the prediction" instead of ending the run. The runs
// end with the last literal run and its following skip, or with the one
// skip of a half with no literal.
struct ExactScanJob {
  const std::uint32_t* input;       // the half's first row of the new picture
  std::ptrdiff_t inputStep;         // words from one input row to the next
  std::uint32_t* reference;         // width x rows words, packed
  const std::uint32_t* prediction;  // packed like the reference; read in moved rows only
  const std::uint8_t* movedRows;    // one byte a row, non-zero where a move reaches; null for none
  // Null, or one byte per strip of kExactStrip pixels of each row (rows x
  // strips): 0 where that strip of the input equals the reference. Only a
  // hint to skip comparing: the result is the same without it.
  const std::uint8_t* changedStrips;
  std::int32_t width;
  std::int32_t rows;
  bool plainColours;  // colours against 0 instead of the neighbours' prediction
  std::uint8_t* runs;
  std::uint8_t* codes;
  std::uint8_t* colours;
};
constexpr std::int32_t kExactStrip = 32;
struct ExactScanEnd {
  std::uint8_t* runs;  // one past what the scan wrote
  std::uint8_t* codes;
  std::uint8_t* colours;
  std::int64_t literals;
};
using ScanExactKernel = ExactScanEnd(const ExactScanJob& job);

// The decoder's runs, applied: each literal pixel of `picture` (which holds
// the prediction) becomes its decoded colour there and in `reference`. The
// runs, codes and colours have been checked to fit the half exactly.
struct ExactApplyJob {
  const std::uint8_t* runs;
  const std::uint8_t* codes;
  const std::uint8_t* colours;
  bool plainColours;
  std::uint32_t* picture;      // the half's first row
  std::ptrdiff_t pictureStep;  // words from one picture row to the next
  std::uint32_t* reference;    // width x rows words, packed
  std::int32_t width;
  std::int32_t rows;
};
using ApplyExactRunsKernel = void(const ExactApplyJob& job);

// ---- The motion search's hashes (dsp/motion_hash_rules.h).
// The key of the kAnchorSpan pixels from `pixels`.
using SpanKeyKernel = std::uint32_t(const std::uint32_t* pixels);
// Writes to `anchors`, in order, every x in [start, end) (start at least
// kAnchorWindow) that is an anchor of `row`; returns how many.
using FindAnchorsKernel = std::int32_t(const std::uint32_t* row, std::int32_t start, std::int32_t end,
                                       std::int32_t* anchors);

#define DESKCODEC_DECLARE_KERNELS              \
  PackDeltaMaskedKernel PackDeltaMasked;       \
  PackDeltaExactKernel PackDeltaExact;         \
  UnpackDeltaKernel UnpackDelta;               \
  ConvertToGreyKernel ConvertToGrey;           \
  CountChangedPixelsKernel CountChangedPixels; \
  StoreMaskedReferenceKernel StoreMaskedReference;

// The plain versions, which every other version must agree with.
namespace plain {
DESKCODEC_DECLARE_KERNELS
RunLengthKernel RunLength;
MatchLengthKernel MatchLength;
CopyMatchKernel CopyMatch;
ExactEqualRunKernel ExactEqualRun;
ScanExactKernel ScanExact;
ApplyExactRunsKernel ApplyExactRuns;
SpanKeyKernel SpanKey;
FindAnchorsKernel FindAnchors;
}  // namespace plain

// Versions for every processor: the match copy in 16-byte chunks, the exact
// comparisons eight pixels at a time in 64-bit words, and the runs applied a
// row at a time.
namespace chunked {
CopyMatchKernel CopyMatch;
ExactEqualRunKernel ExactEqualRun;
ScanExactKernel ScanExact;
ApplyExactRunsKernel ApplyExactRuns;
}  // namespace chunked

#if DESKCODEC_SSE2
namespace sse2 {
DESKCODEC_DECLARE_KERNELS
RunLengthKernel RunLength;
MatchLengthKernel MatchLength;
ExactEqualRunKernel ExactEqualRun;
ScanExactKernel ScanExact;
}  // namespace sse2
#endif

#if DESKCODEC_X86
namespace avx2 {
DESKCODEC_DECLARE_KERNELS
ExactEqualRunKernel ExactEqualRun;
ScanExactKernel ScanExact;
SpanKeyKernel SpanKey;
FindAnchorsKernel FindAnchors;
}  // namespace avx2
#endif

#undef DESKCODEC_DECLARE_KERNELS

struct KernelTable {
  const char* name;  // the widest instruction set in it: "plain", "sse2" or "avx2"
  PackDeltaMaskedKernel* packMasked;
  PackDeltaExactKernel* packExact;
  UnpackDeltaKernel* unpack;
  ConvertToGreyKernel* convertToGrey;
  CountChangedPixelsKernel* countChanged;
  StoreMaskedReferenceKernel* storeMaskedReference;
  RunLengthKernel* runLength;
  MatchLengthKernel* matchLength;
  CopyMatchKernel* copyMatch;
  ExactEqualRunKernel* exactEqualRun;
  ScanExactKernel* scanExact;
  ApplyExactRunsKernel* applyExactRuns;
  SpanKeyKernel* spanKey;
  FindAnchorsKernel* findAnchors;
};

// Each set's files lay their versions over a table (kernel_table.cpp runs
// them in order: every processor's, then SSE2's, then AVX2's).
using InstallKernels = void(KernelTable& table);
namespace chunked {
InstallKernels InstallMatchCopy, InstallExactScan;
}  // namespace chunked
#if DESKCODEC_SSE2
namespace sse2 {
InstallKernels InstallDeltaStream, InstallPixelPasses, InstallFastlz2Scan, InstallExactScan;
}  // namespace sse2
#endif
#if DESKCODEC_X86
namespace avx2 {
InstallKernels InstallDeltaStream, InstallPixelPasses, InstallExactScan;
}  // namespace avx2
#endif

// The table the codec uses.
const KernelTable& Kernels();

// The table for a processor with `features` (no more than it has: a table
// with a set the processor lacks would crash it).
KernelTable KernelsFor(CpuFeatures features);

// Every plain version, the chunked match copy's plain twin included.
const KernelTable& PlainKernels();

// The tables of every set Kernels() may use, the vector-free one first and
// Kernels() last.
std::vector<KernelTable> AvailableKernelTables();

}  // namespace deskcodec
