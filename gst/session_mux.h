// deskcodecmux: video/x-deskcodec packets in, a session file out (the same
// AVI the tool writes). Downstream must be able to seek back (filesink):
// the header's sizes are written at the end of the stream.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS
#define DESKCODEC_TYPE_SESSION_MUX (deskcodec_session_mux_get_type())
G_DECLARE_FINAL_TYPE(DeskcodecSessionMux, deskcodec_session_mux, DESKCODEC, SESSION_MUX, GstElement)
G_END_DECLS
