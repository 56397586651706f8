// The module as an installable video codec: the messages that ordinary video
// applications send through the driver manager, each answered for the open
// they were sent to. The codec's own host (driver id 0) never reaches these.
#pragma once

#include <cstdint>

#include "driver/opened_codecs.h"
#include "platform/video_for_windows.h"

namespace deskcodec {

// True when DRV_OPEN's lParam2 points at an ICOPEN, as the driver manager
// passes it (copied into `open`). The codec's own host passes a value of its
// own there: it is never dereferenced, only copied if the process can read
// it, and a small value (a cookie such as 1) is not even tried. The driver
// handle and id that come with DRV_OPEN tell nothing: the manager's function
// drivers receive whatever its stack held.
bool IsDriverManagerOpen(LPARAM lParam2, ICOPEN* open);

// DRV_OPEN from the driver manager: a new codec for video opens, whose id is
// returned; 0 (the open refused) for any other type or when no memory was had.
// The result goes back in the manager's ICOPEN.
LRESULT OpenSystemCodec(const ICOPEN& open, ICOPEN* answer);

// The manager first opens a module it loads from the registry with no ICOPEN
// at all (a session open), and refuses the module unless that succeeds. It
// gets this id, which no codec has; its messages do nothing (and every open
// answers the driver messages that concern no codec as it does).
bool IsSessionOpen(HDRVR driver, LPARAM lParam2);
std::uintptr_t SessionOpenId();
LRESULT HandleSessionMessage(UINT message);

// A message other than DRV_OPEN for an id of an open that is closed:
// DRV_CLOSE again answers 0 (nothing to close), the driver protocol's
// DRV_LOAD, DRV_FREE, DRV_ENABLE and DRV_DISABLE 1 (the manager sends them
// after its close), anything else ICERR_BADHANDLE; nothing is touched.
LRESULT HandleClosedCodecMessage(UINT message);

// Any other message for the opened codec `id`.
LRESULT HandleSystemCodecMessage(std::uintptr_t id, OpenedCodec& codec, UINT message, LPARAM lParam1, LPARAM lParam2);

}  // namespace deskcodec
