// Decoding an exact payload (lossless mode) into a half, against its
// reference; see format/exact_payload.h for the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/exact_payload.h"
#include "format/region_block.h"

namespace deskcodec {

// A half's working memory for exact payloads, made once per geometry.
struct ExactDecoder {
  void* zstd = nullptr;  // a ZSTD_DCtx laid out in zstdMemory, so that it never allocates
  void* zstdMemory = nullptr;
  std::uint8_t* content = nullptr;
  std::size_t contentCapacity = 0;
  ExactMove* moves = nullptr;
};

// False, holding nothing, when memory cannot be had.
bool CreateExactDecoder(ExactDecoder& decoder, std::int32_t width, std::int32_t rows);
void DestroyExactDecoder(ExactDecoder& decoder);

// Where a half's new picture goes: its first row and the words from one row
// to the next, and whether it shows the reference already (the frame the
// last picture was drawn into), so that only what changed is written.
struct ExactOutput {
  std::uint32_t* first;
  std::ptrdiff_t step;
  bool showsReference;

  std::uint32_t* Row(std::int32_t row) const { return first + row * step; }
};

// The region pictures a mixed packet draws into a unit's reference, and
// where the unit lies in its frame (memory rows firstRow onwards of a frame
// of frameHeight rows).
struct UnitRegions {
  const RegionOverlay* overlay = nullptr;
  std::int32_t frameHeight = 0;
  std::int32_t firstRow = 0;
};

// Decodes `length` bytes at `payload` into `output` (width x rows words)
// against `reference` (packed), and leaves the new picture in both, writing
// the reference only where it changes. False when the payload does not
// decode; the output and the reference are then untouched. `regions` are
// drawn into the reference after a keyframe's reset, before the change is
// applied.
bool DecodeExact(ExactDecoder& decoder, const std::uint8_t* payload, std::uint32_t length, const ExactOutput& output,
                 std::uint32_t* reference, std::int32_t width, std::int32_t rows, const UnitRegions& regions = {});
// The same into packed rows that do not show the reference.
inline bool DecodeExact(ExactDecoder& decoder, const std::uint8_t* payload, std::uint32_t length, std::uint32_t* output,
                        std::uint32_t* reference, std::int32_t width, std::int32_t rows) {
  return DecodeExact(decoder, payload, length, ExactOutput{output, width, false}, reference, width, rows);
}

}  // namespace deskcodec

namespace deskcodec {
struct DecoderHalf;
// Gives the half an ExactDecoder for width x rows unless it holds one (the
// codec state releases it with the decoder's other buffers). False when
// memory cannot be had.
bool EnsureExactDecoder(DecoderHalf& half, std::int32_t width, std::int32_t rows);
ExactDecoder& HalfExactDecoder(DecoderHalf& half);
}  // namespace deskcodec
