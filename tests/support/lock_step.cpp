#include "support/lock_step.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "core/codec_flags.h"
#include "driver/driver_entry.h"
#include "format/frame_packet.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in an #if of its own because a compiler without __has_feature could not
// parse the call, even behind a defined() test on the same line.
#define DESKCODEC_TEST_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Other compilers announce sanitizers through these macros. If both checks hold, repeating an
// identical definition is legal.
#define DESKCODEC_TEST_SANITIZER_HEAP 1
#endif

#if defined(DESKCODEC_TEST_SANITIZER_HEAP)
// Exported by the sanitizer runtimes (not every compiler ships the header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace deskcodec::testing {
namespace {

// Joins the parts in order. Stream manipulators count as parts and stay in force, so once std::hex
// is passed all later numbers are hexadecimal and decimal ones must come before it.
template <typename... Parts>
std::string Say(const Parts&... parts) {
  std::ostringstream text;
  (text << ... << parts);
  return text.str();
}

// Packs bytes 10 20 30 (hex) into 0x302010, the layout of a frame word with the fourth byte 0.
std::uint32_t Colour(const std::uint8_t* bgr) {
  return std::uint32_t{bgr[0]} | std::uint32_t{bgr[1]} << 8 | std::uint32_t{bgr[2]} << 16;
}

// An exact half: the receiver shows what it keeps, every word with the fixed
// fourth byte, and (unless a JPEG half left it lossy) keeps what the sender
// keeps, word for word, but for rows the sender cleared to send again.
std::string CheckExactHalf(const EncoderHalf& sent, const DecoderHalf& kept, const std::uint32_t* shown, std::int32_t n,
                           int h, bool lossy) {
  for (std::int32_t i = 0; i < n; ++i) {
    if (shown[i] != kept.reference[i]) {
      return Say("half ", h, " pixel ", i, ": an exact half shows ", std::hex, shown[i], " but keeps ",
                 kept.reference[i]);
    }
    if (!lossy && sent.reference[i] != 0 && sent.reference[i] != kept.reference[i]) {
      return Say("half ", h, " pixel ", i, ": after an exact half the sender keeps ", std::hex, sent.reference[i],
                 ", the receiver ", kept.reference[i]);
    }
    if (!lossy && sent.reference[i] != 0 && (shown[i] >> 24) != 0xFFu) {
      return Say("half ", h, " pixel ", i, ": an exact half shows fourth byte ", std::hex, shown[i] >> 24);
    }
  }
  return "";
}

// Reads the delta stream the sender packed for `n` pixels and checks the
// receiver against it.
std::string CheckDeltaHalf(const EncoderHalf& sent, const DecoderHalf& kept, const std::uint32_t* shown, std::int32_t n,
                           int h) {
  const std::uint8_t* stream = sent.deltaStream;
  const std::size_t room = std::size_t(n) * 4;
  std::size_t at = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (at >= room) return Say("half ", h, ": the sender's stream runs past its buffer at pixel ", i);
    if (stream[at] == 0) {
      if (!SameColour(shown[i], kept.reference[i])) {
        return Say("half ", h, " pixel ", i, ": unchanged, but shows ", std::hex, shown[i], " over reference ",
                   kept.reference[i]);
      }
      ++at;
      continue;
    }
    if (at + 3 > room) return Say("half ", h, ": a literal runs past the sender's buffer at pixel ", i);
    const std::uint32_t colour = Colour(stream + at);
    if (!SameColour(shown[i], colour) || !SameColour(kept.reference[i], colour)) {
      return Say("half ", h, " pixel ", i, ": sent ", std::hex, colour, ", shows ", shown[i], ", keeps ",
                 kept.reference[i]);
    }
    at += 3;
    if ((n - i) % 2 == 0) {
      ++at;  // the follower's luma; its colour is rebuilt, not sent
      ++i;
    }
  }
  if (std::memcmp(sent.deltaStream, kept.deltaStream, at) != 0) {
    return Say("half ", h, ": the receiver decoded another stream than the sender packed (", at, " bytes)");
  }
  return "";
}

}  // namespace

Endpoint::Endpoint(Route route) : route_(route) { Send(DRV_OPEN, 0, 1); }

Endpoint::~Endpoint() { Send(DRV_CLOSE, 0, 0); }

// Endpoints on the module route are not told apart: neither this call nor DriverProc is given
// anything that names the endpoint, and own_ stays unused.
CodecState& Endpoint::state() { return route_ == Route::OwnState ? own_ : ModuleCodecState(); }

LRESULT Endpoint::Send(UINT message, LPARAM lParam1, LPARAM lParam2) {
  if (route_ == Route::OwnState) return HandleDriverMessage(own_, message, lParam1, lParam2);
  return DriverProc(0, nullptr, message, lParam1, lParam2);
}

// Closing comes first so that the old buffers are given up before the state is opened anew; the
// soak run measures the heap right after this.
void Endpoint::Reopen() {
  Send(DRV_CLOSE, 0, 0);
  Send(DRV_OPEN, 0, 1);
}

LRESULT Endpoint::Compress(Frame& frame, DWORD flags, DWORD quality, std::vector<std::uint8_t>& packet) {
  BITMAPINFOHEADER input = FrameHeader(frame.width, frame.height, static_cast<std::uint32_t>(frame.bytes()));
  BITMAPINFOHEADER output = FrameHeader(frame.width, frame.height);
  // Resizing keeps the vector's capacity, so frames of one size reuse its storage. Old bytes may
  // remain until the codec writes over them.
  packet.resize(OutputCapacity(frame.width, frame.height, (flags & CODEC_WHOLE_FRAME) != 0));
  DWORD ckid = 0;
  DWORD frameFlags = 0;
  ICCOMPRESS params{};
  params.dwFlags = flags;
  params.lpbiOutput = &output;
  params.lpOutput = packet.data();
  params.lpbiInput = &input;
  params.lpInput = frame.pixels.data();
  params.lpckid = &ckid;
  params.lpdwFlags = &frameFlags;
  params.dwQuality = quality;
  const LRESULT result = Send(ICM_COMPRESS, reinterpret_cast<LPARAM>(&params), sizeof(params));
  // Cuts the buffer to the length the codec wrote into the output header, or to nothing on
  // failure, so an old packet cannot be mistaken for a new one.
  packet.resize(result == ICERR_OK ? output.biSizeImage : 0);
  return result;
}

LRESULT Endpoint::Decompress(const std::uint8_t* packet, std::size_t size, Frame& output, DWORD flags) {
  BITMAPINFOHEADER inputHeader = FrameHeader(output.width, output.height, static_cast<std::uint32_t>(size));
  BITMAPINFOHEADER outputHeader = FrameHeader(output.width, output.height);
  ICDECOMPRESS params{};
  params.dwFlags = flags;
  params.lpbiInput = &inputHeader;
  params.lpInput = const_cast<std::uint8_t*>(packet);
  params.lpbiOutput = &outputHeader;
  params.lpOutput = output.pixels.data();
  return Send(ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&params), sizeof(params));
}

// Copies what Check needs from before the decode: both references, to see whether a whole-frame
// JPEG altered them, and the output, to see whether the odd last row was touched. Call it right
// before each Decompress.
void LockStep::BeforeDecode(const CodecState& receiver, const Frame& output) {
  const std::size_t n = std::size_t(receiver.decoderAllocatedBytes) / 4;
  for (int h = 0; h < 2; ++h) {
    const std::uint32_t* reference = receiver.decoderHalves[h].reference;
    // Before the first setup the receiver has no buffers, so the snapshot is emptied and no older
    // one lingers.
    if (n == 0 || !reference) {
      referencesBefore_[h].clear();
    } else {
      referencesBefore_[h].assign(reference, reference + n);
    }
  }
  outputBefore_ = output;
}

std::string LockStep::Check(const CodecState& sender, const CodecState& receiver,
                            const std::vector<std::uint8_t>& packet, const Frame& output, bool wholeFrame) {
  const SenderShape senderNow{sender.encoderAllocatedBytes, sender.encoderRows};
  const ReceiverShape receiverNow{receiver.decoderAllocatedBytes, receiver.decoderWidth, receiver.decoderRows};
  const bool senderReset = !(senderNow == senderShape_);
  const bool receiverReset = !(receiverNow == receiverShape_);
  senderShape_ = senderNow;
  receiverShape_ = receiverNow;
  lastReset_ = senderReset && receiverReset;
  if (senderReset != receiverReset) {
    return Say(senderReset ? "only the sender" : "only the receiver", " remade its buffers");
  }
  if (senderReset) lossy_[0] = lossy_[1] = false;
  if (senderNow.bytes == 0 || senderNow.bytes != receiverNow.bytes) {
    return Say("the ends hold buffers for different halves: ", senderNow.bytes, " and ", receiverNow.bytes, " bytes");
  }
  const std::int32_t n = senderNow.bytes / 4;
  const std::size_t expectedPixels = std::size_t(n) * (wholeFrame ? 1 : 2);
  if (output.pixels.size() < expectedPixels) return "the output frame is smaller than the coded halves";

  std::uint32_t kinds[2] = {PAYLOAD_DELTA, PAYLOAD_DELTA};
  if (wholeFrame) {
    if (packet.empty()) return "empty whole-frame payload";
    if (!WholeFramePayloadKind(packet.data(), packet.size(), kinds[0])) {
      return "the whole-frame payload opens like no payload kind";
    }
  } else {
    if (packet.size() < kPacketHeaderBytes) return "packet shorter than its header";
    const FramePacketHeader header = ReadPacketHeader(packet.data());
    if (kPacketHeaderBytes + std::uint64_t{header.firstLength} + header.secondLength != packet.size()) {
      return "the packet's lengths do not add up to its size";
    }
    kinds[0] = header.firstKind;
    kinds[1] = header.secondKind;
  }

  for (int h = 0; h < (wholeFrame ? 1 : 2); ++h) {
    const EncoderHalf& sent = sender.encoderHalves[h];
    const DecoderHalf& kept = receiver.decoderHalves[h];
    const std::uint32_t* shown = output.pixels.data() + std::size_t(h) * n;
    if (kinds[h] == PAYLOAD_JPEG && !wholeFrame) {
      if (std::memcmp(kept.reference, shown, std::size_t(n) * 4) != 0) {
        return Say("half ", h, ": a JPEG half shown is not what the receiver keeps");
      }
      lossy_[h] = true;
    } else if (kinds[h] == PAYLOAD_JPEG) {
      if (!senderReset && (referencesBefore_[h].size() != std::size_t(n) ||
                           std::memcmp(kept.reference, referencesBefore_[h].data(), std::size_t(n) * 4) != 0)) {
        return "a whole-frame JPEG changed the receiver's reference";
      }
    } else if (kinds[h] == PAYLOAD_DELTA) {
      const std::string broken = CheckDeltaHalf(sent, kept, shown, n, h);
      if (!broken.empty()) return broken;
    } else if (kinds[h] == PAYLOAD_EXACT) {
      const std::string broken = CheckExactHalf(sent, kept, shown, n, h, lossy_[h]);
      if (!broken.empty()) return broken;
    } else {
      return Say("half ", h, ": the sender wrote kind ", kinds[h]);
    }
    if (!lossy_[h]) {
      for (std::int32_t i = 0; i < n; ++i) {
        // A word of 0 is a row the sender cleared to send again next frame.
        if (sent.reference[i] != 0 && !SameColour(sent.reference[i], kept.reference[i])) {
          return Say("half ", h, " pixel ", i, ": the references parted, sender ", std::hex, sent.reference[i],
                     ", receiver ", kept.reference[i]);
        }
      }
    }
  }

  if (!wholeFrame && (output.height & 1) && outputBefore_.pixels.size() == output.pixels.size()) {
    const std::size_t last = std::size_t(output.height - 1) * output.width;
    if (!std::equal(output.pixels.begin() + last, output.pixels.end(), outputBefore_.pixels.begin() + last)) {
      return "the odd last row was written";
    }
  }
  return "";
}

// Puts the checker back to its start, so the next frame counts as a reset. The snapshots can stay
// because BeforeDecode replaces them.
void LockStep::Forget() {
  senderShape_ = {};
  receiverShape_ = {};
  lossy_[0] = lossy_[1] = false;
  lastReset_ = false;
}

namespace {

// Whether `block` is a live heap block of at least `bytes` bytes, as far as
// the C library can tell (under AddressSanitizer asking about a freed block
// is itself reported).
bool HoldsBlock(const void* block, std::size_t bytes) {
  if (!block) return false;
#if defined(__GLIBC__)
  // The C library may round a block up, so the usable size can exceed the request; the test proves
  // a lower bound and not an exact size.
  return malloc_usable_size(const_cast<void*>(block)) >= bytes;
#else
  (void)bytes;
  return true;
#endif
}

}  // namespace

std::string CheckHoldings(const CodecState& state) {
  if (state.encoderAllocatedBytes < 0 || state.decoderAllocatedBytes < 0) return "a negative allocated size";
  const auto bytes = static_cast<std::size_t>(state.encoderAllocatedBytes);
  for (int h = 0; h < 2; ++h) {
    const EncoderHalf& half = state.encoderHalves[h];
    const void* blocks[] = {half.deltaStream, half.payload, half.reference};
    for (const void* block : blocks) {
      if (bytes == 0 && block) return Say("encoder half ", h, " keeps a buffer but claims none");
      if (bytes != 0 && !HoldsBlock(block, bytes)) return Say("encoder half ", h, " claims a buffer it lacks");
    }
    const std::size_t listBytes = std::size_t(std::max(state.encoderRows, 1)) * sizeof(std::int32_t);
    if (bytes == 0 && half.refreshRows) return Say("encoder half ", h, " keeps a row list but claims none");
    if (bytes != 0 && !HoldsBlock(half.refreshRows, listBytes)) return Say("encoder half ", h, " lacks its row list");
    if (bytes == 0 && half.exact.work) return Say("encoder half ", h, " keeps exact-mode memory but claims no buffers");
  }
  const auto decoderBytes = static_cast<std::size_t>(state.decoderAllocatedBytes);
  for (int h = 0; h < 2; ++h) {
    const DecoderHalf& half = state.decoderHalves[h];
    const void* blocks[] = {half.deltaStream, half.reference};
    for (const void* block : blocks) {
      if (decoderBytes == 0 && block) return Say("decoder half ", h, " keeps a buffer but claims none");
      if (decoderBytes != 0 && !HoldsBlock(block, decoderBytes)) return Say("decoder half ", h, " claims a buffer it lacks");
    }
    if (decoderBytes == 0 && (half.canvasDc || half.canvasBits)) return Say("decoder half ", h, " keeps a canvas");
    if (decoderBytes == 0 && half.exact.work) return Say("decoder half ", h, " keeps exact-mode memory but claims no buffers");
    // The portable canvases are heap blocks; elsewhere HoldsBlock only sees the pointer.
    if (decoderBytes != 0 && (!half.canvasDc || !HoldsBlock(half.canvasBits, decoderBytes))) {
      return Say("decoder half ", h, " lacks its canvas");
    }
  }
  return "";
}

std::int64_t HeapInUse() {
#if defined(DESKCODEC_TEST_SANITIZER_HEAP)
  // Tested before glibc because a sanitizer replaces the allocator, and glibc's own figures would
  // then miss the program's blocks.
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
  return static_cast<std::int64_t>(mallinfo2().uordblks);
#else
  // A negative value means the heap cannot be read; RunSoak then reports it as not measured.
  return -1;
#endif
}

std::int64_t HeapSlack() {
#if defined(DESKCODEC_TEST_SANITIZER_HEAP)
  // The sanitizer counts exactly the bytes in live blocks, so no growth at all is accepted.
  return 0;
#else
  // Elsewhere up to 262144 bytes are allowed, since the C library's figure can move for reasons
  // other than the codec's own blocks.
  return 256 * 1024;
#endif
}

}  // namespace deskcodec::testing
