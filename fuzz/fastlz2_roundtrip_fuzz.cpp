// Round trips of arbitrary bytes: the block fits the bound, opens with 000 in
// its first byte's top bits, decodes to the input into exactly as many bytes
// and is refused with one byte less room.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "format/fastlz2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 22)) return 0;
  const int length = static_cast<int>(size);
  const auto bound = static_cast<std::size_t>(deskcodec::Fastlz2CompressBound(length));
  auto block = std::make_unique<std::uint8_t[]>(bound);
  const int packed = deskcodec::Fastlz2Compress(data, length, block.get());
  if (packed <= 0 || static_cast<std::size_t>(packed) > bound) __builtin_trap();
  if ((block[0] >> 5) != 0) __builtin_trap();

  auto exact = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(packed));
  std::memcpy(exact.get(), block.get(), static_cast<std::size_t>(packed));
  auto output = std::make_unique<std::uint8_t[]>(size);
  if (deskcodec::Fastlz2Decompress(exact.get(), packed, output.get(), length) != length) __builtin_trap();
  if (std::memcmp(output.get(), data, size) != 0) __builtin_trap();
  if (deskcodec::Fastlz2Decompress(exact.get(), packed, output.get(), length - 1) >= 0) __builtin_trap();
  return 0;
}
