// Session files from arbitrary bytes: the header and chunk walk, with damage
// refused and salvaged, then every packet the walk found read back. Anything
// but a MediaError for a bad file is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "media/avi_session.h"
#include "media/media_error.h"

using deskcodec::tool::SessionReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  for (const SessionReader::Damage damage : {SessionReader::Damage::kRefuse, SessionReader::Damage::kSalvage}) {
    deskcodec::tool::UniqueFile file(fmemopen(const_cast<std::uint8_t*>(data), size, "rb"));
    if (!file) return 0;
    try {
      SessionReader reader(std::move(file), "input", damage);
      std::vector<std::uint8_t> packet;
      for (std::size_t i = 0; i < reader.frames().size(); ++i) {
        const deskcodec::tool::SessionFrame& frame = reader.frames()[i];
        if (frame.offset + frame.bytes > size) __builtin_trap();  // a packet past the end of the file
        reader.ReadPacket(i, packet);
      }
    } catch (const deskcodec::media::MediaError&) {
    }
  }
  return 0;
}
