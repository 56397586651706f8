// The C interface's encoder: one codec session per handle, frames handed to
// CompressFrame in the codec's layout.
#include "api/api_error.h"
#include "api/codec_session.h"
#include "api/frame_layout.h"
#include "core/codec_flags.h"
#include "core/codec_lifetime.h"
#include "core/frame_geometry.h"
#include "encoder/compress_frame.h"
#include "encoder/encode_exact.h"
#include "encoder/encode_stripes.h"
#include "format/exact_stripes.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

using deskcodec::api::Fail;

namespace {

// Used both at creation and by set_quality, so config.quality stays within 1..5 and its cast to
// unsigned in deskcodec_encode cannot meet a negative number.
deskcodec_status CheckQuality(std::int32_t quality) {
  if (quality < 1 || quality > 5) return Fail(DESKCODEC_INVALID_ARGUMENT, "quality %d is outside 1..5", quality);
  return DESKCODEC_OK;
}

}  // namespace

struct deskcodec_encoder {
  explicit deskcodec_encoder(const deskcodec_encoder_config& c) : config(c), session(c.width, c.height) {}
  static deskcodec_status CheckSettings(const deskcodec_encoder_config& c) { return CheckQuality(c.quality); }
  // Lossless mode's working memory is made here too, so that no frame has to.
  bool PrepareBuffers() {
    const deskcodec::api::CodingUnit unit = deskcodec::api::UnitOf(config.width, config.height, config.flags);
    if (!deskcodec::SetupEncoder(session.state(), unit.bytes, unit.rows)) return false;
    try {
      for (int h = 0; h < 2; ++h) {
        changedRows[h].assign(std::size_t(unit.rows), 0);
        settledRows[h].assign(std::size_t(unit.rows), 0);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    if ((config.flags & (DESKCODEC_LOSSLESS | DESKCODEC_MIXED)) == 0) return true;
    const int halves = (config.flags & DESKCODEC_WHOLE_FRAME) ? 1 : 2;
    for (int h = 0; h < halves; ++h) {
      if (!deskcodec::EnsureExactEncoder(session.state().encoderHalves[h], config.width, unit.rows)) return false;
    }
    return true;
  }
  deskcodec_encoder_config config;
  deskcodec::api::CodecSession session;
  // Changed rectangles: per unit, the rows a frame touches and the rows the
  // encoder found settled (see EncodeJob). Tracking starts with the first
  // deskcodec_encode_changed and stops with a deskcodec_encode.
  std::vector<std::uint8_t> changedRows[2];
  std::vector<std::uint8_t> settledRows[2];
  bool tracking = false;
  std::int32_t trackedQuality = 0;
  std::uint32_t stripes = 0;
};

namespace {

constexpr std::uint32_t kConfigFlags =
    DESKCODEC_WHOLE_FRAME | DESKCODEC_ADAPTIVE | DESKCODEC_GRAYSCALE | DESKCODEC_LOSSLESS | DESKCODEC_MIXED;
static_assert(DESKCODEC_WHOLE_FRAME == deskcodec::CODEC_WHOLE_FRAME &&
              DESKCODEC_ADAPTIVE == deskcodec::CODEC_ADAPTIVE && DESKCODEC_GRAYSCALE == deskcodec::CODEC_GRAYSCALE &&
              DESKCODEC_LOSSLESS == deskcodec::CODEC_LOSSLESS && DESKCODEC_MIXED == deskcodec::CODEC_MIXED &&
              DESKCODEC_FORCE_KEYFRAME == deskcodec::CODEC_FORCE_KEYFRAME);

}  // namespace

namespace {

// Marks the rows of each unit that `changed` touches. The frame's top row
// is the codec's last; unit h holds the codec's rows from h * rows on.
void MarkChangedRows(deskcodec_encoder& encoder, const deskcodec_rect* changed, size_t count) {
  const deskcodec_encoder_config& config = encoder.config;
  const deskcodec::api::CodingUnit unit = deskcodec::api::UnitOf(config.width, config.height, config.flags);
  const int units = (config.flags & DESKCODEC_WHOLE_FRAME) ? 1 : 2;
  for (int h = 0; h < units; ++h) encoder.changedRows[h].assign(std::size_t(unit.rows), 0);
  for (size_t i = 0; i < count; ++i) {
    const deskcodec_rect& rect = changed[i];
    if (rect.width <= 0 || rect.height <= 0 || rect.x >= config.width || rect.x + std::int64_t(rect.width) <= 0) {
      continue;
    }
    const std::int64_t top = std::max<std::int64_t>(0, rect.y);
    const std::int64_t bottom = std::min<std::int64_t>(config.height, std::int64_t(rect.y) + rect.height);
    for (std::int64_t y = top; y < bottom; ++y) {
      const std::int64_t codecRow = config.height - 1 - y;
      const std::int64_t h = codecRow / unit.rows;
      if (h < units) encoder.changedRows[h][std::size_t(codecRow - h * unit.rows)] = 1;
    }
  }
}

}  // namespace

extern "C" {

deskcodec_status deskcodec_encoder_create(const deskcodec_encoder_config* config, deskcodec_encoder** encoder) {
  return deskcodec::api::CreateHandle(config, encoder, kConfigFlags, "encoder");
}

void deskcodec_encoder_destroy(deskcodec_encoder* encoder) { delete encoder; }

deskcodec_status deskcodec_encode(deskcodec_encoder* encoder, const uint8_t* top_row, ptrdiff_t stride, uint8_t* packet,
                                  size_t packet_capacity, uint32_t frame_flags, size_t* packet_size) {
  if (encoder) encoder->tracking = false;
  return deskcodec_encode_changed(encoder, top_row, stride, nullptr, SIZE_MAX, packet, packet_capacity, frame_flags,
                                  packet_size);
}

deskcodec_status deskcodec_encode_changed(deskcodec_encoder* encoder, const uint8_t* top_row, ptrdiff_t stride,
                                          const deskcodec_rect* changed, size_t count, uint8_t* packet,
                                          size_t packet_capacity, uint32_t frame_flags, size_t* packet_size) {
  if (packet_size) *packet_size = 0;
  // SIZE_MAX rectangles (from deskcodec_encode): no changes known.
  const bool known = count != SIZE_MAX;
  if (known && count > 0 && !changed) {
    return Fail(DESKCODEC_INVALID_ARGUMENT, "encode: %zu changed rectangles at a null pointer", count);
  }
  if (!encoder || !top_row || !packet || !packet_size) {
    return Fail(DESKCODEC_INVALID_ARGUMENT, "encode: a null encoder, frame, packet or size pointer");
  }
  const deskcodec_encoder_config& config = encoder->config;
  const deskcodec::api::FrameLayout layout{config.width, config.height, stride};
  if (!layout.RowsFit()) {
    return Fail(DESKCODEC_INVALID_ARGUMENT, "encode: a row stride of %td bytes does not hold %d pixels", stride,
                config.width);
  }
  if (frame_flags & ~DESKCODEC_FORCE_KEYFRAME) {
    return Fail(DESKCODEC_INVALID_ARGUMENT, "encode: unknown frame flags 0x%x",
                frame_flags & ~DESKCODEC_FORCE_KEYFRAME);
  }
  const size_t needed = deskcodec_encoder_max_packet_size(encoder);
  if (packet_capacity < needed) {
    return Fail(DESKCODEC_BUFFER_TOO_SMALL, "encode: a packet buffer of %zu bytes, the codec needs %zu",
                packet_capacity, needed);
  }

  // The codec reads the caller's rows in place, through the stride: exact
  // halves of any width, delta halves of an even width (pairs never cross a
  // row end) or in the codec's own layout. Anything else, and any frame that
  // grey conversion (which rewrites the input) will read, goes through a
  // copy in the codec's layout, as does every frame of mixed mode (its
  // region step reads packed rows).
  auto* pixels = const_cast<std::uint8_t*>(layout.CodecRow(top_row, 0));
  const bool lossless = (config.flags & DESKCODEC_LOSSLESS) != 0;
  const bool inPlace = (config.flags & (DESKCODEC_GRAYSCALE | DESKCODEC_MIXED)) == 0 && stride % 4 == 0 &&
                       (lossless || config.width % 2 == 0 || layout.IsCodecLayout());
  if (!inPlace) {
    pixels = encoder->session.Staging();
    if (!pixels) return Fail(DESKCODEC_OUT_OF_MEMORY, "encode: out of memory for a copy of the frame");
    deskcodec::api::CopyIntoCodecLayout(layout, top_row, pixels);
  }
  deskcodec::EncodeJob job{config.width, config.height, pixels, config.flags | frame_flags,
                           static_cast<std::uint32_t>(config.quality)};
  if (inPlace) job.rowStride = -stride;
  job.stripes = encoder->stripes;
  // Mixed mode draws region pictures into the references wherever a region
  // lies, changed or not: it compares every row.
  if (known && (config.flags & DESKCODEC_MIXED) == 0) {
    // Rows are trusted only once they settled under this quality's mask.
    const int units = (config.flags & DESKCODEC_WHOLE_FRAME) ? 1 : 2;
    const deskcodec::api::CodingUnit unit = deskcodec::api::UnitOf(config.width, config.height, config.flags);
    const bool trust = encoder->tracking && encoder->trackedQuality == config.quality;
    if (!trust) {
      for (int h = 0; h < units; ++h) encoder->settledRows[h].assign(std::size_t(unit.rows), 0);
    }
    MarkChangedRows(*encoder, changed, count);
    for (int h = 0; h < units; ++h) {
      job.settledRows[h] = encoder->settledRows[h].data();
      job.changedRows[h] = encoder->changedRows[h].data();
    }
    encoder->tracking = true;
    encoder->trackedQuality = config.quality;
  }
  const deskcodec::CompressedFrame result = deskcodec::CompressFrame(encoder->session.state(), job, packet);
  switch (result.status) {
    case deskcodec::CodecStatus::kOk:
      if (result.bytes > needed) return Fail(DESKCODEC_INTERNAL, "encode: the codec wrote more than its bound");
      *packet_size = result.bytes;
      return DESKCODEC_OK;
    case deskcodec::CodecStatus::kMemory:
      encoder->tracking = false;
      return Fail(DESKCODEC_OUT_OF_MEMORY, "encode: out of memory for the working buffers");
    default:
      return Fail(DESKCODEC_INTERNAL, "encode: the codec refused a frame its handle accepted");
  }
}

// A refused value leaves the current quality in place. A new one takes effect with the next
// deskcodec_encode, which reads it from the configuration.
deskcodec_status deskcodec_encoder_set_quality(deskcodec_encoder* encoder, int32_t quality) {
  if (!encoder) return Fail(DESKCODEC_INVALID_ARGUMENT, "set quality: a null encoder");
  if (deskcodec_status status = CheckQuality(quality)) return status;
  encoder->config.quality = quality;
  return DESKCODEC_OK;
}

deskcodec_status deskcodec_encoder_set_refresh_seed(deskcodec_encoder* encoder, uint32_t seed) {
  if (!encoder) return Fail(DESKCODEC_INVALID_ARGUMENT, "set refresh seed: a null encoder");
  deskcodec::SeedRefresh(encoder->session.state(), seed);
  return DESKCODEC_OK;
}

deskcodec_status deskcodec_encoder_set_stripes(deskcodec_encoder* encoder, uint32_t stripes) {
  if (!encoder) return Fail(DESKCODEC_INVALID_ARGUMENT, "set stripes: a null encoder");
  if (stripes > deskcodec::kMaxExactStripes) {
    return Fail(DESKCODEC_INVALID_ARGUMENT, "set stripes: %u stripes, at most %u", stripes,
                deskcodec::kMaxExactStripes);
  }
  const deskcodec_encoder_config& config = encoder->config;
  const deskcodec::api::CodingUnit unit = deskcodec::api::UnitOf(config.width, config.height, config.flags);
  const bool striped = (config.flags & DESKCODEC_LOSSLESS) != 0 && (config.flags & DESKCODEC_WHOLE_FRAME) == 0;
  const std::uint32_t usable = striped ? deskcodec::UsableStripes(stripes, config.width, unit.rows) : 0;
  if (usable != 0) {
    for (deskcodec::EncoderHalf& half : encoder->session.state().encoderHalves) {
      if (!deskcodec::EnsureStripeEncoders(half, config.width, unit.rows, usable)) {
        return Fail(DESKCODEC_OUT_OF_MEMORY, "set stripes: out of memory for the stripes' working buffers");
      }
    }
  }
  encoder->stripes = stripes;
  return DESKCODEC_OK;
}

// Returns a copy that includes later quality changes, or a zeroed configuration for a null
// encoder.
deskcodec_encoder_config deskcodec_encoder_get_config(const deskcodec_encoder* encoder) {
  return encoder ? encoder->config : deskcodec_encoder_config{};
}

// The bound depends on geometry and flags but not on quality, so a buffer sized once serves every
// frame of the handle. A null encoder gives 0.
size_t deskcodec_encoder_max_packet_size(const deskcodec_encoder* encoder) {
  return encoder ? deskcodec_max_packet_size(encoder->config.width, encoder->config.height, encoder->config.flags) : 0;
}

}  // extern "C"
