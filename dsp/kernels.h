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

#define DESKCODEC_DECLARE_KERNELS                \
  PackDeltaMaskedKernel PackDeltaMasked;         \
  PackDeltaExactKernel PackDeltaExact;           \
  UnpackDeltaKernel UnpackDelta;                 \
  ConvertToGreyKernel ConvertToGrey;             \
  CountChangedPixelsKernel CountChangedPixels;   \
  StoreMaskedReferenceKernel StoreMaskedReference;

// The plain versions, which every other version must agree with.
namespace plain {
DESKCODEC_DECLARE_KERNELS
RunLengthKernel RunLength;
MatchLengthKernel MatchLength;
CopyMatchKernel CopyMatch;
}  // namespace plain

// The match copy in 16-byte chunks, for every processor.
namespace chunked {
CopyMatchKernel CopyMatch;
}  // namespace chunked

#if DESKCODEC_SSE2
namespace sse2 {
DESKCODEC_DECLARE_KERNELS
RunLengthKernel RunLength;
MatchLengthKernel MatchLength;
}  // namespace sse2
#endif

#if DESKCODEC_X86
namespace avx2 {
DESKCODEC_DECLARE_KERNELS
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
};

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
