// What every encoder and decoder handle holds: one open codec state, and a
// frame in the codec's layout for callers whose frames are laid out
// otherwise. Also the geometry check both directions make at creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <new>

#include "api/api_error.h"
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

// What the codec codes as one unit, a half or (DESKCODEC_WHOLE_FRAME) the
// whole frame, with the sizes CompressFrame and DecompressFrame give the
// setup of the working buffers.
struct CodingUnit {
  std::int32_t bytes;
  std::int32_t rows;
};
CodingUnit UnitOf(std::int32_t width, std::int32_t height, std::uint32_t flags);

// Makes a handle for `config` (its geometry and flags checked) with every
// working buffer it will need, so that no frame has to make them. `Handle`
// is built from the config, checks what else it takes with a static
// CheckSettings(config), and has bool PrepareBuffers().
template <typename Handle, typename Config>
deskcodec_status CreateHandle(const Config* config, Handle** handle, std::uint32_t knownFlags, const char* what) {
  if (!handle) return Fail(DESKCODEC_INVALID_ARGUMENT, "no place for the %s", what);
  *handle = nullptr;
  if (!config) return Fail(DESKCODEC_INVALID_ARGUMENT, "no %s configuration", what);
  if (deskcodec_status status = CheckGeometry(config->width, config->height, config->flags)) return status;
  if (config->flags & ~knownFlags) {
    return Fail(DESKCODEC_INVALID_ARGUMENT, "unknown %s flags 0x%x", what, config->flags & ~knownFlags);
  }
  if (deskcodec_status status = Handle::CheckSettings(*config)) return status;
  auto* made = new (std::nothrow) Handle(*config);
  if (!made) return Fail(DESKCODEC_OUT_OF_MEMORY, "out of memory for the codec state");
  if (!made->PrepareBuffers()) {
    delete made;
    return Fail(DESKCODEC_OUT_OF_MEMORY, "out of memory for the working buffers of %dx%d frames", config->width,
                config->height);
  }
  *handle = made;
  return DESKCODEC_OK;
}

}  // namespace deskcodec::api
