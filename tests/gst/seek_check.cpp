// Seeks a session played through decodebin to frames in a given order and
// checks that each shows the tool's decode of that frame: the demuxer goes
// back to the keyframe before it and the decoder starts its references
// afresh. Usage: seek_check SESSION RAW_FRAMES FPS FRAME...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: seek_check SESSION RAW_FRAMES FPS FRAME...\n");
    return 2;
  }
  std::FILE* raw = std::fopen(argv[2], "rb");
  if (!raw) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<unsigned char> frames;
  unsigned char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, raw)) > 0;) frames.insert(frames.end(), chunk, chunk + n);
  std::fclose(raw);
  const int fps = std::atoi(argv[3]);

  const std::string description = "filesrc location=\"" + std::string(argv[1]) +
                                  "\" ! decodebin ! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::fprintf(stderr, "pipeline: %s\n", error->message);
    return 1;
  }
  GstAppSink* sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
    std::fprintf(stderr, "the pipeline does not preroll\n");
    return 1;
  }
  int failures = 0;
  for (int i = 4; i < argc; ++i) {
    const int frame = std::atoi(argv[i]);
    if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                 gint64(frame) * GST_SECOND / fps) ||
        gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
      std::fprintf(stderr, "seek to frame %d failed\n", frame);
      return 1;
    }
    GstSample* sample = gst_app_sink_try_pull_preroll(sink, 10 * GST_SECOND);
    if (!sample) {
      std::fprintf(stderr, "no picture after the seek to frame %d\n", frame);
      return 1;
    }
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const std::size_t bytes = map.size;
    const bool same = (std::size_t(frame) + 1) * bytes <= frames.size() &&
                      std::memcmp(map.data, frames.data() + std::size_t(frame) * bytes, bytes) == 0;
    std::printf("seek to frame %d (%" GST_TIME_FORMAT "): %s\n", frame, GST_TIME_ARGS(GST_BUFFER_PTS(buffer)),
                same ? "the tool's picture" : "OTHER PICTURE");
    failures += !same;
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return failures ? 1 : 0;
}
