// Status names, the per-thread message of the last failure, and the version.
#include "api/api_error.h"

#include <cstdarg>
#include <cstdio>

namespace deskcodec::api {
namespace {

// A fixed buffer, so that reporting a failure allocates nothing.
thread_local char t_lastError[256] = "";

}  // namespace

deskcodec_status Fail(deskcodec_status status, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(t_lastError, sizeof t_lastError, format, arguments);
  va_end(arguments);
  return status;
}

}  // namespace deskcodec::api

extern "C" {

const char* deskcodec_last_error(void) { return deskcodec::api::t_lastError; }

const char* deskcodec_status_name(deskcodec_status status) {
  switch (status) {
    case DESKCODEC_OK:
      return "ok";
    case DESKCODEC_INVALID_ARGUMENT:
      return "invalid argument";
    case DESKCODEC_BUFFER_TOO_SMALL:
      return "buffer too small";
    case DESKCODEC_BAD_PACKET:
      return "bad packet";
    case DESKCODEC_OUT_OF_MEMORY:
      return "out of memory";
    case DESKCODEC_INTERNAL:
      return "internal error";
  }
  return "unknown status";
}

// From the build's project version (deskcodec_version.h is configured by CMake).
const char* deskcodec_version(void) { return DESKCODEC_VERSION_STRING; }

}  // extern "C"
