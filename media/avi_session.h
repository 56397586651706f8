// Session files: a RIFF AVI with one video stream whose frames are the
// codec's packets, under our own FOURCC, so that stock tools list the frames
// and their sizes.
//
//   RIFF 'AVI '
//     LIST 'hdrl'  avih, LIST 'strl' (strh 'vids'/'DSKC', strf, strn)
//     LIST 'movi'  '00dc' chunks, one packet each, padded to even length
//     idx1         one entry per packet; keyframe flag on packets that
//                  decode without earlier ones (first packet, keyframes)
//
// strf is the session stream format of format/stream_format.h: a
// BITMAPINFOHEADER of 'DSKC' followed by 16 bytes of the codec's own that
// record how the session was made (whole-frame payloads above all).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "format/stream_format.h"

namespace deskcodec::tool {

// Frames per second as a fraction, the way AVI keeps it (rate / scale).
struct FrameRate {
  std::uint32_t rate = 10;
  std::uint32_t scale = 1;
  double PerSecond() const { return scale ? double(rate) / double(scale) : 0.0; }
};

struct SessionInfo {
  int width = 0;
  int height = 0;
  FrameRate fps;
  bool wholeFrame = false;
  bool adaptive = false;
  bool grayscale = false;
  bool lossless = false;
  bool mixed = false;
  int quality = 0;
  int keyframeEvery = 0;

  StreamModes Modes() const { return {wholeFrame, adaptive, grayscale, lossless, mixed}; }
  void SetModes(const StreamModes& modes) {
    wholeFrame = modes.wholeFrame;
    adaptive = modes.adaptive;
    grayscale = modes.grayscale;
    lossless = modes.lossless;
    mixed = modes.mixed;
  }
};

struct SessionFrame {
  std::uint64_t offset = 0;  // of the packet's bytes in the file
  std::uint32_t bytes = 0;
  bool keyframe = false;
};

inline constexpr char kSessionFourcc[5] = "DSKC";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

class SessionWriter {
 public:
  // Creates (or replaces) `path`; throws MediaError when it cannot.
  SessionWriter(const std::filesystem::path& path, const SessionInfo& info);
  // Writes into an open, empty file, which the writer then owns; `name` is
  // for messages.
  SessionWriter(UniqueFile file, std::string name, const SessionInfo& info);
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  void Append(std::span<const std::uint8_t> packet, bool keyframe);
  // Writes the index and the final sizes. Without it the file reads as
  // unfinished.
  void Finish();
  std::uint64_t BytesWritten() const { return position_; }
  std::size_t FrameCount() const { return index_.size(); }

 private:
  void Write(const void* data, std::size_t bytes);

  std::string name_;
  SessionInfo info_;
  UniqueFile file_;
  std::uint64_t position_ = 0;
  std::uint64_t moviStart_ = 0;  // offset of the 'movi' fourcc
  std::uint32_t maxPacket_ = 0;
  std::uint64_t totalPacketBytes_ = 0;
  std::vector<SessionFrame> index_;
  bool finished_ = false;
};

class SessionReader {
 public:
  enum class Damage {
    kRefuse,   // throw for an unfinished or truncated file
    kSalvage,  // keep its complete packets instead (damage() says what was wrong)
  };

  // Opens and checks the whole layout; throws MediaError for a file that is
  // not a session, not ours, declares a frame size past the tool's limits,
  // or (unless salvaging) is unfinished or truncated.
  explicit SessionReader(const std::filesystem::path& path, Damage damage = Damage::kRefuse);
  // The same over an open file, which the reader then owns; `name` is for
  // messages.
  SessionReader(UniqueFile file, std::string name, Damage damage = Damage::kRefuse);

  const SessionInfo& info() const { return info_; }
  const std::vector<SessionFrame>& frames() const { return frames_; }
  std::uint64_t FileBytes() const { return fileBytes_; }
  // Empty for a sound file; else why only the complete packets were kept.
  const std::string& damage() const { return damage_; }
  void ReadPacket(std::size_t frame, std::vector<std::uint8_t>& packet);

 private:
  void Parse(Damage damage);

  std::string name_;
  UniqueFile file_;
  std::uint64_t fileBytes_ = 0;
  SessionInfo info_;
  std::vector<SessionFrame> frames_;
  std::string damage_;
};

}  // namespace deskcodec::tool
