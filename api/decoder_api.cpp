// The C interface's decoder: one codec session per handle, packets handed to
// DecompressFrame with the caller's frame and its stride, or, for what cannot
// be decoded through a stride (exact halves, odd widths), with the session's
// own frame in the codec's layout, copied out after.
#include "api/api_error.h"
#include "api/codec_session.h"
#include "api/frame_layout.h"
#include "api/packet_layout.h"
#include "core/codec_flags.h"
#include "core/frame_geometry.h"
#include "decoder/decompress_frame.h"
#include "format/frame_packet.h"

using deskcodec::api::Fail;

struct deskcodec_decoder {
  explicit deskcodec_decoder(const deskcodec_decoder_config& c) : config(c), session(c.width, c.height) {}
  static deskcodec_status CheckSettings(const deskcodec_decoder_config& c) {
    const std::uint64_t pixels = std::uint64_t(c.width) * std::uint64_t(c.height);
    const std::uint32_t budget = c.max_pixels != 0 ? c.max_pixels : DESKCODEC_DEFAULT_MAX_PIXELS;
    if (pixels > budget) {
      return Fail(DESKCODEC_INVALID_ARGUMENT,
                  "frame size %dx%d is %llu pixels, more than the decoder's budget of %u (raise max_pixels)", c.width,
                  c.height, static_cast<unsigned long long>(pixels), budget);
    }
    return DESKCODEC_OK;
  }
  bool PrepareBuffers() {
    const deskcodec::api::CodingUnit unit = deskcodec::api::UnitOf(config.width, config.height, config.flags);
    return deskcodec::SetupDecoder(session.state(), unit.bytes, config.width, unit.rows);
  }
  deskcodec_decoder_config config;
  deskcodec::api::CodecSession session;
  // The session's frame shows what the caller was last given.
  bool stagingHoldsPicture = false;
  // The caller's frame the last packet was decoded into, through this stride.
  const std::uint8_t* lastFrame = nullptr;
  std::ptrdiff_t lastStride = 0;
};

namespace {

bool WholeFrame(const deskcodec_decoder_config& config) { return (config.flags & DESKCODEC_WHOLE_FRAME) != 0; }

}  // namespace

extern "C" {

deskcodec_status deskcodec_decoder_create(const deskcodec_decoder_config* config, deskcodec_decoder** decoder) {
  return deskcodec::api::CreateHandle(config, decoder, DESKCODEC_WHOLE_FRAME | DESKCODEC_FRAME_KEPT, "decoder");
}

void deskcodec_decoder_destroy(deskcodec_decoder* decoder) { delete decoder; }

deskcodec_status deskcodec_decode(deskcodec_decoder* decoder, const uint8_t* packet, size_t packet_size,
                                  uint8_t* top_row, ptrdiff_t stride) {
  if (!decoder || (!packet && packet_size > 0) || !top_row) {
    return Fail(DESKCODEC_INVALID_ARGUMENT, "decode: a null decoder, packet or frame pointer");
  }
  const deskcodec_decoder_config& config = decoder->config;
  const deskcodec::api::FrameLayout layout{config.width, config.height, stride};
  if (!layout.RowsFit()) {
    return Fail(DESKCODEC_INVALID_ARGUMENT, "decode: a row stride of %td bytes does not hold %d pixels", stride,
                config.width);
  }
  // The layout check says what is wrong; the codec makes the same check.
  deskcodec_packet_info info;
  if (deskcodec_status status = deskcodec::api::ReadPacketLayout(packet, packet_size, config.flags, info)) {
    return status;
  }
  if (packet_size > UINT32_MAX) return Fail(DESKCODEC_BAD_PACKET, "decode: a packet over 4 GiB");

  // Halves are decoded through the caller's stride, but for delta halves of
  // an odd width (the stream pairs pixels across row ends) and exact halves
  // in rows not a whole number of pixels apart. Then the session's own frame,
  // in the codec's layout, holds the picture between packets, so a half that
  // fails to decode keeps showing what it showed; it takes the caller's
  // picture when the packet before went straight to the caller. Given the
  // frame it drew the last packet into, exact halves write only what changed.
  bool exact = false;
  for (std::int32_t h = 0; h < info.half_count; ++h) exact = exact || info.kind[h] == deskcodec::PAYLOAD_EXACT;
  const bool direct =
      layout.IsCodecLayout() ||
      (deskcodec::DecodesIntoSpacedRows(config.width, info.kind, info.half_count) && (stride % 4 == 0 || !exact));
  // Split packets leave the last row in memory (the top row of an odd
  // height) uncoded; the caller's row stays as it was.
  const std::int32_t codedRows = WholeFrame(config) ? config.height : config.height & ~1;
  std::uint8_t* pixels = layout.CodecRow(top_row, 0);
  if (!direct) {
    pixels = decoder->session.Staging();
    if (!pixels) return Fail(DESKCODEC_OUT_OF_MEMORY, "decode: out of memory for the frame in the codec's layout");
    if (!decoder->stagingHoldsPicture) deskcodec::api::CopyIntoCodecLayout(layout, top_row, pixels);
  }
  deskcodec::DecodeJob job{config.width, config.height,
                           packet,       static_cast<std::uint32_t>(packet_size),
                           pixels,       config.flags & ~DESKCODEC_FRAME_KEPT};
  if (direct) job.rowStride = -layout.stride;
  const bool frameKept = (config.flags & DESKCODEC_FRAME_KEPT) != 0;
  job.outputKept = direct ? frameKept && top_row == decoder->lastFrame && stride == decoder->lastStride
                          : decoder->stagingHoldsPicture;
  const deskcodec::CodecStatus status = deskcodec::DecompressFrame(decoder->session.state(), job);
  const bool drawn = status == deskcodec::CodecStatus::kOk || status == deskcodec::CodecStatus::kHalfFailed;
  if (!direct && drawn) deskcodec::api::CopyOutOfCodecLayout(layout, pixels, codedRows, top_row);
  if (drawn) decoder->stagingHoldsPicture = !direct;
  if (status != deskcodec::CodecStatus::kBadPacket) {
    decoder->lastFrame = drawn && direct ? top_row : nullptr;
    decoder->lastStride = stride;
  }
  switch (status) {
    case deskcodec::CodecStatus::kOk:
      return DESKCODEC_OK;
    case deskcodec::CodecStatus::kHalfFailed:
      return Fail(DESKCODEC_BAD_PACKET, "decode: a half of the packet did not decode");
    case deskcodec::CodecStatus::kBadPacket:
      return Fail(DESKCODEC_BAD_PACKET, "decode: the codec refused the packet");
    case deskcodec::CodecStatus::kMemory:
      return Fail(DESKCODEC_OUT_OF_MEMORY, "decode: out of memory for the working buffers");
    case deskcodec::CodecStatus::kBadFrame:
      break;
  }
  return Fail(DESKCODEC_INTERNAL, "decode: the codec refused a frame its handle accepted");
}

deskcodec_decoder_config deskcodec_decoder_get_config(const deskcodec_decoder* decoder) {
  return decoder ? decoder->config : deskcodec_decoder_config{};
}

}  // extern "C"
