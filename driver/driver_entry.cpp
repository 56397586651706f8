// The module's entry points and its module-wide codec state.
//
// Two kinds of caller share the module. The codec's own host opens it with
// no driver handle and sends every message with driver id 0; all of that
// goes to the one module-wide state, which answers that host's four
// messages and nothing else. The driver manager opens it on behalf of video
// applications, with a handle and an ICOPEN; each such open gets a codec of
// its own, whose id then comes with every message for it. A message whose id
// is not one the module hands out to such opens goes to the module-wide
// state, and one whose open was closed is refused, so the two kinds never
// touch each other's state.
#include "driver/driver_entry.h"

#include "driver/system_codec.h"

namespace deskcodec {

CodecState& ModuleCodecState() {
  // Zero at load, as the driver expects; shared by every open of the own host.
  static CodecState state{};
  return state;
}

}  // namespace deskcodec

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
  using namespace deskcodec;
  if (uMsg == DRV_OPEN) {
    ICOPEN open{};
    if (IsDriverManagerOpen(lParam2, &open)) return OpenSystemCodec(open, reinterpret_cast<ICOPEN*>(lParam2));
  }
  if (uMsg == DRV_OPEN && IsSessionOpen(hDriver, lParam2)) return static_cast<LRESULT>(SessionOpenId());
  if (dwDriverId != 0 && dwDriverId == SessionOpenId()) return HandleSessionMessage(uMsg);
  if (OpenedCodec* codec = FindOpenedCodec(dwDriverId)) {
    return HandleSystemCodecMessage(dwDriverId, *codec, uMsg, lParam1, lParam2);
  }
  // The id of an open that was closed (or never made) is nobody's: it must
  // not reach the own host's state, nor another open's. (A DRV_OPEN's id
  // tells nothing, so an open is the own host's whatever id it carries.)
  if (uMsg != DRV_OPEN && IsOpenedCodecId(dwDriverId)) return HandleClosedCodecMessage(uMsg);
  return HandleDriverMessage(ModuleCodecState(), uMsg, lParam1, lParam2);
}

#ifdef _WIN32
// Loading and unloading do nothing beyond reporting success; the codec opens
// and closes with DRV_OPEN and DRV_CLOSE only.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
#endif
