// Decoding arbitrary bytes as a level-2 block: the first three input bytes
// choose the output capacity, the rest is the block. The block and the
// output live in buffers of exactly their sizes, so any stray access trips
// AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "format/fastlz2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int capacity = static_cast<int>((data[0] | data[1] << 8 | data[2] << 16) & 0x3FFFF);
  const std::size_t length = size - 3;
  auto block = std::make_unique<std::uint8_t[]>(length > 0 ? length : 1);
  if (length > 0) std::memcpy(block.get(), data + 3, length);
  // Left uninitialised: zeroing up to 256 KB per run would dominate the time.
  std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[static_cast<std::size_t>(capacity > 0 ? capacity : 1)]);

  const int produced = deskcodec::Fastlz2Decompress(block.get(), static_cast<int>(length), output.get(), capacity);
  if (produced > capacity) __builtin_trap();
  if (length == 0 && produced >= 0) __builtin_trap();
  if (produced <= 0) return 0;

  // The first byte's top three bits must make no difference.
  block[0] ^= 0xE0;
  std::unique_ptr<std::uint8_t[]> again(new std::uint8_t[static_cast<std::size_t>(capacity)]);
  const int second = deskcodec::Fastlz2Decompress(block.get(), static_cast<int>(length), again.get(), capacity);
  if (second != produced || std::memcmp(output.get(), again.get(), static_cast<std::size_t>(produced)) != 0) {
    __builtin_trap();
  }
  return 0;
}
