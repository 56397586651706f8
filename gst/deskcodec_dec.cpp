#include "gst/deskcodec_dec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <deskcodec/deskcodec.h>

#include "gst/caps.h"

// The decoder keeps the picture between packets in a frame of its own, as
// each packet only changes the picture before it, and output buffers come
// from a pool with whatever they held.
struct _DeskcodecDec {
  GstVideoDecoder parent;
  // Properties: the geometry for caps that carry none (avidemux's).
  gint width;
  gint height;
  gboolean whole_frame;
  guint max_pixels;

  deskcodec_decoder* decoder;
  std::vector<guint8>* picture;  // top-down rows, packed
  GstVideoCodecState* input_state;
  // Why the stream's format cannot be decoded; reported, and the stream
  // stopped, at its first packet.
  std::string* refusal;
};

G_DEFINE_TYPE(DeskcodecDec, deskcodec_dec, GST_TYPE_VIDEO_DECODER)

enum { PROP_0, PROP_WIDTH, PROP_HEIGHT, PROP_WHOLE_FRAME, PROP_MAX_PIXELS };

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(DESKCODEC_PACKET_CAPS "; " DESKCODEC_AVI_UNKNOWN_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format = (string) BGRx, width = (int) [ 1, 65535 ], "
                                            "height = (int) [ 1, 65535 ], framerate = (fraction) [ 0/1, MAX ]"));

static void release(DeskcodecDec* self) {
  deskcodec_decoder_destroy(self->decoder);
  self->decoder = nullptr;
  delete self->picture;
  self->picture = nullptr;
  delete self->refusal;
  self->refusal = nullptr;
  g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
}

static gboolean deskcodec_dec_set_format(GstVideoDecoder* base, GstVideoCodecState* state) {
  DeskcodecDec* self = DESKCODEC_DEC(base);
  const GstStructure* s = gst_caps_get_structure(state->caps, 0);
  gint width = self->width, height = self->height;
  gboolean whole_frame = self->whole_frame;
  if (gst_structure_has_name(s, "video/x-deskcodec")) {
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    gst_structure_get_boolean(s, "whole-frame", &whole_frame);
  }
  release(self);
  // A refused format is reported as a flow error from the first packet, which
  // stops the upstream element's streaming at once; a caps refusal here can
  // leave a sink waiting to preroll.
  if (width <= 0 || height <= 0) {
    self->refusal = new std::string("the stream's caps carry no width and height: set the width and height properties");
    return TRUE;
  }
  deskcodec_decoder_config config{};
  config.width = width;
  config.height = height;
  // The picture is this element's own buffer, handed back as each call left it.
  config.flags = (whole_frame ? DESKCODEC_WHOLE_FRAME : 0u) | DESKCODEC_FRAME_KEPT;
  config.max_pixels = self->max_pixels;
  if (deskcodec_decoder_create(&config, &self->decoder) != DESKCODEC_OK) {
    self->refusal = new std::string(std::string(deskcodec_last_error()) + " (the max-pixels property)");
    return TRUE;
  }
  self->picture = new std::vector<guint8>(std::size_t(width) * std::size_t(height) * 4, 0);
  self->input_state = gst_video_codec_state_ref(state);

  GstVideoCodecState* output = gst_video_decoder_set_output_state(base, GST_VIDEO_FORMAT_BGRx, width, height, state);
  if (gst_structure_has_field(s, "framerate")) {
    gst_structure_get_fraction(s, "framerate", &output->info.fps_n, &output->info.fps_d);
  }
  gst_video_codec_state_unref(output);
  return gst_video_decoder_negotiate(base);
}

static GstFlowReturn deskcodec_dec_handle_frame(GstVideoDecoder* base, GstVideoCodecFrame* frame) {
  DeskcodecDec* self = DESKCODEC_DEC(base);
  if (self->refusal) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Cannot decode this stream"), ("%s", self->refusal->c_str()));
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  if (!self->decoder) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  const deskcodec_decoder_config config = deskcodec_decoder_get_config(self->decoder);
  const std::size_t row_bytes = std::size_t(config.width) * 4;

  GstMapInfo packet;
  if (!gst_buffer_map(frame->input_buffer, &packet, GST_MAP_READ)) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  const deskcodec_status status =
      deskcodec_decode(self->decoder, packet.data, packet.size, self->picture->data(), ptrdiff_t(row_bytes));
  gst_buffer_unmap(frame->input_buffer, &packet);
  if (status != DESKCODEC_OK) {
    // A packet that does not decode leaves the picture as it was (or one
    // half of it); the stream goes on.
    GstFlowReturn flow = GST_FLOW_OK;
    GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("Could not decode a packet"), ("%s", deskcodec_last_error()),
                            flow);
    gst_video_decoder_drop_frame(base, frame);
    return flow;
  }

  GstFlowReturn flow = gst_video_decoder_allocate_output_frame(base, frame);
  if (flow != GST_FLOW_OK) {
    gst_video_codec_frame_unref(frame);
    return flow;
  }
  GstVideoCodecState* output = gst_video_decoder_get_output_state(base);
  GstVideoFrame shown;
  if (!gst_video_frame_map(&shown, &output->info, frame->output_buffer, GST_MAP_WRITE)) {
    gst_video_codec_state_unref(output);
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  guint8* rows = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&shown, 0));
  const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&shown, 0);
  for (gint row = 0; row < config.height; ++row) {
    std::memcpy(rows + std::size_t(row) * std::size_t(stride), self->picture->data() + std::size_t(row) * row_bytes,
                row_bytes);
  }
  gst_video_frame_unmap(&shown);
  gst_video_codec_state_unref(output);
  return gst_video_decoder_finish_frame(base, frame);
}

// After a seek the next packet is a keyframe or the stream's first, which
// the first packet's references must meet: start both afresh.
static gboolean deskcodec_dec_flush(GstVideoDecoder* base) {
  DeskcodecDec* self = DESKCODEC_DEC(base);
  if (!self->decoder) return TRUE;
  const deskcodec_decoder_config config = deskcodec_decoder_get_config(self->decoder);
  deskcodec_decoder_destroy(self->decoder);
  self->decoder = nullptr;
  if (deskcodec_decoder_create(&config, &self->decoder) != DESKCODEC_OK) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Cannot restart the decoder"), ("%s", deskcodec_last_error()));
    return FALSE;
  }
  std::fill(self->picture->begin(), self->picture->end(), guint8{0});
  return TRUE;
}

static gboolean deskcodec_dec_stop(GstVideoDecoder* base) {
  release(DESKCODEC_DEC(base));
  return TRUE;
}

static void deskcodec_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  DeskcodecDec* self = DESKCODEC_DEC(object);
  switch (id) {
    case PROP_WIDTH:
      self->width = g_value_get_int(value);
      break;
    case PROP_HEIGHT:
      self->height = g_value_get_int(value);
      break;
    case PROP_WHOLE_FRAME:
      self->whole_frame = g_value_get_boolean(value);
      break;
    case PROP_MAX_PIXELS:
      self->max_pixels = g_value_get_uint(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void deskcodec_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  DeskcodecDec* self = DESKCODEC_DEC(object);
  switch (id) {
    case PROP_WIDTH:
      g_value_set_int(value, self->width);
      break;
    case PROP_HEIGHT:
      g_value_set_int(value, self->height);
      break;
    case PROP_WHOLE_FRAME:
      g_value_set_boolean(value, self->whole_frame);
      break;
    case PROP_MAX_PIXELS:
      g_value_set_uint(value, self->max_pixels);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void deskcodec_dec_finalize(GObject* object) {
  release(DESKCODEC_DEC(object));
  G_OBJECT_CLASS(deskcodec_dec_parent_class)->finalize(object);
}

static void deskcodec_dec_class_init(DeskcodecDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass* decoder_class = GST_VIDEO_DECODER_CLASS(klass);
  object_class->set_property = deskcodec_dec_set_property;
  object_class->get_property = deskcodec_dec_get_property;
  object_class->finalize = deskcodec_dec_finalize;
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object_class, PROP_WIDTH,
      g_param_spec_int("width", "Width", "Frame width when the caps give none (avidemux's)", 0, 65535, 0, flags));
  g_object_class_install_property(
      object_class, PROP_HEIGHT,
      g_param_spec_int("height", "Height", "Frame height when the caps give none (avidemux's)", 0, 65535, 0, flags));
  g_object_class_install_property(
      object_class, PROP_WHOLE_FRAME,
      g_param_spec_boolean("whole-frame", "Whole frame",
                           "Packets are bare whole-frame payloads, when the caps do not say", FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_MAX_PIXELS,
      g_param_spec_uint("max-pixels", "Largest frame",
                        "Streams declaring frames of more pixels are refused before anything is allocated for them", 1,
                        G_MAXUINT32, DESKCODEC_DEFAULT_MAX_PIXELS, flags));
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "deskcodec decoder", "Codec/Decoder/Video",
                                        "Decodes deskcodec screen-video packets", "deskcodec");
  decoder_class->set_format = deskcodec_dec_set_format;
  decoder_class->handle_frame = deskcodec_dec_handle_frame;
  decoder_class->flush = deskcodec_dec_flush;
  decoder_class->stop = deskcodec_dec_stop;
}

static void deskcodec_dec_init(DeskcodecDec* self) {
  self->max_pixels = DESKCODEC_DEFAULT_MAX_PIXELS;
  gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
  gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), TRUE);
}
