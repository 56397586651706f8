#include "gst/deskcodec_enc.h"

#include <vector>

#include <deskcodec/deskcodec.h>

#include "gst/caps.h"

struct _DeskcodecEnc {
  GstVideoEncoder parent;
  // Properties, read when the stream's format is set.
  gint quality;
  gboolean lossless;
  gboolean mixed;
  gboolean adaptive;
  gboolean whole_frame;
  gboolean gray;
  guint keyframe_every;
  guint stripes;  // per half; 0 or 1 codes halves whole
  gint64 seed;    // of the adaptive refresh's rows; -1 for the clock

  deskcodec_encoder* encoder;
  std::vector<guint8>* packet;
  GstVideoCodecState* input_state;
  guint64 frames;
};

G_DEFINE_TYPE(DeskcodecEnc, deskcodec_enc, GST_TYPE_VIDEO_ENCODER)

enum {
  PROP_0,
  PROP_QUALITY,
  PROP_LOSSLESS,
  PROP_MIXED,
  PROP_ADAPTIVE,
  PROP_WHOLE_FRAME,
  PROP_GRAY,
  PROP_KEYFRAME_EVERY,
  PROP_STRIPES,
  PROP_SEED
};

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(DESKCODEC_RAW_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(DESKCODEC_PACKET_CAPS));

static void release(DeskcodecEnc* self) {
  deskcodec_encoder_destroy(self->encoder);
  self->encoder = nullptr;
  delete self->packet;
  self->packet = nullptr;
  g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
}

static gboolean deskcodec_enc_set_format(GstVideoEncoder* base, GstVideoCodecState* state) {
  DeskcodecEnc* self = DESKCODEC_ENC(base);
  release(self);
  const gint width = GST_VIDEO_INFO_WIDTH(&state->info), height = GST_VIDEO_INFO_HEIGHT(&state->info);
  guint32 flags = 0;
  GST_OBJECT_LOCK(self);
  if (self->whole_frame) flags |= DESKCODEC_WHOLE_FRAME;
  if (self->adaptive) flags |= DESKCODEC_ADAPTIVE;
  if (self->gray) flags |= DESKCODEC_GRAYSCALE;
  if (self->lossless) flags |= DESKCODEC_LOSSLESS;
  if (self->mixed) flags |= DESKCODEC_MIXED;
  deskcodec_encoder_config config{};
  config.width = width;
  config.height = height;
  config.quality = self->quality;
  config.flags = flags;
  const gint64 seed = self->seed;
  const guint stripes = self->stripes;
  GST_OBJECT_UNLOCK(self);
  if (deskcodec_encoder_create(&config, &self->encoder) != DESKCODEC_OK ||
      (seed >= 0 && deskcodec_encoder_set_refresh_seed(self->encoder, guint32(seed)) != DESKCODEC_OK) ||
      (stripes > 1 && deskcodec_encoder_set_stripes(self->encoder, stripes) != DESKCODEC_OK)) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Cannot encode this stream"), ("%s", deskcodec_last_error()));
    return FALSE;
  }
  self->packet = new std::vector<guint8>(deskcodec_encoder_max_packet_size(self->encoder));
  self->input_state = gst_video_codec_state_ref(state);
  self->frames = 0;

  GstCaps* caps = gst_caps_new_simple(
      "video/x-deskcodec", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
      GST_VIDEO_INFO_FPS_N(&state->info), GST_VIDEO_INFO_FPS_D(&state->info), "whole-frame", G_TYPE_BOOLEAN,
      gboolean((flags & DESKCODEC_WHOLE_FRAME) != 0), "adaptive", G_TYPE_BOOLEAN,
      gboolean((flags & DESKCODEC_ADAPTIVE) != 0), "gray", G_TYPE_BOOLEAN, gboolean((flags & DESKCODEC_GRAYSCALE) != 0),
      "lossless", G_TYPE_BOOLEAN, gboolean((flags & DESKCODEC_LOSSLESS) != 0), "mixed", G_TYPE_BOOLEAN,
      gboolean((flags & DESKCODEC_MIXED) != 0), "quality", G_TYPE_INT, config.quality, "keyframe-every", G_TYPE_INT,
      gint(self->keyframe_every), nullptr);
  GstVideoCodecState* output = gst_video_encoder_set_output_state(base, caps, state);
  gst_video_codec_state_unref(output);
  return gst_video_encoder_negotiate(base);
}

static GstFlowReturn deskcodec_enc_handle_frame(GstVideoEncoder* base, GstVideoCodecFrame* frame) {
  DeskcodecEnc* self = DESKCODEC_ENC(base);
  if (!self->encoder) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstVideoFrame picture;
  if (!gst_video_frame_map(&picture, &self->input_state->info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  // Every Nth frame goes as JPEG halves (frames 1, N + 1, ...), and any frame
  // a downstream element asks to be a keyframe.
  guint32 frame_flags = 0;
  if ((self->keyframe_every && self->frames % self->keyframe_every == 0) ||
      GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(frame)) {
    frame_flags = DESKCODEC_FORCE_KEYFRAME;
  }
  std::size_t size = 0;
  const deskcodec_status status = deskcodec_encode(
      self->encoder, static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&picture, 0)),
      GST_VIDEO_FRAME_PLANE_STRIDE(&picture, 0), self->packet->data(), self->packet->size(), frame_flags, &size);
  gst_video_frame_unmap(&picture);
  if (status != DESKCODEC_OK) {
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("Could not encode a frame"), ("%s", deskcodec_last_error()));
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  // The first packet decodes on its own, as does one whose halves all start
  // afresh; the rest build on the packets before them.
  deskcodec_packet_info info;
  const deskcodec_encoder_config config = deskcodec_encoder_get_config(self->encoder);
  const bool keyframe =
      self->frames == 0 ||
      (deskcodec_inspect_packet(self->packet->data(), size, config.flags, &info) == DESKCODEC_OK && info.keyframe);
  ++self->frames;
  frame->output_buffer = gst_buffer_new_memdup(self->packet->data(), size);
  if (keyframe) {
    GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  } else {
    GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);
  }
  return gst_video_encoder_finish_frame(base, frame);
}

static gboolean deskcodec_enc_stop(GstVideoEncoder* base) {
  release(DESKCODEC_ENC(base));
  return TRUE;
}

static void deskcodec_enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  DeskcodecEnc* self = DESKCODEC_ENC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_QUALITY:
      self->quality = g_value_get_int(value);
      // A level change takes effect from the next frame.
      if (self->encoder) deskcodec_encoder_set_quality(self->encoder, self->quality);
      break;
    case PROP_LOSSLESS:
      self->lossless = g_value_get_boolean(value);
      break;
    case PROP_MIXED:
      self->mixed = g_value_get_boolean(value);
      break;
    case PROP_ADAPTIVE:
      self->adaptive = g_value_get_boolean(value);
      break;
    case PROP_WHOLE_FRAME:
      self->whole_frame = g_value_get_boolean(value);
      break;
    case PROP_GRAY:
      self->gray = g_value_get_boolean(value);
      break;
    case PROP_KEYFRAME_EVERY:
      self->keyframe_every = g_value_get_uint(value);
      break;
    case PROP_STRIPES:
      self->stripes = g_value_get_uint(value);
      break;
    case PROP_SEED:
      self->seed = g_value_get_int64(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
  GST_OBJECT_UNLOCK(self);
}

static void deskcodec_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  DeskcodecEnc* self = DESKCODEC_ENC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_QUALITY:
      g_value_set_int(value, self->quality);
      break;
    case PROP_LOSSLESS:
      g_value_set_boolean(value, self->lossless);
      break;
    case PROP_MIXED:
      g_value_set_boolean(value, self->mixed);
      break;
    case PROP_ADAPTIVE:
      g_value_set_boolean(value, self->adaptive);
      break;
    case PROP_WHOLE_FRAME:
      g_value_set_boolean(value, self->whole_frame);
      break;
    case PROP_GRAY:
      g_value_set_boolean(value, self->gray);
      break;
    case PROP_KEYFRAME_EVERY:
      g_value_set_uint(value, self->keyframe_every);
      break;
    case PROP_STRIPES:
      g_value_set_uint(value, self->stripes);
      break;
    case PROP_SEED:
      g_value_set_int64(value, self->seed);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
  GST_OBJECT_UNLOCK(self);
}

static void deskcodec_enc_finalize(GObject* object) {
  release(DESKCODEC_ENC(object));
  G_OBJECT_CLASS(deskcodec_enc_parent_class)->finalize(object);
}

static void deskcodec_enc_class_init(DeskcodecEncClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* encoder_class = GST_VIDEO_ENCODER_CLASS(klass);
  object_class->set_property = deskcodec_enc_set_property;
  object_class->get_property = deskcodec_enc_get_property;
  object_class->finalize = deskcodec_enc_finalize;
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object_class, PROP_QUALITY,
      g_param_spec_int("quality", "Quality", "1 (smallest) to 5 (exact colours); also the JPEG quality (x 20)", 1, 5, 4,
                       GParamFlags(flags | GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      object_class, PROP_LOSSLESS,
      g_param_spec_boolean("lossless", "Lossless", "Exact pictures: moves, runs and zstd", FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_MIXED,
      g_param_spec_boolean("mixed", "Mixed",
                           "Text and UI exact, photos and video as VP9 regions (implies lossless coding elsewhere)",
                           FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_ADAPTIVE,
      g_param_spec_boolean("adaptive", "Adaptive", "JPEG halves for big changes, then a row-by-row refresh", FALSE,
                           flags));
  g_object_class_install_property(
      object_class, PROP_WHOLE_FRAME,
      g_param_spec_boolean("whole-frame", "Whole frame", "One unit per frame on one thread", FALSE, flags));
  g_object_class_install_property(object_class, PROP_GRAY,
                                  g_param_spec_boolean("gray", "Grey", "Code grey pictures", FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_KEYFRAME_EVERY,
      g_param_spec_uint("keyframe-every", "Keyframe interval",
                        "Send every Nth frame as JPEG halves (frames 1, N + 1, ...); 0 for none", 0, G_MAXUINT, 0,
                        flags));
  g_object_class_install_property(
      object_class, PROP_STRIPES,
      g_param_spec_uint("stripes", "Stripes",
                        "Lossless halves coded as this many stripes, each on its own thread (2 to 64); 0 or 1 codes "
                        "them whole",
                        0, 64, 0, flags));
  g_object_class_install_property(
      object_class, PROP_SEED,
      g_param_spec_int64("seed", "Refresh seed",
                         "Seeds the adaptive refresh's choice of rows, for the same packets on every run; -1 seeds it "
                         "from the clock",
                         -1, G_MAXUINT32, -1, flags));
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "deskcodec encoder", "Codec/Encoder/Video",
                                        "Codes screen video as deskcodec packets", "deskcodec");
  encoder_class->set_format = deskcodec_enc_set_format;
  encoder_class->handle_frame = deskcodec_enc_handle_frame;
  encoder_class->stop = deskcodec_enc_stop;
}

static void deskcodec_enc_init(DeskcodecEnc* self) {
  self->quality = 4;
  self->seed = -1;
}
