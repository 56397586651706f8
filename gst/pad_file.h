// stdio streams over pads, so that the session reader and writer, which work
// on a FILE*, read from an upstream element in pull mode and write to a
// downstream one.
#pragma once

#include <cstdio>

#include <gst/gst.h>

namespace deskcodec::gst {

// Reads `sinkpad`'s peer by offset (pull mode); its length comes from a
// bytes duration query. NULL when the peer gives no length.
std::FILE* OpenPulledFile(GstPad* sinkpad);

// Pushes what is written as buffers from `srcpad`; a seek sends a bytes
// segment that starts at the new position (filesink writes there). The first
// write sends the first segment. After a failed push, *flow holds why and
// every later write fails.
std::FILE* OpenPushedFile(GstPad* srcpad, GstFlowReturn* flow);

}  // namespace deskcodec::gst
