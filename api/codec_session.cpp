/*
 * Ties a codec state to the lifetime of its handle and works out the sizes that handle needs.
 * CreateHandle runs CheckGeometry before it builds a session, so the constructor multiplies width
 * and height unchecked. UnitOf then sizes the working buffers, and Staging supplies a frame only
 * when the caller's own cannot be used directly.
 */
#include "api/codec_session.h"

#include <new>

#include "api/api_error.h"
#include "core/codec_flags.h"
#include "core/codec_lifetime.h"
#include "core/frame_geometry.h"

namespace deskcodec::api {

CodecSession::CodecSession(std::int32_t width, std::int32_t height)
    : frameBytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
  OpenCodec(state_);
}

CodecSession::~CodecSession() { CloseCodec(state_); }

std::uint8_t* CodecSession::Staging() {
  // After a failed allocation the pointer stays null, so the next call tries again.
  if (!staging_) staging_.reset(new (std::nothrow) std::uint8_t[frameBytes_]());
  return staging_.get();
}

CodingUnit UnitOf(std::int32_t width, std::int32_t height, std::uint32_t flags) {
  if (flags & CODEC_WHOLE_FRAME) return {WholeFrameBytes(width, height), height};
  // A height of 5 gives halves of 2 rows, leaving one row uncoded.
  return {SplitHalfBytes(width, height), height >> 1};
}

deskcodec_status CheckGeometry(std::int32_t width, std::int32_t height, std::uint32_t flags) {
  const bool wholeFrame = (flags & CODEC_WHOLE_FRAME) != 0;
  switch (CheckFrameSize(width, height, wholeFrame)) {
    case FrameSizeFault::kNone:
      return DESKCODEC_OK;
    case FrameSizeFault::kNoPixels:
      return Fail(DESKCODEC_INVALID_ARGUMENT, "frame size %dx%d has no pixels", width, height);
    case FrameSizeFault::kTooFewRows:
      return Fail(DESKCODEC_INVALID_ARGUMENT, "frame size %dx%d: split coding needs at least 2 rows", width, height);
    case FrameSizeFault::kTooLarge:
      return Fail(DESKCODEC_INVALID_ARGUMENT, "frame size %dx%d is over 2 GiB", width, height);
  }
  return Fail(DESKCODEC_INTERNAL, "frame size %dx%d was not judged", width, height);
}

}  // namespace deskcodec::api
