#include "decoder/decode_regions.h"

#include <new>

#include "format/vp9_frame_header.h"
#include "platform/system.h"
#include "platform/video_codec.h"

namespace deskcodec {
namespace {

constexpr int kVideoThreads = 2;

struct RegionStream {
  bool live = false;
  RegionRect rect{};
  platform::VideoDecoder* video = nullptr;
  std::uint32_t* pixels = nullptr;
  std::size_t capacity = 0;  // pixels
};

struct RegionDecoder {
  RegionStream slots[kMaxRegions];
  RegionOverlay overlay;
};

void EndStream(RegionStream& stream) {
  platform::DestroyVideoDecoder(stream.video);
  platform::FreeBuffer(stream.pixels);
  stream = RegionStream{};
}

void Release(void* work) {
  auto* decoder = static_cast<RegionDecoder*>(work);
  for (RegionStream& stream : decoder->slots) EndStream(stream);
  decoder->~RegionDecoder();
  platform::FreeBuffer(decoder);
}

RegionDecoder* Regions(CodecState& state) {
  if (!state.decoderRegions.work) {
    void* block = platform::AllocateBuffer(sizeof(RegionDecoder));
    if (!block) return nullptr;
    state.decoderRegions = HalfWork{new (block) RegionDecoder, Release};
  }
  return static_cast<RegionDecoder*>(state.decoderRegions.work);
}

// The frame's header must match the region: profile 1, 4:4:4, shown, a
// keyframe where the stream starts, and its own size (when it gives one) the
// region's, so the library never makes pictures of another size.
bool FrameFitsRegion(const RegionEntry& entry) {
  Vp9FrameFacts facts;
  if (!ReadVp9Frame(entry.data, entry.length, facts)) return false;
  if (entry.starts && !facts.keyframe) return false;
  return !facts.hasSize || (facts.width == entry.rect.width && facts.height == entry.rect.height);
}

bool DecodeInto(RegionStream& stream, const RegionEntry& entry) {
  if (entry.starts) {
    platform::DestroyVideoDecoder(stream.video);
    stream.live = false;
    stream.video = platform::CreateVideoDecoder(kVideoThreads);
    if (!stream.video) return false;
    stream.rect = entry.rect;
    const std::size_t pixels = std::size_t(entry.rect.width) * std::size_t(entry.rect.height);
    if (stream.capacity < pixels) {
      platform::FreeBuffer(stream.pixels);
      stream.capacity = 0;
      stream.pixels = static_cast<std::uint32_t*>(platform::AllocateBuffer(pixels * 4));
      if (!stream.pixels) return false;
      stream.capacity = pixels;
    }
  }
  platform::VideoPlanes planes;
  if (!platform::DecodeVideoFrame(stream.video, entry.data, entry.length, &planes) ||
      planes.width != entry.rect.width || planes.height != entry.rect.height) {
    stream.live = false;  // its references are no longer the encoder's
    return false;
  }
  stream.live = true;
  for (std::int32_t row = 0; row < planes.height; ++row) {
    RegionRowFromPlanes(planes.plane[0] + std::ptrdiff_t{row} * planes.stride[0],
                        planes.plane[1] + std::ptrdiff_t{row} * planes.stride[1],
                        planes.plane[2] + std::ptrdiff_t{row} * planes.stride[2], planes.width,
                        stream.pixels + std::size_t(row) * std::size_t(planes.width));
  }
  return true;
}

}  // namespace

bool DecodeRegionBlock(CodecState& state, const DecodeJob& frame, const std::uint8_t* payload, std::size_t bytes,
                       bool wholeFrame, std::size_t& blockBytes) {
  RegionBlock block;
  if (!ParseRegionBlock(payload, bytes, RegionFrameOf(frame.width, frame.height, wholeFrame), block)) return false;
  RegionDecoder* decoder = Regions(state);
  if (!decoder) return false;
  decoder->overlay = RegionOverlay{};
  for (int i = 0; i < block.count; ++i) {
    const RegionEntry& entry = block.entries[i];
    const RegionStream& stream = decoder->slots[entry.slot];
    if (!entry.starts && (!stream.live || stream.rect != entry.rect)) return false;
    if (entry.data && !FrameFitsRegion(entry)) return false;
  }
  for (int i = 0; i < block.count; ++i) {
    const RegionEntry& entry = block.entries[i];
    if (entry.data && !DecodeInto(decoder->slots[entry.slot], entry)) return false;
  }
  unsigned listed = 0;
  for (int i = 0; i < block.count; ++i) {
    const RegionEntry& entry = block.entries[i];
    listed |= 1u << entry.slot;
    if (entry.data) {
      decoder->overlay.pictures[decoder->overlay.count++] =
          RegionPicture{entry.rect, decoder->slots[entry.slot].pixels, entry.mask};
    }
  }
  for (int slot = 0; slot < kMaxRegions; ++slot) {
    if (!(listed >> slot & 1u)) EndStream(decoder->slots[slot]);
  }
  blockBytes = bytes - block.restBytes;
  return true;
}

void EndRegionStreams(CodecState& state) {
  if (!state.decoderRegions.work) return;
  auto* decoder = static_cast<RegionDecoder*>(state.decoderRegions.work);
  for (RegionStream& stream : decoder->slots) {
    if (stream.live || stream.video) EndStream(stream);
  }
  decoder->overlay = RegionOverlay{};
}

const RegionOverlay* PacketRegions(const CodecState& state) {
  if (!state.decoderRegions.work) return nullptr;
  const auto* decoder = static_cast<const RegionDecoder*>(state.decoderRegions.work);
  return decoder->overlay.count > 0 ? &decoder->overlay : nullptr;
}

}  // namespace deskcodec
