// The kernel table: plain versions first, then the versions for every
// processor, then each vector set the processor runs (and the mask allows),
// each set's files laying their own entries over the table.
#include "dsp/kernels.h"

namespace deskcodec {
namespace {

constexpr InstallKernels* kEveryProcessor[] = {chunked::InstallMatchCopy, chunked::InstallExactScan};
#if DESKCODEC_SSE2
constexpr InstallKernels* kSse2[] = {sse2::InstallDeltaStream, sse2::InstallPixelPasses, sse2::InstallFastlz2Scan,
                                     sse2::InstallExactScan};
#endif
#if DESKCODEC_X86
constexpr InstallKernels* kAvx2[] = {avx2::InstallDeltaStream, avx2::InstallPixelPasses, avx2::InstallExactScan};
#endif

template <std::size_t n>
void InstallAll(KernelTable& table, const char* name, InstallKernels* const (&installers)[n]) {
  if (name) table.name = name;
  for (InstallKernels* install : installers) install(table);
}

}  // namespace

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
                                 plain::CopyMatch,
                                 plain::ExactEqualRun,
                                 plain::ScanExact,
                                 plain::ApplyExactRuns,
                                 plain::SpanKey,
                                 plain::FindAnchors};
  return table;
}

KernelTable KernelsFor(CpuFeatures features) {
  KernelTable table = PlainKernels();
  InstallAll(table, nullptr, kEveryProcessor);
#if DESKCODEC_SSE2
  if (features & kCpuSse2) InstallAll(table, "sse2", kSse2);
#endif
#if DESKCODEC_X86
  if ((features & kCpuSse2) && (features & kCpuAvx2)) InstallAll(table, "avx2", kAvx2);
#endif
#if !DESKCODEC_SSE2
  (void)features;
#endif
  return table;
}

const KernelTable& Kernels() {
  // A local static is initialised once even when several threads make the first call together.
  static const KernelTable table = KernelsFor(CpuFeaturesInUse());
  return table;
}

std::vector<KernelTable> AvailableKernelTables() {
  const CpuFeatures inUse = CpuFeaturesInUse();
  std::vector<KernelTable> tables{KernelsFor(0)};
  if (inUse & kCpuSse2) tables.push_back(KernelsFor(kCpuSse2));
  // The widest set goes last, with the same condition as in KernelsFor, which makes the last table
  // match Kernels().
  if ((inUse & kCpuSse2) && (inUse & kCpuAvx2)) tables.push_back(KernelsFor(kCpuSse2 | kCpuAvx2));
  return tables;
}

}  // namespace deskcodec
