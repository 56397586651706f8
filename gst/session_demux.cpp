#include "gst/session_demux.h"

#include <exception>
#include <vector>

#include "gst/caps.h"
#include "gst/pad_file.h"
#include "media/avi_session.h"

// Reads in pull mode on a task of the sink pad: the reader checks the whole
// file's layout as the pad activates, then every packet goes out in order,
// timed by the stream's frame rate. A seek restarts from the last keyframe
// at or before the asked position, so the decoder always starts from a
// packet that decodes on its own.
struct _DeskcodecSessionDemux {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;  // made once the header is read
  deskcodec::tool::SessionReader* reader;
  std::vector<guint8>* packet;
  std::size_t next;
  GstSegment segment;
  bool segment_pending;
};

G_DEFINE_TYPE(DeskcodecSessionDemux, deskcodec_session_demux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(DESKCODEC_SESSION_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("video", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(DESKCODEC_PACKET_CAPS));

static GstClockTime frame_time(DeskcodecSessionDemux* self, std::size_t frame) {
  const auto& fps = self->reader->info().fps;
  return gst_util_uint64_scale(frame, GST_SECOND * guint64(fps.scale), fps.rate);
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event);
static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query);

// Reads and checks the whole file's layout; a session that fails is refused
// here, while the pad activates, so that the state change fails with it.
static gboolean read_session(DeskcodecSessionDemux* self) {
  std::FILE* file = deskcodec::gst::OpenPulledFile(self->sinkpad);
  if (!file) {
    GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Cannot read the session"), ("upstream gives no length"));
    return FALSE;
  }
  try {
    self->reader = new deskcodec::tool::SessionReader(deskcodec::tool::UniqueFile(file), "the session");
  } catch (const std::exception& error) {
    GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Not a session this plugin can read"), ("%s", error.what()));
    return FALSE;
  }
  return TRUE;
}

// Makes the source pad for the session read, on the streaming task.
static void open_stream(DeskcodecSessionDemux* self) {
  const deskcodec::tool::SessionInfo& info = self->reader->info();
  self->packet = new std::vector<guint8>();

  self->srcpad = gst_pad_new_from_static_template(&src_template, "video");
  gst_pad_use_fixed_caps(self->srcpad);
  gst_pad_set_event_function(self->srcpad, src_event);
  gst_pad_set_query_function(self->srcpad, src_query);
  gst_pad_set_active(self->srcpad, TRUE);
  gchar* stream_id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), "video");
  gst_pad_push_event(self->srcpad, gst_event_new_stream_start(stream_id));
  g_free(stream_id);
  GstCaps* caps = gst_caps_new_simple(
      "video/x-deskcodec", "width", G_TYPE_INT, info.width, "height", G_TYPE_INT, info.height, "framerate",
      GST_TYPE_FRACTION, gint(info.fps.rate), gint(info.fps.scale), "whole-frame", G_TYPE_BOOLEAN,
      gboolean(info.wholeFrame), "adaptive", G_TYPE_BOOLEAN, gboolean(info.adaptive), "gray", G_TYPE_BOOLEAN,
      gboolean(info.grayscale), "lossless", G_TYPE_BOOLEAN, gboolean(info.lossless), "quality", G_TYPE_INT,
      info.quality, "keyframe-every", G_TYPE_INT, info.keyframeEvery, nullptr);
  gst_pad_set_caps(self->srcpad, caps);
  gst_caps_unref(caps);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
  gst_element_no_more_pads(GST_ELEMENT(self));

  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->segment.duration = frame_time(self, self->reader->frames().size());
  self->segment_pending = true;
  self->next = 0;
}

static void pause_with(DeskcodecSessionDemux* self, GstFlowReturn flow) {
  gst_pad_pause_task(self->sinkpad);
  if (flow == GST_FLOW_EOS) {
    if (self->srcpad) gst_pad_push_event(self->srcpad, gst_event_new_eos());
  } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(self, flow);
    if (self->srcpad) gst_pad_push_event(self->srcpad, gst_event_new_eos());
  }
}

static void deskcodec_session_demux_loop(GstPad* pad) {
  auto* self = DESKCODEC_SESSION_DEMUX(gst_pad_get_parent(pad));
  if (!self->srcpad) open_stream(self);
  if (self->segment_pending) {
    gst_pad_push_event(self->srcpad, gst_event_new_segment(&self->segment));
    self->segment_pending = false;
  }
  const auto& frames = self->reader->frames();
  if (self->next >= frames.size()) {
    pause_with(self, GST_FLOW_EOS);
    gst_object_unref(self);
    return;
  }
  try {
    self->reader->ReadPacket(self->next, *self->packet);
  } catch (const std::exception& error) {
    GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Cannot read a packet"), ("%s", error.what()));
    pause_with(self, GST_FLOW_ERROR);
    gst_object_unref(self);
    return;
  }
  GstBuffer* buffer = gst_buffer_new_memdup(self->packet->data(), self->packet->size());
  GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = frame_time(self, self->next);
  GST_BUFFER_DURATION(buffer) = frame_time(self, self->next + 1) - frame_time(self, self->next);
  GST_BUFFER_OFFSET(buffer) = self->next;
  if (!frames[self->next].keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (self->next == 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  ++self->next;
  const GstFlowReturn flow = gst_pad_push(self->srcpad, buffer);
  if (flow != GST_FLOW_OK) pause_with(self, flow);
  gst_object_unref(self);
}

static gboolean seek(DeskcodecSessionDemux* self, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || rate <= 0.0 || !self->reader) return FALSE;
  const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    gst_pad_push_event(self->srcpad, gst_event_new_flush_start());
  } else {
    gst_pad_pause_task(self->sinkpad);
  }
  GST_PAD_STREAM_LOCK(self->sinkpad);
  gboolean update;
  gst_segment_do_seek(&self->segment, rate, format, flags, start_type, start, stop_type, stop, &update);
  const auto& frames = self->reader->frames();
  const auto& fps = self->reader->info().fps;
  std::size_t frame =
      std::size_t(gst_util_uint64_scale(self->segment.position, fps.rate, GST_SECOND * guint64(fps.scale)));
  if (frame >= frames.size()) frame = frames.empty() ? 0 : frames.size() - 1;
  while (frame > 0 && !frames[frame].keyframe) --frame;
  self->next = frame;
  // The packets before the asked position decode but are not shown.
  self->segment.time = self->segment.start;
  self->segment_pending = true;
  if (flush) gst_pad_push_event(self->srcpad, gst_event_new_flush_stop(TRUE));
  gst_pad_start_task(self->sinkpad, GstTaskFunction(deskcodec_session_demux_loop), self->sinkpad, nullptr);
  GST_PAD_STREAM_UNLOCK(self->sinkpad);
  return TRUE;
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  auto* self = DESKCODEC_SESSION_DEMUX(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const gboolean done = seek(self, event);
    gst_event_unref(event);
    return done;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  auto* self = DESKCODEC_SESSION_DEMUX(parent);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat format;
      gst_query_parse_duration(query, &format, nullptr);
      if (format != GST_FORMAT_TIME || !self->reader) return FALSE;
      gst_query_set_duration(query, format, gint64(frame_time(self, self->reader->frames().size())));
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      if (format != GST_FORMAT_TIME || !self->reader) return FALSE;
      gst_query_set_seeking(query, format, TRUE, 0, gint64(frame_time(self, self->reader->frames().size())));
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

static gboolean sink_activate(GstPad* pad, GstObject*) {
  GstQuery* query = gst_query_new_scheduling();
  const bool pull = gst_pad_peer_query(pad, query) &&
                    gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  // Sessions are read by offset: a stream that cannot be pulled is refused.
  return pull && gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE);
}

static gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  if (mode != GST_PAD_MODE_PULL) return FALSE;
  if (active) {
    auto* self = DESKCODEC_SESSION_DEMUX(parent);
    if (!self->reader && !read_session(self)) return FALSE;
    return gst_pad_start_task(pad, GstTaskFunction(deskcodec_session_demux_loop), pad, nullptr);
  }
  return gst_pad_stop_task(pad);
}

static void release(DeskcodecSessionDemux* self) {
  delete self->reader;
  self->reader = nullptr;
  delete self->packet;
  self->packet = nullptr;
  if (self->srcpad) {
    gst_element_remove_pad(GST_ELEMENT(self), self->srcpad);
    self->srcpad = nullptr;
  }
}

static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  auto* self = DESKCODEC_SESSION_DEMUX(element);
  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(deskcodec_session_demux_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) release(self);
  return result;
}

static void deskcodec_session_demux_class_init(DeskcodecSessionDemuxClass* klass) {
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "deskcodec session demuxer", "Codec/Demuxer",
                                        "Reads the packets of a deskcodec session file", "deskcodec");
}

static void deskcodec_session_demux_init(DeskcodecSessionDemux* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(self->sinkpad, sink_activate);
  gst_pad_set_activatemode_function(self->sinkpad, sink_activate_mode);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
}
