#include "gst/session_mux.h"

#include <exception>
#include <span>

#include "gst/caps.h"
#include "gst/pad_file.h"
#include "media/avi_session.h"

struct _DeskcodecSessionMux {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  deskcodec::tool::SessionInfo* info;  // from the caps
  deskcodec::tool::SessionWriter* writer;
  GstFlowReturn flow;  // of the last push
};

G_DEFINE_TYPE(DeskcodecSessionMux, deskcodec_session_mux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(DESKCODEC_PACKET_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(DESKCODEC_SESSION_CAPS));

static void release(DeskcodecSessionMux* self) {
  delete self->writer;
  self->writer = nullptr;
  delete self->info;
  self->info = nullptr;
}

static gboolean set_caps(DeskcodecSessionMux* self, GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  deskcodec::tool::SessionInfo info;
  gint fps_n = 0, fps_d = 1;
  gboolean whole_frame = FALSE, adaptive = FALSE, gray = FALSE, lossless = FALSE;
  gst_structure_get_int(s, "width", &info.width);
  gst_structure_get_int(s, "height", &info.height);
  gst_structure_get_fraction(s, "framerate", &fps_n, &fps_d);
  gst_structure_get_boolean(s, "whole-frame", &whole_frame);
  gst_structure_get_boolean(s, "adaptive", &adaptive);
  gst_structure_get_boolean(s, "gray", &gray);
  gst_structure_get_boolean(s, "lossless", &lossless);
  gst_structure_get_int(s, "quality", &info.quality);
  gst_structure_get_int(s, "keyframe-every", &info.keyframeEvery);
  if (fps_n <= 0 || fps_d <= 0) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("A session needs a frame rate"),
                      ("caps %" GST_PTR_FORMAT " have none", caps));
    return FALSE;
  }
  info.fps = {guint32(fps_n), guint32(fps_d)};
  info.wholeFrame = whole_frame;
  info.adaptive = adaptive;
  info.grayscale = gray;
  info.lossless = lossless;
  if (self->writer) {
    const auto& now = *self->info;
    if (now.width != info.width || now.height != info.height || now.wholeFrame != info.wholeFrame) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("A session has one frame size"),
                        ("caps changed to %" GST_PTR_FORMAT, caps));
      return FALSE;
    }
    return TRUE;
  }
  delete self->info;
  self->info = new deskcodec::tool::SessionInfo(info);

  gchar* stream_id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), nullptr);
  gst_pad_push_event(self->srcpad, gst_event_new_stream_start(stream_id));
  g_free(stream_id);
  GstCaps* out = gst_caps_new_empty_simple(DESKCODEC_SESSION_CAPS);
  const gboolean done = gst_pad_set_caps(self->srcpad, out);
  gst_caps_unref(out);
  return done;
}

static GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  auto* self = DESKCODEC_SESSION_MUX(parent);
  if (!self->info) {
    gst_buffer_unref(buffer);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstMapInfo packet;
  if (!gst_buffer_map(buffer, &packet, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  try {
    if (!self->writer) {
      std::FILE* file = deskcodec::gst::OpenPushedFile(self->srcpad, &self->flow);
      self->writer = new deskcodec::tool::SessionWriter(deskcodec::tool::UniqueFile(file), "the session", *self->info);
    }
    self->writer->Append(std::span<const std::uint8_t>(packet.data, packet.size),
                         !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
  } catch (const std::exception& error) {
    gst_buffer_unmap(buffer, &packet);
    gst_buffer_unref(buffer);
    if (self->flow != GST_FLOW_OK) return self->flow;
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Cannot write the session"), ("%s", error.what()));
    return GST_FLOW_ERROR;
  }
  gst_buffer_unmap(buffer, &packet);
  gst_buffer_unref(buffer);
  return self->flow;
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  auto* self = DESKCODEC_SESSION_MUX(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps;
      gst_event_parse_caps(event, &caps);
      const gboolean done = set_caps(self, caps);
      gst_event_unref(event);
      return done;
    }
    case GST_EVENT_STREAM_START:
    case GST_EVENT_SEGMENT:
      // The session is one byte stream of our own, with its own segments.
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_EOS:
      if (self->writer) {
        try {
          // Goes back to the start for the header's sizes.
          self->writer->Finish();
        } catch (const std::exception& error) {
          GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Cannot finish the session"), ("%s", error.what()));
        }
      }
      return gst_pad_event_default(pad, parent, event);
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  auto* self = DESKCODEC_SESSION_MUX(element);
  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(deskcodec_session_mux_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) release(self);
  return result;
}

static void deskcodec_session_mux_finalize(GObject* object) {
  release(DESKCODEC_SESSION_MUX(object));
  G_OBJECT_CLASS(deskcodec_session_mux_parent_class)->finalize(object);
}

static void deskcodec_session_mux_class_init(DeskcodecSessionMuxClass* klass) {
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  G_OBJECT_CLASS(klass)->finalize = deskcodec_session_mux_finalize;
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "deskcodec session muxer", "Codec/Muxer",
                                        "Writes deskcodec packets as a session file", "deskcodec");
}

static void deskcodec_session_mux_init(DeskcodecSessionMux* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, chain);
  gst_pad_set_event_function(self->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}
