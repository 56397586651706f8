// deskcodecdemux: a session file in, its packets out as video/x-deskcodec
// with the frame size, rate and mode from the file's stream header.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS
#define DESKCODEC_TYPE_SESSION_DEMUX (deskcodec_session_demux_get_type())
G_DECLARE_FINAL_TYPE(DeskcodecSessionDemux, deskcodec_session_demux, DESKCODEC, SESSION_DEMUX, GstElement)
G_END_DECLS
