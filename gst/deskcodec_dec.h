// deskcodecdec: packets of one stream in, BGRx frames out.
#pragma once

#include <gst/video/video.h>

G_BEGIN_DECLS
#define DESKCODEC_TYPE_DEC (deskcodec_dec_get_type())
G_DECLARE_FINAL_TYPE(DeskcodecDec, deskcodec_dec, DESKCODEC, DEC, GstVideoDecoder)
G_END_DECLS
