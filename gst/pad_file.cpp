#include "gst/pad_file.h"

#include <cerrno>
#include <cstring>

namespace deskcodec::gst {
namespace {

struct Pulled {
  GstPad* pad;
  guint64 position;
  guint64 length;
};

ssize_t PullRead(void* cookie, char* out, size_t bytes) {
  auto* file = static_cast<Pulled*>(cookie);
  if (file->position >= file->length) return 0;
  if (bytes > file->length - file->position) bytes = file->length - file->position;
  GstBuffer* buffer = nullptr;
  if (gst_pad_pull_range(file->pad, file->position, guint(bytes), &buffer) != GST_FLOW_OK) {
    errno = EIO;
    return -1;
  }
  const gsize got = gst_buffer_extract(buffer, 0, out, bytes);
  gst_buffer_unref(buffer);
  file->position += got;
  return ssize_t(got);
}

int PullSeek(void* cookie, off64_t* offset, int whence) {
  auto* file = static_cast<Pulled*>(cookie);
  const gint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? gint64(file->position) : gint64(file->length);
  if (base + *offset < 0) {
    errno = EINVAL;
    return -1;
  }
  file->position = guint64(base + *offset);
  *offset = off64_t(file->position);
  return 0;
}

int PullClose(void* cookie) {
  auto* file = static_cast<Pulled*>(cookie);
  gst_object_unref(file->pad);
  delete file;
  return 0;
}

struct Pushed {
  GstPad* pad;
  GstFlowReturn* flow;
  guint64 position;
  bool segment_sent;
};

bool SendSegment(Pushed* file) {
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_BYTES);
  segment.start = file->position;
  segment.position = file->position;
  file->segment_sent = true;
  return gst_pad_push_event(file->pad, gst_event_new_segment(&segment));
}

ssize_t PushWrite(void* cookie, const char* data, size_t bytes) {
  auto* file = static_cast<Pushed*>(cookie);
  if (*file->flow == GST_FLOW_OK && !file->segment_sent && !SendSegment(file)) *file->flow = GST_FLOW_ERROR;
  if (*file->flow != GST_FLOW_OK) {
    errno = EIO;
    return -1;
  }
  GstBuffer* buffer = gst_buffer_new_memdup(data, bytes);
  GST_BUFFER_OFFSET(buffer) = file->position;
  *file->flow = gst_pad_push(file->pad, buffer);
  if (*file->flow != GST_FLOW_OK) {
    errno = EIO;
    return -1;
  }
  file->position += bytes;
  return ssize_t(bytes);
}

int PushSeek(void* cookie, off64_t* offset, int whence) {
  auto* file = static_cast<Pushed*>(cookie);
  if (whence != SEEK_SET || *offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (guint64(*offset) == file->position) return 0;
  file->position = guint64(*offset);
  if (!SendSegment(file)) {
    errno = ESPIPE;  // downstream cannot go back (not a file)
    return -1;
  }
  return 0;
}

int PushClose(void* cookie) {
  auto* file = static_cast<Pushed*>(cookie);
  gst_object_unref(file->pad);
  delete file;
  return 0;
}

}  // namespace

std::FILE* OpenPulledFile(GstPad* sinkpad) {
  gint64 length = -1;
  if (!gst_pad_peer_query_duration(sinkpad, GST_FORMAT_BYTES, &length) || length < 0) return nullptr;
  auto* file = new Pulled{GST_PAD(gst_object_ref(sinkpad)), 0, guint64(length)};
  std::FILE* stream = fopencookie(file, "rb", cookie_io_functions_t{PullRead, nullptr, PullSeek, PullClose});
  if (!stream) PullClose(file);
  return stream;
}

std::FILE* OpenPushedFile(GstPad* srcpad, GstFlowReturn* flow) {
  *flow = GST_FLOW_OK;
  auto* file = new Pushed{GST_PAD(gst_object_ref(srcpad)), flow, 0, false};
  std::FILE* stream = fopencookie(file, "wb", cookie_io_functions_t{nullptr, PushWrite, PushSeek, PushClose});
  if (!stream) PushClose(file);
  return stream;
}

}  // namespace deskcodec::gst
