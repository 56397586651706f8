// The embedding API: each Encoder and Decoder owns one CodecState and hands
// its frames to CompressFrame / DecompressFrame.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/codec_flags.h"
#include "core/codec_lifetime.h"
#include "core/codec_state.h"
#include "core/frame_geometry.h"
#include "decoder/decompress_frame.h"
#include "deskcodec/deskcodec.h"
#include "encoder/compress_frame.h"
#include "format/frame_packet.h"

namespace deskcodec {
namespace {

Error MakeError(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

std::string GeometryText(const FrameGeometry& geometry) {
  return std::to_string(geometry.width) + "x" + std::to_string(geometry.height);
}

// A default-constructed Status means success, so callers test `!status`. The switch has no
// default: a verdict outside the listed ones falls through to the internal error at the end rather
// than passing as a good size.
Status CheckGeometry(const FrameGeometry& geometry, bool wholeFrame) {
  switch (CheckFrameSize(geometry.width, geometry.height, wholeFrame)) {
    case FrameSizeFault::kNone:
      return {};
    case FrameSizeFault::kNoPixels:
      return MakeError(ErrorCode::kInvalidArgument, "frame size " + GeometryText(geometry) + " has no pixels");
    case FrameSizeFault::kTooFewRows:
      return MakeError(ErrorCode::kInvalidArgument,
                       "frame size " + GeometryText(geometry) + ": split coding needs at least 2 rows");
    case FrameSizeFault::kTooLarge:
      return MakeError(ErrorCode::kInvalidArgument, "frame size " + GeometryText(geometry) + " is over 2 GiB");
  }
  return MakeError(ErrorCode::kInternal, "frame size " + GeometryText(geometry) + " was not judged");
}

Status CheckQuality(int quality) {
  if (quality < 1 || quality > 5) {
    return MakeError(ErrorCode::kInvalidArgument, "quality " + std::to_string(quality) + " is outside 1..5");
  }
  return {};
}

// Copies `rows` rows from `from` to `to` in reverse order.
void CopyFlipped(const std::uint8_t* from, std::uint8_t* to, std::size_t stride, int rows) {
  // With 3 rows and a stride of 8, source row 0 lands at offset 16, row 1 at 8 and row 2 at 0. The
  // two buffers must not overlap, since memcpy does not allow it. Row numbers are widened before
  // the multiplication so that large frames do not overflow int.
  for (int row = 0; row < rows; ++row) {
    std::memcpy(to + std::size_t(rows - 1 - row) * stride, from + std::size_t(row) * stride, stride);
  }
}

// `what` names the operation and starts the message, as in "decode: the codec refused the data".
// Call this only for a failure: kOk has no error of its own and ends up as kInternal with the
// status number.
Error FromCodecStatus(CodecStatus status, const char* what) {
  switch (status) {
    case CodecStatus::kMemory:
      return MakeError(ErrorCode::kOutOfMemory, std::string(what) + ": out of memory for the working buffers");
    case CodecStatus::kBadPacket:
      return MakeError(ErrorCode::kBadPacket, std::string(what) + ": the codec refused the data");
    case CodecStatus::kHalfFailed:
      return MakeError(ErrorCode::kBadPacket, std::string(what) + ": a half of the packet did not decode");
    case CodecStatus::kBadFrame:
      return MakeError(ErrorCode::kInvalidArgument, std::string(what) + ": the codec refused the frame size");
    case CodecStatus::kOk:
      break;
  }
  return MakeError(ErrorCode::kInternal,
                   std::string(what) + ": codec status " + std::to_string(static_cast<int>(status)));
}

// One open codec state; closed when destroyed.
struct OpenState {
  // The state is value-initialised before OpenCodec sees it. Copying is deleted because two owners
  // would each close the same state.
  CodecState state{};
  OpenState() { OpenCodec(state); }
  ~OpenState() { CloseCodec(state); }
  OpenState(const OpenState&) = delete;
  OpenState& operator=(const OpenState&) = delete;
};

// A move empties impl_, so a null impl_ is how the methods recognise a moved-from object.
Error ClosedError() { return MakeError(ErrorCode::kClosed, "the object was moved from"); }

// A caller's frame must hold exactly the geometry's pixels.
Status CheckFrameBytes(std::size_t size, const FrameGeometry& geometry) {
  // The match is exact, so a larger buffer is refused too. The copies made later rely on this and
  // do not check the length again.
  const std::size_t frameBytes = geometry.FrameBytes();
  if (size != frameBytes) {
    return MakeError(ErrorCode::kInvalidArgument, "frame of " + std::to_string(size) + " bytes, expected " +
                                                      std::to_string(frameBytes) + " for " + GeometryText(geometry));
  }
  return {};
}

}  // namespace

const char* Version() { return "0.1.0"; }

const char* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInvalidArgument:
      return "invalid argument";
    case ErrorCode::kBufferTooSmall:
      return "buffer too small";
    case ErrorCode::kBadPacket:
      return "bad packet";
    case ErrorCode::kOutOfMemory:
      return "out of memory";
    case ErrorCode::kClosed:
      return "closed";
    case ErrorCode::kInternal:
      return "internal error";
  }
  return "unknown error";
}

std::size_t MaxPacketBytes(const FrameGeometry& geometry, bool wholeFrame) {
  return FramePacketCapacity(geometry.width, geometry.height, wholeFrame);
}

// ---------------------------------------------------------------- Encoder

struct Encoder::Impl {
  // Impl lives on the heap, so moving an Encoder hands over the pointer and leaves the codec state
  // at its address.
  OpenState codec;
  std::vector<std::uint8_t> scratch;  // bottom-up or grey copy of the input
  // EncodeInto reads this value, while options_.quality is the copy kept with the other options.
  // Create and SetQuality keep the two equal.
  int quality = 4;
};

Encoder::Encoder(std::unique_ptr<Impl> impl, const FrameGeometry& geometry, const EncoderOptions& options)
    : impl_(std::move(impl)), geometry_(geometry), options_(options) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// destroy it. In a place where Impl is only declared they would not compile.
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

// Both checks run before anything is allocated. The nothrow new lets a failed allocation of Impl
// come back as kOutOfMemory instead of an exception.
Result<Encoder> Encoder::Create(const FrameGeometry& geometry, const EncoderOptions& options) {
  if (Status status = CheckGeometry(geometry, options.wholeFrame); !status) return status.error();
  if (Status status = CheckQuality(options.quality); !status) return status.error();
  std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
  if (!impl) return MakeError(ErrorCode::kOutOfMemory, "out of memory for the codec state");
  impl->quality = options.quality;
  return Encoder(std::move(impl), geometry, options);
}

// A refused value leaves the old quality in force. An accepted one applies from the next
// EncodeInto, which builds its job afresh for each frame.
Status Encoder::SetQuality(int quality) {
  if (!impl_) return ClosedError();
  if (Status status = CheckQuality(quality); !status) return status;
  impl_->quality = quality;
  options_.quality = quality;
  return {};
}

// The object, the frame size and the packet capacity are checked before the codec runs, so a call
// refused for one of these leaves the codec state as it was. The packet buffer must hold the worst
// case, even when the finished packet turns out much smaller.
Result<std::size_t> Encoder::EncodeInto(std::span<const std::uint8_t> frame, std::span<std::uint8_t> packet,
                                        FrameFlags flags) {
  if (!impl_) return ClosedError();
  if (Status status = CheckFrameBytes(frame.size(), geometry_); !status) return status.error();
  const std::size_t frameBytes = geometry_.FrameBytes();
  const std::size_t needed = MaxPacketBytes();
  if (packet.size() < needed) {
    return MakeError(ErrorCode::kBufferTooSmall, "packet buffer of " + std::to_string(packet.size()) +
                                                     " bytes, the codec needs " + std::to_string(needed));
  }

  // The codec rewrites its input under grey conversion, and codes bottom-up
  // rows; either way it works on our own copy.
  const std::uint8_t* pixels = frame.data();
  // A bottom-up colour frame skips this block and is read where it lies. A top-down grey frame
  // needs only one copy, because the flip already yields a private buffer. The geometry is fixed,
  // so resize allocates for the first such frame and then reuses the memory.
  if (geometry_.rowOrder == RowOrder::kTopDown || options_.grayscale) {
    impl_->scratch.resize(frameBytes);
    if (geometry_.rowOrder == RowOrder::kTopDown) {
      CopyFlipped(frame.data(), impl_->scratch.data(), std::size_t(geometry_.width) * 4, geometry_.height);
    } else {
      std::memcpy(impl_->scratch.data(), frame.data(), frameBytes);
    }
    pixels = impl_->scratch.data();
  }

  // The first three flags come from the options given at creation. Only the keyframe request
  // belongs to this one call.
  const std::uint32_t codecFlags =
      (options_.adaptive ? CODEC_ADAPTIVE : 0) | (options_.grayscale ? CODEC_GRAYSCALE : 0) |
      (options_.wholeFrame ? CODEC_WHOLE_FRAME : 0) | (flags.forceKeyframe ? CODEC_FORCE_KEYFRAME : 0);
  // Written only under grey conversion, and then `pixels` is our copy.
  const EncodeJob job{geometry_.width, geometry_.height, const_cast<std::uint8_t*>(pixels), codecFlags,
                      static_cast<std::uint32_t>(impl_->quality)};
  // CompressFrame receives a bare pointer without a length, so the capacity check above is what
  // keeps its output inside the caller's buffer.
  const CompressedFrame result = CompressFrame(impl_->codec.state, job, packet.data());
  if (result.status != CodecStatus::kOk) return FromCodecStatus(result.status, "encode");
  if (result.bytes > needed) {
    return MakeError(ErrorCode::kInternal, "encode: the codec reported more bytes than its bound");
  }
  return std::size_t{result.bytes};
}

// The vector starts at the worst-case size that EncodeInto demands and is cut to the real size
// afterwards. The cut shortens its length without giving back the allocation.
Result<std::vector<std::uint8_t>> Encoder::Encode(std::span<const std::uint8_t> frame, FrameFlags flags) {
  if (!impl_) return ClosedError();
  std::vector<std::uint8_t> packet(MaxPacketBytes());
  Result<std::size_t> size = EncodeInto(frame, packet, flags);
  if (!size) return size.error();
  packet.resize(*size);
  return packet;
}

// ---------------------------------------------------------------- Decoder

struct Decoder::Impl {
  // The codec state carries over from packet to packet, and deltas build on earlier frames, so one
  // Decoder should be fed a single stream in order.
  OpenState codec;
  std::vector<std::uint8_t> scratch;  // bottom-up picture for top-down callers
  std::vector<std::uint8_t> kept;     // the frame Decode() decodes into
};

Decoder::Decoder(std::unique_ptr<Impl> impl, const FrameGeometry& geometry, const DecoderOptions& options)
    : impl_(std::move(impl)), geometry_(geometry), options_(options) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

// Only the geometry needs checking, and it is judged in the mode the options ask for: a frame of 1
// row is refused for split coding because each half needs a row.
Result<Decoder> Decoder::Create(const FrameGeometry& geometry, const DecoderOptions& options) {
  if (Status status = CheckGeometry(geometry, options.wholeFrame); !status) return status.error();
  std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
  if (!impl) return MakeError(ErrorCode::kOutOfMemory, "out of memory for the codec state");
  return Decoder(std::move(impl), geometry, options);
}

// Every check comes before the first write, so a packet refused here changes neither the caller's
// frame nor the codec state.
Status Decoder::DecodeInto(std::span<const std::uint8_t> packet, std::span<std::uint8_t> frame) {
  if (!impl_) return ClosedError();
  if (Status status = CheckFrameBytes(frame.size(), geometry_); !status) return status;
  const std::size_t frameBytes = geometry_.FrameBytes();
  // Refuse what the codec would refuse, with a message that says why.
  Result<PacketInfo> info = InspectPacket(packet, options_.wholeFrame);
  if (!info) return info.error();
  // The job stores the size in 32 bits. Without this test a packet of 4294967297 bytes would be
  // passed on as 1 byte.
  if (packet.size() > UINT32_MAX) return MakeError(ErrorCode::kBadPacket, "packet over 4 GiB");

  const bool topDown = geometry_.rowOrder == RowOrder::kTopDown;
  std::uint8_t* pixels = frame.data();
  if (topDown) {
    // The scratch picture persists, so a half that fails to decode shows the
    // previous picture, as it does for bottom-up frames decoded in place.
    impl_->scratch.resize(frameBytes);
    // The codec draws bottom-up, so a top-down caller's frame is written only after decoding, by
    // the flip below.
    pixels = impl_->scratch.data();
  }

  const DecodeJob job{geometry_.width,
                      geometry_.height,
                      packet.data(),
                      static_cast<std::uint32_t>(packet.size()),
                      pixels,
                      options_.wholeFrame ? CODEC_WHOLE_FRAME : 0};
  // With kHalfFailed the picture is still copied out and the error is returned afterwards. On the
  // other failures a top-down caller's frame stays untouched.
  const CodecStatus status = DecompressFrame(impl_->codec.state, job);
  if (topDown && (status == CodecStatus::kOk || status == CodecStatus::kHalfFailed)) {
    // Split packets leave the last bottom-up row (the top row of an odd
    // height) uncoded; the caller's row stays as it was.
    const int codedRows = options_.wholeFrame ? geometry_.height : geometry_.height & ~1;
    const std::size_t stride = std::size_t(geometry_.width) * 4;
    // For a split frame of height 5, codedRows is 4 and the destination starts at row 1. Scratch
    // row 0 goes to frame row 4 and scratch row 3 to frame row 1, while frame row 0 is skipped.
    CopyFlipped(impl_->scratch.data(), frame.data() + std::size_t(geometry_.height - codedRows) * stride, stride,
                codedRows);
  }
  if (status != CodecStatus::kOk) return FromCodecStatus(status, "decode");
  return {};
}

// `kept` must survive between calls, because a half that fails leaves its earlier pixels in place.
// It starts out zeroed, and the caller receives a copy, so changing the result cannot disturb
// later decoding.
Result<std::vector<std::uint8_t>> Decoder::Decode(std::span<const std::uint8_t> packet) {
  if (!impl_) return ClosedError();
  impl_->kept.resize(geometry_.FrameBytes());
  if (Status status = DecodeInto(packet, impl_->kept); !status) return status.error();
  return impl_->kept;
}

// ---------------------------------------------------------------- Inspection

const char* PayloadKindName(PayloadKind kind) {
  // InspectPacket casts kinds from numbers read out of the packet, so a value outside the
  // enumerators is possible and gets the fallback name.
  switch (kind) {
    case PayloadKind::kDelta:
      return "delta";
    case PayloadKind::kJpeg:
      return "jpeg";
  }
  return "unknown";
}

bool PacketInfo::IsKeyframe() const {
  // A whole-frame JPEG is shown but not kept as the reference at either end,
  // so the deltas after it still build on the frames before it.
  if (wholeFrame) return false;
  // One delta half is enough to say no: a packet with a JPEG half and a delta half still depends
  // on an earlier frame.
  for (int half = 0; half < HalfCount(); ++half) {
    if (halves[half].kind != PayloadKind::kJpeg) return false;
  }
  return true;
}

// Reads only what describes the packet and decodes no pixels. `wholeFrame` must match the mode the
// packet was made in, since a whole-frame payload has no 16-byte header and would be misread as a
// split packet.
Result<PacketInfo> InspectPacket(std::span<const std::uint8_t> packet, bool wholeFrame) {
  PacketInfo info;
  info.wholeFrame = wholeFrame;
  info.totalBytes = packet.size();
  if (wholeFrame) {
    if (packet.empty()) return MakeError(ErrorCode::kBadPacket, "empty whole-frame payload");
    std::uint32_t kind = 0;
    if (!WholeFramePayloadKind(packet.data(), packet.size(), kind)) {
      return MakeError(ErrorCode::kBadPacket, "whole-frame payload is neither a JPEG image nor a delta block");
    }
    info.halves[0].kind = static_cast<PayloadKind>(kind);
    // The field has 32 bits, so a larger size is capped instead of wrapping. totalBytes still
    // holds the true size.
    info.halves[0].bytes = static_cast<std::uint32_t>(std::min<std::size_t>(packet.size(), UINT32_MAX));
    return info;
  }
  // ReadPacketHeader gets no length, so this test has to come first.
  if (packet.size() < kPacketHeaderBytes) {
    return MakeError(ErrorCode::kBadPacket,
                     "packet of " + std::to_string(packet.size()) + " bytes is shorter than its 16-byte header");
  }
  const FramePacketHeader header = ReadPacketHeader(packet.data());
  // The sum is held in 64 bits so that large announced lengths cannot wrap and look small. Only a
  // shortage is an error: bytes beyond the announced ones are accepted and counted in totalBytes.
  const std::uint64_t needed = PacketBytesNeeded(header);
  if (needed > packet.size()) {
    return MakeError(ErrorCode::kBadPacket, "packet of " + std::to_string(packet.size()) +
                                                " bytes announces " + std::to_string(needed));
  }
  info.halves[0] = HalfInfo{static_cast<PayloadKind>(header.firstKind), header.firstLength};
  info.halves[1] = HalfInfo{static_cast<PayloadKind>(header.secondKind), header.secondLength};
  return info;
}

}  // namespace deskcodec
