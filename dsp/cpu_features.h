// The vector instruction sets the kernels use, the one probe of the
// processor, and the mask that hides sets from the kernel table.
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define DESKCODEC_X86 1
#else
#define DESKCODEC_X86 0
#endif
// The SSE2 kernels also build for WebAssembly with SIMD128, through the
// compiler's SSE2 headers; a runtime without SIMD refuses the whole module.
#if DESKCODEC_X86 || defined(__wasm_simd128__)
#define DESKCODEC_SSE2 1
#else
#define DESKCODEC_SSE2 0
#endif

namespace deskcodec {

using CpuFeatures = unsigned;
constexpr CpuFeatures kCpuSse2 = 1u << 0;
constexpr CpuFeatures kCpuAvx2 = 1u << 1;  // AVX2 with BMI1, BMI2 and POPCNT, as the AVX2 files are built

// The sets this processor runs.
CpuFeatures ProbeCpu();

// The sets a mask name allows: "plain" none, "sse2" SSE2, "avx2" both. False
// for any other name.
bool ParseCpuMask(const char* name, CpuFeatures& allowed);

// The sets the kernel table uses: the probe, narrowed by the DESKCODEC_CPU
// environment variable when it is set (a name ParseCpuMask does not know
// hides every set). Read once.
CpuFeatures CpuFeaturesInUse();

}  // namespace deskcodec
