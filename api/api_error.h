// How the C interface reports a failure: the status it returns, and one line
// for deskcodec_last_error() kept per thread in a fixed buffer.
#pragma once

#include "deskcodec/deskcodec.h"

namespace deskcodec::api {

// MinGW's C++ runtime formats as C99 does (%zu, %td), not as msvcrt.
#if defined(__MINGW32__)
#define DESKCODEC_MESSAGE_FORMAT gnu_printf
#else
#define DESKCODEC_MESSAGE_FORMAT printf
#endif

// Records the message (printf-style) for the calling thread and returns `status`.
[[gnu::format(DESKCODEC_MESSAGE_FORMAT, 2, 3)]] deskcodec_status Fail(deskcodec_status status, const char* format, ...);

}  // namespace deskcodec::api
