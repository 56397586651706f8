// deskcodec: a screen-video codec for remote desktops, as a C++ library.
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
//   for (...) {
//     auto packet = encoder->Encode(frame);          // Result<std::vector<uint8_t>>
//     if (!packet) { report(packet.error().message); break; }
//     auto status = decoder->DecodeInto(*packet, shown);
//   }
//
// Nothing here prints, throws (except value() on an error, see Result) or
// reads files; every failure comes back as an Error value.
#pragma once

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

namespace deskcodec {

// The library's version, "major.minor.patch".
const char* Version();

enum class ErrorCode {
  kInvalidArgument,  // geometry, quality or buffer sizes out of range
  kBufferTooSmall,   // the output span cannot hold the result
  kBadPacket,        // bytes that are not a packet for this stream
  kOutOfMemory,      // the codec's working buffers could not be had
  kClosed,           // the object was moved from
  kInternal,         // the codec refused the call for another reason
};

// A short name for the code ("bad packet", ...).
const char* ErrorCodeName(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::kInternal;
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

  // The error; only meaningful when !ok().
  const Error& error() const {
    static const Error kNone{ErrorCode::kInternal, "no error"};
    return ok() ? kNone : std::get<1>(storage_);
  }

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
  const Error& error() const {
    static const Error kNone{ErrorCode::kInternal, "no error"};
    return error_ ? *error_ : kNone;
  }

 private:
  std::optional<Error> error_;
};
using Status = Result<void>;

// Row order of the caller's frames. Screen grabs and most image libraries are
// top-down; Windows DIBs with a positive height are bottom-up, which is what
// the codec codes natively (top-down frames cost one extra copy per frame).
enum class RowOrder { kTopDown, kBottomUp };

// Frames are width * height pixels of 4 bytes (B, G, R, X), rows packed with
// no padding (stride = width * 4).
struct FrameGeometry {
  int width = 0;
  int height = 0;
  RowOrder rowOrder = RowOrder::kTopDown;

  std::size_t FrameBytes() const {
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 : 0;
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
  // Reduce every pixel to grey before coding.
  bool grayscale = false;
  // Code the frame as one unit on the calling thread instead of two halves
  // on two threads; the packet is then a bare payload (see WholeFrame below).
  // Whole-frame coding runs at a reduced quality: levels 1..5 become 1,1,2,2,3.
  bool wholeFrame = false;
};

struct FrameFlags {
  bool forceKeyframe = false;  // code every half of this frame as JPEG
};

// The largest packet for a geometry: 16 + 2 * halfBytes for split packets,
// halfBytes for whole-frame payloads, where halfBytes is (height / 2) rows of
// the frame in split mode and all of it in whole-frame mode.
std::size_t MaxPacketBytes(const FrameGeometry& geometry, bool wholeFrame);

class Encoder {
 public:
  // Fails with kInvalidArgument for a frame under 1x2 pixels (1x1 whole-frame),
  // over 2 GiB, or a quality outside 1..5.
  static Result<Encoder> Create(const FrameGeometry& geometry, const EncoderOptions& options = {});

  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder();

  // Codes one frame of geometry().FrameBytes() bytes into `packet`, which must
  // hold MaxPacketBytes(); returns the packet's length. The input is not
  // changed (grey conversion works on a copy).
  Result<std::size_t> EncodeInto(std::span<const std::uint8_t> frame, std::span<std::uint8_t> packet,
                                 FrameFlags flags = {});
  // The same into a new vector of the packet's length.
  Result<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t> frame, FrameFlags flags = {});

  // Changes the quality level from the next frame on (a host adapting to its
  // bandwidth); fails with kInvalidArgument outside 1..5.
  Status SetQuality(int quality);

  const FrameGeometry& geometry() const { return geometry_; }
  const EncoderOptions& options() const { return options_; }
  std::size_t MaxPacketBytes() const { return deskcodec::MaxPacketBytes(geometry_, options_.wholeFrame); }

 private:
  struct Impl;
  Encoder(std::unique_ptr<Impl> impl, const FrameGeometry& geometry, const EncoderOptions& options);
  std::unique_ptr<Impl> impl_;
  FrameGeometry geometry_;
  EncoderOptions options_;
};

struct DecoderOptions {
  bool wholeFrame = false;  // packets are bare whole-frame payloads
};

class Decoder {
 public:
  // Fails with kInvalidArgument for the same geometries Encoder refuses.
  static Result<Decoder> Create(const FrameGeometry& geometry, const DecoderOptions& options = {});

  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder();

  // Decodes the next packet of the stream into `frame` (geometry().FrameBytes()
  // bytes). With an odd height in split mode the top row of the picture is not
  // coded and keeps what `frame` held. kBadPacket when the bytes do not fit the
  // packet's own lengths (nothing changed) or a half fails to decode (that
  // half keeps the previous picture; the other half is decoded).
  Status DecodeInto(std::span<const std::uint8_t> packet, std::span<std::uint8_t> frame);
  // The same into a frame kept by the decoder (it starts black), copied out.
  Result<std::vector<std::uint8_t>> Decode(std::span<const std::uint8_t> packet);

  const FrameGeometry& geometry() const { return geometry_; }
  const DecoderOptions& options() const { return options_; }

 private:
  struct Impl;
  Decoder(std::unique_ptr<Impl> impl, const FrameGeometry& geometry, const DecoderOptions& options);
  std::unique_ptr<Impl> impl_;
  FrameGeometry geometry_;
  DecoderOptions options_;
};

// Packet inspection, without decoding.
enum class PayloadKind : std::uint32_t {
  kDelta = 0,  // FastLZ-packed delta stream against the previous frame
  kJpeg = 1,   // a JPEG image of the half
};
// "delta", "jpeg", or "unknown" for any other value.
const char* PayloadKindName(PayloadKind kind);

struct HalfInfo {
  PayloadKind kind = PayloadKind::kDelta;
  std::uint32_t bytes = 0;
};

struct PacketInfo {
  bool wholeFrame = false;
  // Split packets: halves[0] is the first half in memory order, which is the
  // bottom of the picture for bottom-up frames. Whole-frame: halves[0] only.
  HalfInfo halves[2];
  std::size_t totalBytes = 0;

  int HalfCount() const { return wholeFrame ? 1 : 2; }
  // A split packet whose halves are both JPEG: a decoder's picture no longer
  // depends on earlier packets (apart from the uncoded top row of odd-height
  // frames), so a viewer can start here. Never true for whole-frame payloads:
  // a whole-frame JPEG does not replace the reference the next deltas use.
  bool IsKeyframe() const;
};

// Reads a packet's layout. Split packets: kBadPacket when the bytes are
// shorter than the header or than the lengths it announces. Whole-frame
// payloads carry no header; their kind is told from the first bytes (a JPEG
// image starts FF D8, a delta payload never starts with FF).
Result<PacketInfo> InspectPacket(std::span<const std::uint8_t> packet, bool wholeFrame = false);

}  // namespace deskcodec
