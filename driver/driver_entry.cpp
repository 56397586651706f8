// The module's entry points and its one codec state.
#include "driver/driver_entry.h"

namespace deskcodec {

CodecState& ModuleCodecState() {
  // Zero at load, as the driver expects; shared by every open.
  static CodecState state{};
  return state;
}

}  // namespace deskcodec

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR /*dwDriverId*/, HDRVR /*hDriver*/, UINT uMsg, LPARAM lParam1,
                                     LPARAM lParam2) {
  return deskcodec::HandleDriverMessage(deskcodec::ModuleCodecState(), uMsg, lParam1, lParam2);
}

#ifdef _WIN32
// Loading and unloading do nothing beyond reporting success; the codec opens
// and closes with DRV_OPEN and DRV_CLOSE only.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
#endif
