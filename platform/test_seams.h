// Test seams of the platform layer besides fault injection: counts of what
// the platform was asked to do, and a switch that hides the JPEG encoder from
// the encoder list. They exist only in test builds (DESKCODEC_TEST_SEAMS, set
// by the deskcodec_core_seams library and its *_seam.cpp sources); in the
// shipped library the hooks the platform calls compile to nothing.
#pragma once

#include <cstdint>

namespace deskcodec::platform {

enum class SeamCounter : int {
  ImagingStarts = 0,
  ImagingStops,
  EncoderListQueries,
  Allocations,  // successful AllocateBuffer calls
  Count
};

#if DESKCODEC_TEST_SEAMS

// Hooks for the platform implementations.
void CountSeam(SeamCounter counter);
bool JpegEncoderListed();

// How often the services were started, stopped and asked for their encoder
// list in this process; lets tests follow the codec's open and close.
struct ImagingActivity {
  std::uint64_t starts;
  std::uint64_t stops;
  std::uint64_t encoderListQueries;
};
ImagingActivity GetImagingActivity();

// Hides the "image/jpeg" entry of the encoder list, as on an installation
// without a JPEG encoder.
void SetJpegEncoderListed(bool listed);

// Number of successful AllocateBuffer calls so far in this process (all
// threads); lets tests prove that steady-state frames allocate nothing.
std::uint64_t BufferAllocationCount();

#else

// Always inlined, so that not even an unoptimised build keeps a copy.
[[gnu::always_inline]] constexpr void CountSeam(SeamCounter) {}
[[gnu::always_inline]] constexpr bool JpegEncoderListed() { return true; }

#endif

}  // namespace deskcodec::platform
