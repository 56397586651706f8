// The kernel table: plain versions first, each vector set the processor runs
// (and the mask allows) laid over them, filled once.
#include "dsp/kernels.h"

namespace deskcodec {

const KernelTable& PlainKernels() {
  static const KernelTable table{"plain",
                                 plain::PackDeltaMasked,
                                 plain::PackDeltaExact,
                                 plain::UnpackDelta,
                                 plain::ConvertToGrey,
                                 plain::CountChangedPixels,
                                 plain::StoreMaskedReference,
                                 plain::RunLength,
                                 plain::MatchLength,
                                 plain::CopyMatch};
  return table;
}

KernelTable KernelsFor(CpuFeatures features) {
  KernelTable table = PlainKernels();
  table.copyMatch = chunked::CopyMatch;
#if DESKCODEC_SSE2
  if (features & kCpuSse2) {
    table.name = "sse2";
    table.packMasked = sse2::PackDeltaMasked;
    table.packExact = sse2::PackDeltaExact;
    table.unpack = sse2::UnpackDelta;
    table.convertToGrey = sse2::ConvertToGrey;
    table.countChanged = sse2::CountChangedPixels;
    table.storeMaskedReference = sse2::StoreMaskedReference;
    table.runLength = sse2::RunLength;
    table.matchLength = sse2::MatchLength;
  }
#endif
#if DESKCODEC_X86
  if ((features & kCpuSse2) && (features & kCpuAvx2)) {
    table.name = "avx2";
    table.packMasked = avx2::PackDeltaMasked;
    table.packExact = avx2::PackDeltaExact;
    table.unpack = avx2::UnpackDelta;
    table.convertToGrey = avx2::ConvertToGrey;
    table.countChanged = avx2::CountChangedPixels;
    table.storeMaskedReference = avx2::StoreMaskedReference;
  }
#endif
#if !DESKCODEC_SSE2
  (void)features;
#endif
  return table;
}

const KernelTable& Kernels() {
  static const KernelTable table = KernelsFor(CpuFeaturesInUse());
  return table;
}

std::vector<KernelTable> AvailableKernelTables() {
  const CpuFeatures inUse = CpuFeaturesInUse();
  std::vector<KernelTable> tables{KernelsFor(0)};
  if (inUse & kCpuSse2) tables.push_back(KernelsFor(kCpuSse2));
  if ((inUse & kCpuSse2) && (inUse & kCpuAvx2)) tables.push_back(KernelsFor(kCpuSse2 | kCpuAvx2));
  return tables;
}

}  // namespace deskcodec
