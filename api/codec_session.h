// What every encoder and decoder handle holds: one open codec state, and a
// frame in the codec's layout for callers whose frames are laid out
// otherwise. Also the geometry check both directions make at creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/codec_state.h"
#include "deskcodec/deskcodec.h"

namespace deskcodec::api {

class CodecSession {
 public:
  CodecSession(std::int32_t width, std::int32_t height);
  ~CodecSession();
  CodecSession(const CodecSession&) = delete;
  CodecSession& operator=(const CodecSession&) = delete;

  CodecState& state() { return state_; }
  // The frame in the codec's layout, made (zeroed) at the first call that
  // needs it and kept for the session; nullptr when it cannot be had.
  std::uint8_t* Staging();

 private:
  CodecState state_{};
  std::size_t frameBytes_;
  std::unique_ptr<std::uint8_t[]> staging_;
};

// DESKCODEC_INVALID_ARGUMENT, with the reason, for a frame size the codec
// does not code in the mode `flags` asks for.
deskcodec_status CheckGeometry(std::int32_t width, std::int32_t height, std::uint32_t flags);

}  // namespace deskcodec::api
