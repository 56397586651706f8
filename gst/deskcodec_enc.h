// deskcodecenc: BGRx (or BGRA) frames in, one packet per frame out.
#pragma once

#include <gst/video/video.h>

G_BEGIN_DECLS
#define DESKCODEC_TYPE_ENC (deskcodec_enc_get_type())
G_DECLARE_FINAL_TYPE(DeskcodecEnc, deskcodec_enc, DESKCODEC, ENC, GstVideoEncoder)
G_END_DECLS
