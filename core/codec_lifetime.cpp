#include "core/codec_lifetime.h"

#include <cwchar>

#include "platform/system.h"

namespace deskcodec {

// Reports no failure: if a size query, allocation or search fails, jpegEncoderClsid keeps its old
// value.
void FindJpegEncoder(CodecState& state) {
  bool started = false;
  if (state.gdiplusTokens[0] == 0) {
    platform::StartImaging(&state.gdiplusTokens[0]);
    started = true;
  }
  if (state.gdiplusTokens[1] == 0) {
    platform::StartImaging(&state.gdiplusTokens[1]);
  } else if (!started) {
    return;  // both already running: the encoder was found before
  }

  unsigned count = 0;
  unsigned bytes = 0;
  if (!platform::GetImageEncodersSize(&count, &bytes) || count == 0 || bytes == 0) return;
  void* block = platform::AllocateBuffer(bytes);
  if (!block) return;
  auto* list = static_cast<platform::ImageCodecInfo*>(block);
  if (platform::GetImageEncoders(count, bytes, list)) {
    for (unsigned i = 0; i < count; ++i) {
      if (list[i].mimeType && std::wcscmp(list[i].mimeType, L"image/jpeg") == 0) {
        // Copied by value, because the list is freed below.
        state.jpegEncoderClsid = list[i].clsid;
        break;
      }
    }
  }
  platform::FreeBuffer(block);
}

void OpenCodec(CodecState& state) {
  // A second open without a close first gives back what the first one held.
  if (state.isOpen) {
    ReleaseEncoder(state);
    ReleaseDecoder(state);
  }
  FindJpegEncoder(state);
  state.encoderAllocatedBytes = 0;
  state.decoderAllocatedBytes = 0;
  SeedRefresh(state, platform::TickCount());
  state.isOpen = true;
}

void SeedRefresh(CodecState& state, std::uint32_t seed) {
  state.encoderHalves[0].randomState = seed;
  state.encoderHalves[1].randomState = seed ^ 0x5DEECE66u;
}

void CloseCodec(CodecState& state) {
  for (platform::ImagingToken& token : state.gdiplusTokens) {
    if (token != 0) {
      platform::StopImaging(token);
      // Zero marks the token as stopped, so a second close skips it.
      token = 0;
    }
  }
  ReleaseEncoder(state);  // each does nothing when its direction holds nothing
  ReleaseDecoder(state);
  state.isOpen = false;
}

}  // namespace deskcodec
