// The FastLZ decoder's match copy: byte by byte, as the format defines it,
// and in 16-byte chunks, as the decoder runs it.
#include <cstring>

#include "dsp/kernels.h"

namespace deskcodec {
namespace {

constexpr std::size_t kChunk = 16;

// Copies `length` bytes from `distance` (>= 16) bytes back in whole chunks,
// writing up to 15 bytes past the match. Each chunk reads only bytes before
// the one it writes.
void CopyFarMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  std::uint8_t* const end = dst + length;
  do {
    std::memcpy(dst, src, kChunk);
    dst += kChunk;
    src += kChunk;
  } while (dst < end);
}

// Writes exactly [dst, dst + length).
void CopyNearMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance == 1) {
    std::memset(dst, src[0], length);
    return;
  }
  if (distance >= length) {
    std::memcpy(dst, src, length);
    return;
  }
  // Copy chunks from `step` bytes back, a multiple of the distance at least
  // one chunk long, so that each chunk reads only bytes already written.
  std::size_t step = distance;
  std::size_t done = 0;
  if (distance < kChunk) {
    step = distance * ((kChunk + distance - 1) / distance);
    const std::size_t head = step < length ? step : length;
    for (; done < head; ++done) dst[done] = src[done];
  }
  const std::uint8_t* const back = dst - step;
  for (; length - done >= kChunk; done += kChunk) std::memcpy(dst + done, back + done, kChunk);
  for (; done < length; ++done) dst[done] = back[done];
}

}  // namespace

void plain::CopyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length, std::size_t /*room*/) {
  const std::uint8_t* src = dst - distance;
  for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
}

void chunked::CopyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length, std::size_t room) {
  if (distance >= kChunk && room - length >= kChunk) {
    CopyFarMatch(dst, distance, length);
  } else {
    CopyNearMatch(dst, distance, length);
  }
}

void chunked::InstallMatchCopy(KernelTable& table) { table.copyMatch = chunked::CopyMatch; }

}  // namespace deskcodec
