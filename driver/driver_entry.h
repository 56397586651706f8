// The installable-driver entry point: DriverProc and the messages it answers.
#pragma once

#include "core/codec_state.h"
#include "platform/video_for_windows.h"

// The module's one export. Every open shares the module-wide CodecState.
extern "C" LRESULT WINAPI DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1,
                                     LPARAM lParam2);

namespace deskcodec {

// Answers one driver message for `state`, exactly as DriverProc does for the
// module-wide state.
LRESULT HandleDriverMessage(CodecState& state, UINT message, LPARAM lParam1, LPARAM lParam2);

// The module-wide state behind DriverProc (for tests and in-process hosts).
CodecState& ModuleCodecState();

}  // namespace deskcodec
