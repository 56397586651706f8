#include "driver/stream_settings.h"

#include "format/little_endian.h"

namespace deskcodec {

void WriteStreamState(std::uint32_t flags, std::uint8_t* out) {
  StoreLe32(out, kStreamStateVersion);
  StoreLe32(out + 4, flags & kStreamStateFlags);
}

bool ReadStreamState(const std::uint8_t* record, std::size_t bytes, std::uint32_t* flags) {
  if (record == nullptr || bytes < kStreamStateBytes) return false;
  if (LoadLe32(record) != kStreamStateVersion) return false;
  const std::uint32_t value = LoadLe32(record + 4);
  if ((value & ~kStreamStateFlags) != 0) return false;
  *flags = value;
  return true;
}

}  // namespace deskcodec
