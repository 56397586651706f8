// The encoder's pixel passes over vectors of any width, shared by the SSE2
// and AVX2 kernels, which supply the operations as a `Wide` type:
//   Vector, kLanes            the vector type and its 32-bit lanes
//   Load(at), Store(at, v)    unaligned, kLanes words
//   Splat(word), Zero()
//   And, Or, Add, Sub, Equal  lane-wise (Equal gives all ones or zero)
//   ShiftRight<k>, ShiftLeft<k>
//   Sum(v)                    the lanes added up
// Two vectors go per step; the last few pixels go through the plain versions.
//
// Include this only from the kernel files; everything here has internal
// linkage so that each instruction set keeps its own copy.
#pragma once

#include <cstdint>

#include "dsp/kernels.h"

namespace deskcodec::detail {
namespace {

// Blue 0 becomes 1.
template <class Wide>
typename Wide::Vector Normalise(typename Wide::Vector pixels) {
  const auto blueZero = Wide::Equal(Wide::And(pixels, Wide::Splat(0xFFu)), Wide::Zero());
  return Wide::Or(pixels, Wide::template ShiftRight<31>(blueZero));
}

template <class Wide>
typename Wide::Vector Grey(typename Wide::Vector pixels) {
  const auto low = Wide::Splat(0xFFu);
  const auto b = Wide::And(pixels, low);
  const auto g = Wide::And(Wide::template ShiftRight<8>(pixels), low);
  const auto r = Wide::And(Wide::template ShiftRight<16>(pixels), low);
  const auto grey = Wide::template ShiftRight<2>(Wide::Add(Wide::Add(b, r), Wide::template ShiftLeft<1>(g)));
  const auto alpha = Wide::And(pixels, Wide::Splat(0xFF000000u));
  return Wide::Or(Wide::Or(alpha, grey),
                  Wide::Or(Wide::template ShiftLeft<8>(grey), Wide::template ShiftLeft<16>(grey)));
}

// Counts the pixels of the first n (a multiple of two vectors) that compare
// equal; with an odd mask the masked input needs no normalising.
template <class Wide, bool kOddMask>
std::int32_t CountEqual(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t n,
                        std::uint32_t mask) {
  constexpr int kStep = 2 * Wide::kLanes;
  const auto maskWide = Wide::Splat(mask);
  auto equal = Wide::Zero();
  for (std::int32_t i = 0; i < n; i += kStep) {
    for (int q = 0; q < kStep; q += Wide::kLanes) {
      auto value = Wide::Or(Wide::Load(input + i + q), maskWide);
      if constexpr (!kOddMask) value = Normalise<Wide>(value);
      equal = Wide::Sub(equal, Wide::Equal(value, Normalise<Wide>(Wide::Load(reference + i + q))));
    }
  }
  return static_cast<std::int32_t>(Wide::Sum(equal));
}

template <class Wide>
void ConvertToGreyWide(std::uint32_t* pixels, std::int32_t n) {
  constexpr int kStep = 2 * Wide::kLanes;
  const std::int32_t wide = n - n % kStep;
  for (std::int32_t i = 0; i < wide; i += kStep) {
    Wide::Store(pixels + i, Grey<Wide>(Wide::Load(pixels + i)));
    Wide::Store(pixels + i + Wide::kLanes, Grey<Wide>(Wide::Load(pixels + i + Wide::kLanes)));
  }
  plain::ConvertToGrey(pixels + wide, n - wide);
}

template <class Wide>
std::int32_t CountChangedPixelsWide(const std::uint32_t* input, const std::uint32_t* reference, std::int32_t n,
                                    std::uint32_t mask) {
  constexpr int kStep = 2 * Wide::kLanes;
  const std::int32_t wide = n - n % kStep;
  const std::int32_t equal = (mask & 1u) != 0 ? CountEqual<Wide, true>(input, reference, wide, mask)
                                              : CountEqual<Wide, false>(input, reference, wide, mask);
  return wide - equal + plain::CountChangedPixels(input + wide, reference + wide, n - wide, mask);
}

template <class Wide>
void StoreMaskedReferenceWide(std::uint32_t* reference, const std::uint32_t* input, std::int32_t n,
                              std::uint32_t mask) {
  constexpr int kStep = 2 * Wide::kLanes;
  const auto maskWide = Wide::Splat(mask);
  const std::int32_t wide = n - n % kStep;
  for (std::int32_t i = 0; i < wide; i += kStep) {
    Wide::Store(reference + i, Wide::Or(Normalise<Wide>(Wide::Load(input + i)), maskWide));
    Wide::Store(reference + i + Wide::kLanes,
                Wide::Or(Normalise<Wide>(Wide::Load(input + i + Wide::kLanes)), maskWide));
  }
  plain::StoreMaskedReference(reference + wide, input + wide, n - wide, mask);
}

}  // namespace
}  // namespace deskcodec::detail
