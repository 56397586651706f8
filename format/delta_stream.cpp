// Clamp8 and the entry points of the delta stream, which hand each call to the
// fastest kernel set the processor runs. The choice is made once and never
// changes afterwards, so concurrent callers share nothing mutable.
#include "format/delta_stream.h"

#include "format/delta_stream_kernels.h"

namespace deskcodec {

std::int32_t Clamp8(std::int32_t value) { return detail::ClampByte(value); }

std::vector<DeltaKernels> AvailableDeltaKernels() {
  std::vector<DeltaKernels> kernels{
      {"plain", plain::PackDeltaMasked, plain::PackDeltaExact, plain::UnpackDelta}};
  return kernels;
}

namespace {

const DeltaKernels& Chosen() {
  static const DeltaKernels chosen = AvailableDeltaKernels().back();
  return chosen;
}

}  // namespace

std::int32_t PackDeltaMasked(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                             std::int32_t n, std::int32_t pixelByteOffset, std::uint32_t mask) {
  return Chosen().packMasked(stream, pixels, reference, n, pixelByteOffset, mask);
}

std::int32_t PackDeltaExact(std::uint8_t* stream, const void* pixels, std::uint32_t* reference,
                            std::int32_t n, std::int32_t pixelByteOffset) {
  return Chosen().packExact(stream, pixels, reference, n, pixelByteOffset);
}

void UnpackDelta(void* pixels, const std::uint8_t* stream, std::uint32_t* reference, std::int32_t n,
                 std::int32_t pixelByteOffset) {
  Chosen().unpack(pixels, stream, reference, n, pixelByteOffset);
}

}  // namespace deskcodec
