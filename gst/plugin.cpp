// The deskcodec GStreamer plugin: an encoder and a decoder over the C API, and
// a demuxer, a muxer and a type finder for the tool's session files.
#include <cstring>

#include <gst/gst.h>

#include <deskcodec/deskcodec.h>

#include "gst/caps.h"
#include "gst/deskcodec_dec.h"
#include "gst/deskcodec_enc.h"
#include "gst/session_demux.h"
#include "gst/session_mux.h"

namespace {

bool IsCodecFourcc(const guint8* at) { return g_ascii_strncasecmp(reinterpret_cast<const char*>(at), "DSKC", 4) == 0; }

// A session is a RIFF AVI whose header holds a video stream header ('strh'
// of type 'vids') with the codec's FOURCC. The tool writes it within the
// first few hundred bytes; other writers may put more before it.
void FindSession(GstTypeFind* find, gpointer) {
  const guint8* riff = gst_type_find_peek(find, 0, 12);
  if (!riff || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "AVI ", 4) != 0) return;
  guint64 length = gst_type_find_get_length(find);
  guint window = 4096;
  if (length > 0 && length < window) window = guint(length);
  const guint8* header = window > 12 ? gst_type_find_peek(find, 0, window) : nullptr;
  if (!header) return;
  for (guint at = 12; at + 16 <= window; ++at) {
    if (std::memcmp(header + at, "strh", 4) == 0 && std::memcmp(header + at + 8, "vids", 4) == 0 &&
        IsCodecFourcc(header + at + 12)) {
      gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MAXIMUM, DESKCODEC_SESSION_CAPS);
      return;
    }
  }
}

gboolean PluginInit(GstPlugin* plugin) {
  // Above the AVI type finder, which would stop at its own certain answer.
  GstCaps* session = gst_caps_from_string(DESKCODEC_SESSION_CAPS);
  const gboolean found = gst_type_find_register(plugin, "deskcodec-session", GST_RANK_PRIMARY + 1, FindSession, "avi",
                                                session, nullptr, nullptr);
  gst_caps_unref(session);
  return found && gst_element_register(plugin, "deskcodecdemux", GST_RANK_PRIMARY, DESKCODEC_TYPE_SESSION_DEMUX) &&
         gst_element_register(plugin, "deskcodecdec", GST_RANK_PRIMARY, DESKCODEC_TYPE_DEC) &&
         gst_element_register(plugin, "deskcodecenc", GST_RANK_SECONDARY, DESKCODEC_TYPE_ENC) &&
         gst_element_register(plugin, "deskcodecmux", GST_RANK_MARGINAL, DESKCODEC_TYPE_SESSION_MUX);
}

}  // namespace

#define PACKAGE "deskcodec"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, deskcodec, "deskcodec screen-video codec and session files",
                  PluginInit, DESKCODEC_VERSION_STRING, "unknown", "deskcodec", "deskcodec")
