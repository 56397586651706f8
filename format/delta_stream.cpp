/*
 * Exposes the shared clamp to 0..255, so 300 gives 255.
 */
#include "format/delta_stream.h"

namespace deskcodec {

std::int32_t Clamp8(std::int32_t value) { return detail::ClampByte(value); }

}  // namespace deskcodec
