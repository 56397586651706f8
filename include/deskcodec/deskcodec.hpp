// deskcodec for C++20: a header-only layer over the C interface of
// deskcodec.h, with spans for buffers and results as values.
//
// An Encoder turns 32-bit BGRX screen frames into packets; a Decoder turns
// those packets back into frames. Each object owns one codec session: frames
// of one stream go through one object, in order, all with the geometry the
// object was made for. Objects are independent of each other, so one process
// can run as many sessions as it likes, each on its own thread if it wants.
//
//   auto encoder = deskcodec::Encoder::Create({1920, 1080}, {.quality = 4});
//   auto decoder = deskcodec::Decoder::Create({1920, 1080});
//   std::vector<std::uint8_t> frame(1920 * 1080 * 4), shown(frame.size());
//   std::vector<std::uint8_t> packet(encoder->MaxPacketBytes());
//   for (...) {
//     auto size = encoder->EncodeInto(frame, packet);   // Result<std::size_t>
//     if (!size) { report(size.error().message); break; }
//     auto status = decoder->DecodeInto(std::span(packet).first(*size), shown);
//   }
//
// Nothing here prints, throws (except value() on an error, see Result) or
// reads files; every failure comes back as an Error value. The Into calls
// allocate nothing; Encode() and Decode() return new vectors.
#ifndef DESKCODEC_DESKCODEC_HPP
#define DESKCODEC_DESKCODEC_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "deskcodec/deskcodec.h"

namespace deskcodec {

// The library's version, "major.minor.patch", from the build.
inline const char* Version() { return deskcodec_version(); }

// The C interface's statuses, and kClosed for an object that was moved from.
enum class ErrorCode {
  kOk = DESKCODEC_OK,
  kInvalidArgument = DESKCODEC_INVALID_ARGUMENT,  // geometry, quality or buffer sizes out of range
  kBufferTooSmall = DESKCODEC_BUFFER_TOO_SMALL,   // the output span cannot hold the result
  kBadPacket = DESKCODEC_BAD_PACKET,              // bytes that are not a packet for this stream
  kOutOfMemory = DESKCODEC_OUT_OF_MEMORY,         // the codec's working buffers could not be had
  kInternal = DESKCODEC_INTERNAL,                 // the codec broke one of its own bounds
  kClosed = 100,                                  // the object was moved from
};

// A short name for the code ("bad packet", ...).
inline const char* ErrorCodeName(ErrorCode code) {
  return code == ErrorCode::kClosed ? "closed" : deskcodec_status_name(static_cast<deskcodec_status>(code));
}

struct Error {
  ErrorCode code = ErrorCode::kOk;
  std::string message;  // one line, for a person
};

// Thrown by Result::value() when the result holds an error: asking for the
// value of a failed call is a bug in the caller, not a codec failure.
class BadResultAccess : public std::logic_error {
 public:
  explicit BadResultAccess(const Error& error) : std::logic_error(error.message), code_(error.code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

namespace detail {
// What error() gives for a success: code kOk, no message.
inline const Error& NoError() {
  static const Error kNone{};
  return kNone;
}
}  // namespace detail

// Either a value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : storage_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return storage_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    Check();
    return std::get<0>(storage_);
  }
  const T& value() const& {
    Check();
    return std::get<0>(storage_);
  }
  T&& value() && {
    Check();
    return std::get<0>(std::move(storage_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; for a success, code kOk and an empty message.
  const Error& error() const { return ok() ? detail::NoError() : std::get<1>(storage_); }

 private:
  void Check() const {
    if (!ok()) throw BadResultAccess(std::get<1>(storage_));
  }
  std::variant<T, Error> storage_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (error_) throw BadResultAccess(*error_);
  }
  const Error& error() const { return error_ ? *error_ : detail::NoError(); }

 private:
  std::optional<Error> error_;
};
using Status = Result<void>;

namespace detail {
// The calling thread's message for a failed C call.
inline Error LastError(deskcodec_status status) {
  return Error{static_cast<ErrorCode>(status), deskcodec_last_error()};
}
inline Status ToStatus(deskcodec_status status) {
  if (status == DESKCODEC_OK) return {};
  return LastError(status);
}
inline Error ClosedError() { return Error{ErrorCode::kClosed, "the object was moved from"}; }
}  // namespace detail

// Row order of the caller's frames. Screen grabs and most image libraries are
// top-down; Windows DIBs with a positive height are bottom-up, which is what
// the codec codes natively, in place. The encoder also reads packed top-down
// frames of an even width in place (without grey conversion or lossless
// mode); the decoder writes frames of an even width in any layout in place
// (but for lossless packets). Every other case costs one copy per frame into
// a buffer the object keeps.
enum class RowOrder { kTopDown, kBottomUp };

// Frames are width * height pixels of 4 bytes (B, G, R, X). `stride` is the
// distance in bytes from the start of one row in the buffer to the next; 0
// means rows packed without padding (width * 4).
struct FrameGeometry {
  int width = 0;
  int height = 0;
  RowOrder rowOrder = RowOrder::kTopDown;
  std::size_t stride = 0;

  std::size_t RowStride() const { return stride != 0 ? stride : RowBytes(); }
  std::size_t RowBytes() const { return width > 0 ? static_cast<std::size_t>(width) * 4 : 0; }
  // The bytes a frame buffer spans: every row but the last at the stride,
  // the last row's pixels.
  std::size_t FrameBytes() const {
    return width > 0 && height > 0 ? static_cast<std::size_t>(height - 1) * RowStride() + RowBytes() : 0;
  }
};

struct EncoderOptions {
  // 1 (smallest) to 5 (exact colours). Below 5 the lowest colour bits are
  // dropped before change detection: level 4 drops one bit per channel, and
  // without `adaptive` levels 3 to 1 drop one to three more.
  int quality = 4;
  // A half of the frame in which more than one eighth of the pixels changed
  // goes as JPEG; rows of it are then sent again exactly, four per frame.
  // Without it every half goes as delta unless a keyframe is asked for.
  bool adaptive = false;
  // Reduce every pixel to grey before coding (the caller's frame is not changed).
  bool grayscale = false;
  // Code the frame as one unit on the calling thread instead of two halves
  // on two threads; the packet is then a bare payload (see WholeFrame below).
  // Whole-frame coding runs at a reduced quality: levels 1..5 become 1,1,2,2,3.
  bool wholeFrame = false;
  // Exact pictures (DESKCODEC_LOSSLESS in deskcodec.h): moved content costs a
  // few bytes per region, an unchanged split frame 16 bytes; the quality
  // level sets only the JPEG quality. Decoders read these packets whatever
  // their options.
  bool lossless = false;
  // Lossless split frames: code each half as this many stripes (2 to 64) on
  // as many threads, for large frames (deskcodec_encoder_set_stripes); 0 or
  // 1 keeps the two-halves packets.
  unsigned stripes = 0;
  // Exact pictures but for natural regions (DESKCODEC_MIXED in deskcodec.h):
  // a playing video goes as a VP9 stream at the level's quality, and is
  // refined to exact pixels once it stops; `adaptive` then does not apply.
  bool mixed = false;
};

struct FrameFlags {
  bool forceKeyframe = false;  // code every half of this frame as JPEG
};

// A rectangle of a frame, top row 0: {x, y, width, height}.
using ChangedRect = deskcodec_rect;

// The largest packet for a geometry: 16 + 2 * halfBytes for split packets,
// halfBytes for whole-frame payloads, where halfBytes is (height / 2) rows of
// the frame in split mode and all of it in whole-frame mode.
inline std::size_t MaxPacketBytes(const FrameGeometry& geometry, bool wholeFrame) {
  return deskcodec_max_packet_size(geometry.width, geometry.height, wholeFrame ? DESKCODEC_WHOLE_FRAME : 0u);
}

namespace detail {

// The geometry's stride must hold a row, and the frame's span an address;
// the C calls check everything else.
inline Status CheckStride(const FrameGeometry& geometry) {
  const auto span =
      static_cast<std::size_t>(PTRDIFF_MAX) / static_cast<std::size_t>(geometry.height > 0 ? geometry.height : 1);
  if (geometry.stride != 0 && (geometry.stride < geometry.RowBytes() || geometry.stride > span)) {
    return Error{ErrorCode::kInvalidArgument, "a row stride of " + std::to_string(geometry.stride) +
                                                  " bytes does not hold " + std::to_string(geometry.width) + " pixels"};
  }
  return {};
}

// A caller's frame must span exactly the geometry's rows.
inline Status CheckFrameBytes(std::size_t size, const FrameGeometry& geometry) {
  const std::size_t needed = geometry.FrameBytes();
  const std::size_t wholeRows = static_cast<std::size_t>(geometry.height) * geometry.RowStride();
  if (size < needed || size > wholeRows) {
    return Error{ErrorCode::kInvalidArgument, "frame of " + std::to_string(size) + " bytes, expected " +
                                                  std::to_string(needed) + " for " + std::to_string(geometry.width) +
                                                  "x" + std::to_string(geometry.height)};
  }
  return {};
}

// The C interface's view of a span: the top row's address and the signed
// distance to the row below.
template <typename Byte>
Byte* TopRow(std::span<Byte> frame, const FrameGeometry& geometry) {
  if (geometry.rowOrder == RowOrder::kTopDown) return frame.data();
  return frame.data() + static_cast<std::size_t>(geometry.height - 1) * geometry.RowStride();
}
inline std::ptrdiff_t SignedStride(const FrameGeometry& geometry) {
  const auto stride = static_cast<std::ptrdiff_t>(geometry.RowStride());
  return geometry.rowOrder == RowOrder::kTopDown ? stride : -stride;
}

struct EncoderDeleter {
  void operator()(deskcodec_encoder* encoder) const { deskcodec_encoder_destroy(encoder); }
};
struct DecoderDeleter {
  void operator()(deskcodec_decoder* decoder) const { deskcodec_decoder_destroy(decoder); }
};

}  // namespace detail

class Encoder {
 public:
  // Fails with kInvalidArgument for a frame under 1x2 pixels (1x1 whole-frame),
  // over 2 GiB, a stride shorter than a row, or a quality outside 1..5.
  static Result<Encoder> Create(const FrameGeometry& geometry, const EncoderOptions& options = {}) {
    if (Status status = detail::CheckStride(geometry); !status) return status.error();
    const deskcodec_encoder_config config{
        geometry.width, geometry.height, options.quality,
        (options.wholeFrame ? DESKCODEC_WHOLE_FRAME : 0u) | (options.adaptive ? DESKCODEC_ADAPTIVE : 0u) |
            (options.grayscale ? DESKCODEC_GRAYSCALE : 0u) | (options.lossless ? DESKCODEC_LOSSLESS : 0u) |
            (options.mixed ? DESKCODEC_MIXED : 0u)};
    deskcodec_encoder* handle = nullptr;
    if (const deskcodec_status status = deskcodec_encoder_create(&config, &handle)) return detail::LastError(status);
    if (options.stripes > 1) {
      if (const deskcodec_status status = deskcodec_encoder_set_stripes(handle, options.stripes)) {
        Error error = detail::LastError(status);
        deskcodec_encoder_destroy(handle);
        return error;
      }
    }
    return Encoder(handle, geometry, options);
  }

  // Codes one frame of geometry().FrameBytes() bytes into `packet`, which must
  // hold MaxPacketBytes(); returns the packet's length. The input is only read.
  Result<std::size_t> EncodeInto(std::span<const std::uint8_t> frame, std::span<std::uint8_t> packet,
                                 FrameFlags flags = {}) {
    if (!handle_) return detail::ClosedError();
    if (Status status = detail::CheckFrameBytes(frame.size(), geometry_); !status) return status.error();
    std::size_t size = 0;
    const deskcodec_status status =
        deskcodec_encode(handle_.get(), detail::TopRow(frame, geometry_), detail::SignedStride(geometry_),
                         packet.data(), packet.size(), flags.forceKeyframe ? DESKCODEC_FORCE_KEYFRAME : 0u, &size);
    if (status != DESKCODEC_OK) return detail::LastError(status);
    return size;
  }
  // Extension: EncodeInto for a frame that differs from the previous call's
  // only inside `changed`, which the encoder trusts and compares alone (see
  // deskcodec_encode_changed). Covering every change, the packet is
  // EncodeInto's.
  Result<std::size_t> EncodeChangedInto(std::span<const std::uint8_t> frame, std::span<const ChangedRect> changed,
                                        std::span<std::uint8_t> packet, FrameFlags flags = {}) {
    if (!handle_) return detail::ClosedError();
    if (Status status = detail::CheckFrameBytes(frame.size(), geometry_); !status) return status.error();
    std::size_t size = 0;
    const deskcodec_status status = deskcodec_encode_changed(
        handle_.get(), detail::TopRow(frame, geometry_), detail::SignedStride(geometry_), changed.data(),
        changed.size(), packet.data(), packet.size(), flags.forceKeyframe ? DESKCODEC_FORCE_KEYFRAME : 0u, &size);
    if (status != DESKCODEC_OK) return detail::LastError(status);
    return size;
  }
  // The same into a new vector of the packet's length.
  Result<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t> frame, FrameFlags flags = {}) {
    if (!handle_) return detail::ClosedError();
    std::vector<std::uint8_t> packet(MaxPacketBytes());
    Result<std::size_t> size = EncodeInto(frame, packet, flags);
    if (!size) return size.error();
    packet.resize(*size);
    return packet;
  }

  // Changes the quality level from the next frame on (a host adapting to its
  // bandwidth); fails with kInvalidArgument outside 1..5.
  Status SetQuality(int quality) {
    if (!handle_) return detail::ClosedError();
    if (Status status = detail::ToStatus(deskcodec_encoder_set_quality(handle_.get(), quality)); !status) {
      return status;
    }
    options_.quality = quality;
    return {};
  }

  // Seeds the adaptive refresh's row choices (otherwise from the clock), so
  // that the same frames give the same packets; call it before the first frame.
  Status SetRefreshSeed(std::uint32_t seed) {
    if (!handle_) return detail::ClosedError();
    return detail::ToStatus(deskcodec_encoder_set_refresh_seed(handle_.get(), seed));
  }

  const FrameGeometry& geometry() const { return geometry_; }
  const EncoderOptions& options() const { return options_; }
  std::size_t MaxPacketBytes() const { return deskcodec::MaxPacketBytes(geometry_, options_.wholeFrame); }
  // The C handle, for calls this layer does not wrap; owned by this object.
  deskcodec_encoder* handle() const { return handle_.get(); }

 private:
  Encoder(deskcodec_encoder* handle, const FrameGeometry& geometry, const EncoderOptions& options)
      : handle_(handle), geometry_(geometry), options_(options) {}
  std::unique_ptr<deskcodec_encoder, detail::EncoderDeleter> handle_;
  FrameGeometry geometry_;
  EncoderOptions options_;
};

struct DecoderOptions {
  bool wholeFrame = false;  // packets are bare whole-frame payloads
  // Frames of more pixels (width * height) are refused; 0 means
  // DESKCODEC_DEFAULT_MAX_PIXELS, an 8K screen.
  std::uint32_t maxPixels = 0;
  // The caller hands the frame of the last DecodeInto back as it was left
  // (DESKCODEC_FRAME_KEPT): exact halves then write only what changed.
  bool frameKept = false;
};

class Decoder {
 public:
  // Fails with kInvalidArgument for the same geometries Encoder refuses.
  static Result<Decoder> Create(const FrameGeometry& geometry, const DecoderOptions& options = {}) {
    if (Status status = detail::CheckStride(geometry); !status) return status.error();
    const deskcodec_decoder_config config{
        geometry.width, geometry.height,
        (options.wholeFrame ? DESKCODEC_WHOLE_FRAME : 0u) | (options.frameKept ? DESKCODEC_FRAME_KEPT : 0u),
        options.maxPixels};
    deskcodec_decoder* handle = nullptr;
    if (const deskcodec_status status = deskcodec_decoder_create(&config, &handle)) return detail::LastError(status);
    return Decoder(handle, geometry, options);
  }

  // Decodes the next packet of the stream into `frame` (geometry().FrameBytes()
  // bytes). With an odd height in split mode the top row of the picture is not
  // coded and keeps what `frame` held. kBadPacket when the bytes do not fit the
  // packet's own lengths (nothing changed) or a half fails to decode (that
  // half keeps the previous picture; the other half is decoded).
  Status DecodeInto(std::span<const std::uint8_t> packet, std::span<std::uint8_t> frame) {
    if (!handle_) return detail::ClosedError();
    if (Status status = detail::CheckFrameBytes(frame.size(), geometry_); !status) return status;
    return detail::ToStatus(deskcodec_decode(handle_.get(), packet.data(), packet.size(),
                                             detail::TopRow(frame, geometry_), detail::SignedStride(geometry_)));
  }
  // The same into a frame kept by the decoder (it starts black), copied out.
  Result<std::vector<std::uint8_t>> Decode(std::span<const std::uint8_t> packet) {
    if (!handle_) return detail::ClosedError();
    kept_.resize(geometry_.FrameBytes());
    if (Status status = DecodeInto(packet, kept_); !status) return status.error();
    return kept_;
  }

  const FrameGeometry& geometry() const { return geometry_; }
  const DecoderOptions& options() const { return options_; }
  deskcodec_decoder* handle() const { return handle_.get(); }

 private:
  Decoder(deskcodec_decoder* handle, const FrameGeometry& geometry, const DecoderOptions& options)
      : handle_(handle), geometry_(geometry), options_(options) {}
  std::unique_ptr<deskcodec_decoder, detail::DecoderDeleter> handle_;
  FrameGeometry geometry_;
  DecoderOptions options_;
  std::vector<std::uint8_t> kept_;  // the frame Decode() decodes into
};

// Packet inspection, without decoding.
enum class PayloadKind : std::uint32_t {
  kDelta = DESKCODEC_PAYLOAD_DELTA,  // FastLZ-packed delta stream against the previous frame
  kJpeg = DESKCODEC_PAYLOAD_JPEG,    // a JPEG image of the half
  kExact = DESKCODEC_PAYLOAD_EXACT,  // lossless mode: the exact change against the previous frame
};
// "delta", "jpeg", "exact", or "unknown" for any other value.
inline const char* PayloadKindName(PayloadKind kind) {
  return deskcodec_payload_kind_name(static_cast<std::uint32_t>(kind));
}

struct HalfInfo {
  PayloadKind kind = PayloadKind::kDelta;
  std::uint32_t bytes = 0;
  std::uint32_t moves = 0;  // exact halves: regions copied from elsewhere in the previous picture
};

struct PacketInfo {
  bool wholeFrame = false;
  // Split packets: halves[0] is the first half in memory order, which is the
  // bottom of the picture for bottom-up frames. Whole-frame: halves[0] only.
  HalfInfo halves[2];
  std::size_t totalBytes = 0;
  // Every half is a split-mode JPEG or an exact keyframe: a decoder's picture
  // no longer depends on earlier packets (apart from the uncoded top row of
  // odd-height frames), so a viewer can start here. A whole-frame JPEG is not
  // one: it does not replace the reference the next deltas use.
  bool keyframe = false;

  int HalfCount() const { return wholeFrame ? 1 : 2; }
  bool IsKeyframe() const { return keyframe; }
};

// Reads a packet's layout. Split packets: kBadPacket when the bytes are
// shorter than the header or than the lengths it announces. Whole-frame
// payloads carry no header; their kind is told from the first byte (a JPEG
// image starts FF, a delta payload 00 to 3F, an exact payload 58 to 5A).
inline Result<PacketInfo> InspectPacket(std::span<const std::uint8_t> packet, bool wholeFrame = false) {
  deskcodec_packet_info layout{};
  const deskcodec_status status =
      deskcodec_inspect_packet(packet.data(), packet.size(), wholeFrame ? DESKCODEC_WHOLE_FRAME : 0u, &layout);
  if (status != DESKCODEC_OK) return detail::LastError(status);
  PacketInfo info;
  info.wholeFrame = wholeFrame;
  info.totalBytes = packet.size();
  info.keyframe = layout.keyframe != 0;
  for (int half = 0; half < layout.half_count; ++half) {
    info.halves[half] = HalfInfo{static_cast<PayloadKind>(layout.kind[half]), layout.bytes[half], layout.moves[half]};
  }
  return info;
}

// A natural region of a mixed packet: its pixels come from a VP9 stream.
struct RegionInfo {
  std::uint32_t slot = 0;
  bool starts = false;                               // its stream starts here
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // y from the top row
  std::uint32_t videoBytes = 0;                      // 0 when unchanged in this packet
  bool masked = false;                               // only some tiles drawn
};

// The regions of a packet of a stream of `geometry`: none for packets that
// carry no region block; kBadPacket when the block breaks the format's rules.
inline Result<std::vector<RegionInfo>> InspectRegions(std::span<const std::uint8_t> packet,
                                                      const FrameGeometry& geometry, bool wholeFrame = false) {
  deskcodec_region_info found[DESKCODEC_MAX_REGIONS];
  std::int32_t count = 0;
  const deskcodec_status status =
      deskcodec_inspect_regions(packet.data(), packet.size(), geometry.width, geometry.height,
                                wholeFrame ? DESKCODEC_WHOLE_FRAME : 0u, found, &count);
  if (status != DESKCODEC_OK) return detail::LastError(status);
  std::vector<RegionInfo> regions;
  for (std::int32_t i = 0; i < count; ++i) {
    const deskcodec_region_info& r = found[i];
    regions.push_back(RegionInfo{r.slot, r.starts != 0, r.x, r.y, r.width, r.height, r.video_bytes, r.masked != 0});
  }
  return regions;
}

}  // namespace deskcodec

#endif  // DESKCODEC_DESKCODEC_HPP
