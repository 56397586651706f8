// Test helpers for long sessions: codecs driven through either message
// entry, a checker that follows a compressing and a decompressing codec frame
// by frame and says when the receiver's picture is not what the sender's state
// predicts, a check of what a state claims to hold, and a heap gauge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec_state.h"
#include "support/codec_harness.h"

namespace deskcodec::testing {

// An open codec reached the way a host reaches it: through
// HandleDriverMessage on a state of its own, or through the module's
// DriverProc and its one shared state (at most one such endpoint at a time).
class Endpoint {
 public:
  enum class Route { OwnState, ModuleEntry };
  explicit Endpoint(Route route = Route::OwnState);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  CodecState& state();
  LRESULT Send(UINT message, LPARAM lParam1, LPARAM lParam2);
  // DRV_CLOSE then DRV_OPEN, as a host does when it restarts a stream.
  void Reopen();

  // Compresses `frame` into `packet` (resized to the output's biSizeImage).
  LRESULT Compress(Frame& frame, DWORD flags, DWORD quality, std::vector<std::uint8_t>& packet);
  // Decompresses `size` bytes at `packet` into `output`.
  LRESULT Decompress(const std::uint8_t* packet, std::size_t size, Frame& output, DWORD flags);
  LRESULT Decompress(const std::vector<std::uint8_t>& packet, Frame& output, DWORD flags) {
    return Decompress(packet.data(), packet.size(), output, flags);
  }

 private:
  Route route_;
  CodecState own_{};
};

// Follows one sender and one receiver over a session. Call BeforeDecode just
// before each ICM_DECOMPRESS, then Check once both ends coded the frame.
//
// The rules checked after every frame (FORMAT.md, section 5):
//  - both ends remade their buffers in the same frame, or neither did;
//  - a split-mode JPEG half: the receiver's reference is the shown half;
//  - a whole-frame JPEG: the receiver's reference did not change;
//  - a delta half: read along the sender's delta stream, the receiver
//    decoded the same stream, shows its reference for every unchanged pixel,
//    and shows and keeps the sent colour of every literal;
//  - a half that had no split-mode JPEG since both ends last remade their
//    buffers: the receiver's reference equals the sender's in B, G and R
//    (apart from rows the sender has just cleared for refreshing);
//  - an odd last row in split mode is left as it was.
class LockStep {
 public:
  void BeforeDecode(const CodecState& receiver, const Frame& output);
  // Returns "" when every rule held, else what broke first.
  std::string Check(const CodecState& sender, const CodecState& receiver, const std::vector<std::uint8_t>& packet,
                    const Frame& output, bool wholeFrame);
  // Both ends were closed and opened again.
  void Forget();

  // Whether the last checked frame remade the buffers of both ends.
  bool lastFrameReset() const { return lastReset_; }
  // Whether half `h` may differ from the sender because of a JPEG.
  bool lossy(int h) const { return lossy_[h]; }

 private:
  struct SenderShape {
    std::int32_t bytes = 0, rows = 0;
    bool operator==(const SenderShape&) const = default;
  };
  struct ReceiverShape {
    std::int32_t bytes = 0, width = 0, rows = 0;
    bool operator==(const ReceiverShape&) const = default;
  };
  SenderShape senderShape_;
  ReceiverShape receiverShape_;
  bool lossy_[2] = {false, false};
  bool lastReset_ = false;
  std::vector<std::uint32_t> referencesBefore_[2];
  Frame outputBefore_;
};

// "" when every buffer, list and canvas a state's allocated-size fields claim
// is held (and live heap blocks of at least that size where the C library can
// tell) and every pointer of a direction that claims none is clear; else what
// is wrong.
std::string CheckHoldings(const CodecState& state);

// Bytes of heap in use by the process now: the sanitizer allocator's count
// under AddressSanitizer, glibc's otherwise; -1 where neither is known.
std::int64_t HeapInUse();
// How far HeapInUse may drift between two moments that hold the same objects:
// nothing under a sanitizer; glibc counts the blocks its per-thread caches
// keep for reuse as in use, up to a few hundred kilobytes.
std::int64_t HeapSlack();

}  // namespace deskcodec::testing
