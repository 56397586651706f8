// The media types the plugin's elements speak.
//
// A session file (an AVI whose video stream has the codec's FOURCC) is found
// by the plugin's type finder and read by deskcodecdemux, which gives the
// packets as video/x-deskcodec with the geometry and mode from the file's
// stream header. avidemux gives the same packets as video/x-avi-unknown with
// only the FOURCC, so the decoder then takes the geometry from its
// properties.
#pragma once

#define DESKCODEC_SESSION_CAPS "application/x-deskcodec-session"
#define DESKCODEC_PACKET_CAPS                                                    \
  "video/x-deskcodec, width = (int) [ 1, 65535 ], height = (int) [ 1, 65535 ], " \
  "framerate = (fraction) [ 0/1, MAX ], whole-frame = (boolean) { false, true }"
// 1129009988 is 'DSKC' read as a little-endian number.
#define DESKCODEC_AVI_UNKNOWN_CAPS "video/x-avi-unknown, fourcc = (int) 1129009988"
#define DESKCODEC_RAW_CAPS                          \
  "video/x-raw, format = (string) { BGRx, BGRA }, " \
  "width = (int) [ 1, 65535 ], height = (int) [ 1, 65535 ], framerate = (fraction) [ 0/1, MAX ]"
