// The installable-driver entry point: DriverProc and the messages it answers.
#pragma once

#include "core/codec_state.h"
#include "core/codec_status.h"
#include "platform/video_for_windows.h"

// The module's one export: the own host's calls (driver id 0) use the
// module-wide CodecState, the driver manager's opens their own (driver_entry.cpp).
extern "C" LRESULT WINAPI DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2);

namespace deskcodec {

// Answers one driver message for `state`, exactly as DriverProc does for the
// module-wide state.
LRESULT HandleDriverMessage(CodecState& state, UINT message, LPARAM lParam1, LPARAM lParam2);

// The ICERR_* answer for a codec call's status.
LRESULT ToDriverResult(CodecStatus status);

// Both frame message structures carry the same four pointers, none of which
// may be null.
template <typename Params>
bool HoldsEveryPointer(const Params* params) {
  return params && params->lpbiInput && params->lpInput && params->lpbiOutput && params->lpOutput;
}

// The module-wide state behind DriverProc (for tests and in-process hosts).
CodecState& ModuleCodecState();

}  // namespace deskcodec
