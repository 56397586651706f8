// What a codec call reports. The driver turns these into ICERR_* answers and
// the library into its error codes.
#pragma once

namespace deskcodec {

enum class CodecStatus {
  kOk,
  kBadFrame,    // the frame's size is outside what the codec codes; nothing changed
  kBadPacket,   // the packet does not hold what it announces, or has no known kind; nothing changed
  kHalfFailed,  // a payload did not decode: its half is as it was, the other half decoded
  kMemory,      // the working buffers could not be had; the direction holds nothing
};

}  // namespace deskcodec
