#include "media/avi_session.h"

#include <cerrno>
#include <cstring>
#include <algorithm>

#include "format/stream_format.h"
#include "media/counted.h"
#include "media/frame_limits.h"
#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAviifKeyframe = 0x10;
constexpr char kStreamName[] = "deskcodec session";  // 18 bytes with its NUL
// RIFF sizes are 32-bit; stay clear of the top.
constexpr std::uint64_t kMaxFileBytes = 0xFFFF0000u;

std::uint32_t Fourcc(const char* code) {
  return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
         std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

std::string FourccText(std::uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = char(code >> (8 * i));
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

class ByteWriter {
 public:
  void U16(std::uint16_t v) {
    bytes.push_back(std::uint8_t(v));
    bytes.push_back(std::uint8_t(v >> 8));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
  }
  void Tag(const char* code) { U32(Fourcc(code)); }
  void Raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  std::vector<std::uint8_t> bytes;
};

std::uint32_t U32At(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string SystemError() { return std::strerror(errno); }

// Everything before the movi list's data, for `frames` packets.
std::vector<std::uint8_t> HeaderBytes(const SessionInfo& info, std::uint32_t frames, std::uint32_t maxPacket,
                                      std::uint32_t maxBytesPerSecond, std::uint32_t riffBytes,
                                      std::uint32_t moviBytes) {
  const std::uint32_t strfBytes = kStreamFormatBytes;
  const std::uint32_t strlBytes = 4 + (8 + 56) + (8 + strfBytes) + (8 + sizeof(kStreamName));
  const std::uint32_t hdrlBytes = 4 + (8 + 56) + (8 + strlBytes);
  const double fps = info.fps.PerSecond();
  ByteWriter w;
  w.Tag("RIFF");
  w.U32(riffBytes);
  w.Tag("AVI ");
  w.Tag("LIST");
  w.U32(hdrlBytes);
  w.Tag("hdrl");

  w.Tag("avih");
  w.U32(56);
  w.U32(fps > 0 ? std::uint32_t(std::min(1e6 / fps + 0.5, 4294967295.0)) : 0);  // dwMicroSecPerFrame
  w.U32(maxBytesPerSecond);
  w.U32(0);  // dwPaddingGranularity
  w.U32(kAvifHasIndex);
  w.U32(frames);
  w.U32(0);  // dwInitialFrames
  w.U32(1);  // dwStreams
  w.U32(maxPacket);
  w.U32(std::uint32_t(info.width));
  w.U32(std::uint32_t(info.height));
  for (int i = 0; i < 4; ++i) w.U32(0);

  w.Tag("LIST");
  w.U32(strlBytes);
  w.Tag("strl");
  w.Tag("strh");
  w.U32(56);
  w.Tag("vids");
  w.Tag(kSessionFourcc);
  w.U32(0);  // dwFlags
  w.U16(0);  // wPriority
  w.U16(0);  // wLanguage
  w.U32(0);  // dwInitialFrames
  w.U32(info.fps.scale);
  w.U32(info.fps.rate);
  w.U32(0);  // dwStart
  w.U32(frames);
  w.U32(maxPacket);
  w.U32(0xFFFFFFFFu);  // dwQuality: not given
  w.U32(0);            // dwSampleSize: packets vary
  w.U16(0);
  w.U16(0);
  w.U16(std::uint16_t(info.width));
  w.U16(std::uint16_t(info.height));

  w.Tag("strf");
  w.U32(strfBytes);
  w.U32(strfBytes);  // biSize covers our extra bytes, as decoders expect
  w.U32(std::uint32_t(info.width));
  w.U32(std::uint32_t(info.height));
  w.U16(1);   // biPlanes
  w.U16(32);  // biBitCount
  w.U32(kCodecFourcc);
  w.U32(std::uint32_t(std::uint64_t(info.width) * std::uint64_t(info.height) * 4));
  for (int i = 0; i < 4; ++i) w.U32(0);
  StreamFormatExtra extra;
  extra.flags = (info.wholeFrame ? STREAM_WHOLE_FRAME : 0) | (info.adaptive ? STREAM_ADAPTIVE : 0) |
                (info.grayscale ? STREAM_GRAYSCALE : 0) | (info.lossless ? STREAM_LOSSLESS : 0) |
                (info.mixed ? STREAM_MIXED : 0);
  extra.quality = std::uint32_t(info.quality);
  extra.keyframeEvery = std::uint32_t(info.keyframeEvery);
  std::uint8_t extraBytes[kStreamFormatExtraBytes];
  WriteStreamFormatExtra(extra, extraBytes);
  w.Raw(extraBytes, sizeof extraBytes);

  w.Tag("strn");
  w.U32(sizeof(kStreamName));
  w.Raw(kStreamName, sizeof(kStreamName));

  w.Tag("LIST");
  w.U32(moviBytes);
  w.Tag("movi");
  return std::move(w.bytes);
}

}  // namespace

// ---------------------------------------------------------------- writer

namespace {

UniqueFile CreateForWriting(const std::filesystem::path& path) {
  UniqueFile file(std::fopen(path.c_str(), "wb"));
  if (!file) throw MediaError("cannot create " + path.string() + ": " + SystemError());
  return file;
}

}  // namespace

SessionWriter::SessionWriter(const std::filesystem::path& path, const SessionInfo& info)
    : SessionWriter(CreateForWriting(path), path.string(), info) {}

SessionWriter::SessionWriter(UniqueFile file, std::string name, const SessionInfo& info)
    : name_(std::move(name)), info_(info), file_(std::move(file)) {
  CheckFrameSize(info.width, info.height, name_);
  // Sizes stay 0 until Finish, so an interrupted recording reads as unfinished.
  const std::vector<std::uint8_t> header = HeaderBytes(info_, 0, 0, 0, 0, 0);
  Write(header.data(), header.size());
  moviStart_ = position_ - 4;
}

void SessionWriter::Write(const void* data, std::size_t bytes) {
  if (bytes == 0) return;  // an empty packet may come without a buffer
  if (std::fwrite(data, 1, bytes, file_.get()) != bytes) {
    throw MediaError("cannot write " + name_ + ": " + SystemError());
  }
  position_ += bytes;
}

void SessionWriter::Append(std::span<const std::uint8_t> packet, bool keyframe) {
  if (finished_) throw MediaError("internal: session already finished");
  const std::uint64_t padded = packet.size() + (packet.size() & 1);
  // The index that Finish adds needs 16 bytes a frame too.
  if (position_ + 8 + padded + 8 + 16 * (index_.size() + 1) > kMaxFileBytes) {
    throw MediaError(name_ + ": a session file holds at most 4 GiB; split the input (--frames)");
  }
  ByteWriter chunk;
  chunk.Tag("00dc");
  chunk.U32(std::uint32_t(packet.size()));
  Write(chunk.bytes.data(), chunk.bytes.size());
  index_.push_back(SessionFrame{position_, std::uint32_t(packet.size()), keyframe});
  Write(packet.data(), packet.size());
  if (packet.size() & 1) {
    const std::uint8_t pad = 0;
    Write(&pad, 1);
  }
  maxPacket_ = std::max<std::uint32_t>(maxPacket_, std::uint32_t(packet.size()));
  totalPacketBytes_ += packet.size();
}

void SessionWriter::Finish() {
  if (finished_) return;
  const std::uint64_t moviEnd = position_;
  ByteWriter idx;
  idx.Tag("idx1");
  idx.U32(std::uint32_t(16 * index_.size()));
  for (const SessionFrame& frame : index_) {
    idx.Tag("00dc");
    idx.U32(frame.keyframe ? kAviifKeyframe : 0);
    // Offsets count from the 'movi' fourcc to the chunk's header.
    idx.U32(std::uint32_t(frame.offset - 8 - moviStart_));
    idx.U32(frame.bytes);
  }
  Write(idx.bytes.data(), idx.bytes.size());

  const double fps = info_.fps.PerSecond();
  const double maxPerSecond = double(maxPacket_) * fps;
  const std::uint32_t maxBytesPerSecond =
      maxPerSecond > 4294967295.0 ? 0xFFFFFFFFu : std::uint32_t(maxPerSecond + 0.5);
  const std::vector<std::uint8_t> header =
      HeaderBytes(info_, std::uint32_t(index_.size()), maxPacket_, maxBytesPerSecond,
                  std::uint32_t(position_ - 8), std::uint32_t(moviEnd - moviStart_));
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size() || std::fflush(file_.get()) != 0) {
    throw MediaError("cannot write " + name_ + ": " + SystemError());
  }
  const int closed = std::fclose(file_.release());
  if (closed != 0) throw MediaError("cannot write " + name_ + ": " + SystemError());
  finished_ = true;
}

// ---------------------------------------------------------------- reader

namespace {

// Reads a session file by offset, never past its end.
class FileView {
 public:
  FileView(std::FILE* file, std::uint64_t bytes, std::string name) : file_(file), bytes_(bytes), name_(std::move(name)) {}
  std::uint64_t bytes() const { return bytes_; }
  std::vector<std::uint8_t> Read(std::uint64_t at, std::uint64_t n) const {
    if (at > bytes_ || n > bytes_ - at) throw MediaError("internal: read past the end of " + name_);
    std::vector<std::uint8_t> out(n);
    if (n && (std::fseek(file_, long(at), SEEK_SET) != 0 || std::fread(out.data(), 1, n, file_) != n)) {
      throw MediaError("cannot read " + name_ + ": " + SystemError());
    }
    return out;
  }
  // The id and size of the chunk at `at`, which must lie within `limit`.
  void Chunk(std::uint64_t at, std::uint64_t limit, std::uint32_t& id, std::uint32_t& size) const {
    if (at + 8 > limit) throw MediaError(name_ + " is damaged: a chunk header runs past its list");
    const std::vector<std::uint8_t> head = Read(at, 8);
    id = U32At(&head[0]);
    size = U32At(&head[4]);
    if (at + 8 + size > limit) {
      throw MediaError(name_ + " is damaged: chunk '" + FourccText(id) + "' runs past its list");
    }
  }

 private:
  std::FILE* file_;
  std::uint64_t bytes_;
  std::string name_;
};

bool IsVideoChunk(std::uint32_t id) {
  // Stream 00: '00dc' (compressed) or '00db'.
  return (id & 0xFFFF) == (Fourcc("00dc") & 0xFFFF) && ((id >> 16) == Fourcc("00dc") >> 16 || (id >> 16) == Fourcc("00db") >> 16);
}

// Complete packets of stream 0 between `from` and `end`, walking into 'rec '
// lists; stops quietly at the first chunk that does not fit when `lenient`.
void WalkPackets(const FileView& file, std::uint64_t from, std::uint64_t end, bool lenient,
                 std::vector<SessionFrame>& frames, int depth = 0) {
  while (from + 8 <= end) {
    std::uint32_t id, size;
    if (lenient) {
      const std::vector<std::uint8_t> head = file.Read(from, 8);
      id = U32At(&head[0]);
      size = U32At(&head[4]);
      if (from + 8 + size > end) return;
    } else {
      file.Chunk(from, end, id, size);
    }
    if (id == Fourcc("LIST") && size >= 4 && depth < 4) {
      const std::vector<std::uint8_t> type = file.Read(from + 8, 4);
      if (U32At(type.data()) == Fourcc("rec ")) WalkPackets(file, from + 12, from + 8 + size, lenient, frames, depth + 1);
    } else if (IsVideoChunk(id)) {
      frames.push_back(SessionFrame{from + 8, size, false});
    }
    from += 8 + size + (size & 1);
  }
}

}  // namespace

namespace {

UniqueFile OpenForReading(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw MediaError(path.string() + " is a directory, not a session file");
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) throw MediaError("cannot open " + path.string() + ": " + SystemError());
  return file;
}

}  // namespace

SessionReader::SessionReader(const std::filesystem::path& path, Damage damage)
    : SessionReader(OpenForReading(path), path.string(), damage) {}

SessionReader::SessionReader(UniqueFile file, std::string name, Damage damage)
    : name_(std::move(name)), file_(std::move(file)) {
  Parse(damage);
}

void SessionReader::Parse(Damage damage) {
  const std::string& name = name_;
  if (std::fseek(file_.get(), 0, SEEK_END) != 0) throw MediaError("cannot read " + name + ": " + SystemError());
  const long end = std::ftell(file_.get());
  if (end < 0) throw MediaError("cannot read " + name + ": " + SystemError());
  fileBytes_ = std::uint64_t(end);
  const FileView file(file_.get(), fileBytes_, name);

  if (fileBytes_ < 12) throw MediaError(name + " is not a session file (no RIFF AVI header)");
  const std::vector<std::uint8_t> riff = file.Read(0, 12);
  if (U32At(&riff[0]) != Fourcc("RIFF") || U32At(&riff[8]) != Fourcc("AVI ")) {
    throw MediaError(name + " is not a session file (no RIFF AVI header)");
  }
  const std::uint64_t riffEnd = 8 + std::uint64_t(U32At(&riff[4]));
  const bool unfinished = U32At(&riff[4]) == 0;
  const bool truncated = riffEnd > fileBytes_;
  const std::uint64_t limit = (unfinished || truncated) ? fileBytes_ : riffEnd;

  bool haveStream = false, haveFormat = false, haveIndex = false;
  std::int64_t declaredWidth = 0, declaredHeight = 0;
  std::uint32_t declaredFrames = 0;
  std::uint64_t moviData = 0, moviEnd = 0;
  std::vector<std::uint32_t> indexFlags;

  auto parseStrl = [&](std::uint64_t at, std::uint64_t listEnd) {
    while (at + 8 <= listEnd) {
      std::uint32_t id, size;
      file.Chunk(at, listEnd, id, size);
      if (id == Fourcc("strh") && size >= 48) {
        const std::vector<std::uint8_t> body = file.Read(at + 8, size);
        const std::uint8_t* p = body.data();
        if (U32At(p) != Fourcc("vids")) throw MediaError(name + ": its stream is not video");
        const std::uint32_t handler = U32At(p + 4);
        if (handler != Fourcc(kSessionFourcc) && handler != 0) {
          throw MediaError(name + " is not a deskcodec session (its video codec is '" + FourccText(handler) + "')");
        }
        info_.fps.scale = U32At(p + 20);
        info_.fps.rate = U32At(p + 24);
        declaredFrames = U32At(p + 32);
        haveStream = true;
      } else if (id == Fourcc("strf") && size >= kBitmapHeaderBytes) {
        const std::vector<std::uint8_t> body = file.Read(at + 8, size);
        const std::uint8_t* p = body.data();
        const std::uint32_t compression = U32At(p + 16);
        if (compression != Fourcc(kSessionFourcc)) {
          throw MediaError(name + " is not a deskcodec session (its video codec is '" + FourccText(compression) +
                          "')");
        }
        // Signed in the header; past the limits either way when negative.
        declaredWidth = std::int32_t(U32At(p + 4));
        declaredHeight = std::int32_t(U32At(p + 8));
        StreamFormatExtra extra;
        if (ReadStreamFormatExtra(p + kBitmapHeaderBytes, size - kBitmapHeaderBytes, &extra)) {
          info_.wholeFrame = (extra.flags & STREAM_WHOLE_FRAME) != 0;
          info_.adaptive = (extra.flags & STREAM_ADAPTIVE) != 0;
          info_.grayscale = (extra.flags & STREAM_GRAYSCALE) != 0;
          info_.lossless = (extra.flags & STREAM_LOSSLESS) != 0;
          info_.mixed = (extra.flags & STREAM_MIXED) != 0;
          info_.quality = int(extra.quality);
          info_.keyframeEvery = int(extra.keyframeEvery);
        }
        haveFormat = true;
      }
      at += 8 + size + (size & 1);
    }
  };

  std::uint64_t at = 12;
  while (at + 8 <= limit) {
    const std::vector<std::uint8_t> head = file.Read(at, 8);
    const std::uint32_t id = U32At(&head[0]);
    const std::uint32_t size = U32At(&head[4]);
    // An unfinished recording leaves the movi list's size at 0.
    if (id == Fourcc("LIST") && (size >= 4 || size == 0) && at + 12 <= limit) {
      const std::uint32_t type = U32At(file.Read(at + 8, 4).data());
      if (type == Fourcc("movi")) {
        moviData = at + 12;
        // An unfinished recording has a zero size here; its packets run on.
        moviEnd = (size == 0 || at + 8 + size > limit) ? limit : at + 8 + size;
        if (moviEnd == limit) break;
      } else if (size == 0 || at + 8 + size > limit) {
        break;
      } else if (type == Fourcc("hdrl")) {
        const std::uint64_t listEnd = at + 8 + size;
        std::uint64_t sub = at + 12;
        while (sub + 8 <= listEnd) {
          std::uint32_t subId, subSize;
          file.Chunk(sub, listEnd, subId, subSize);
          if (subId == Fourcc("LIST") && subSize >= 4 && !haveStream &&
              U32At(file.Read(sub + 8, 4).data()) == Fourcc("strl")) {
            parseStrl(sub + 12, sub + 8 + subSize);
          }
          sub += 8 + subSize + (subSize & 1);
        }
      }
    } else if (at + 8 + size > limit) {
      break;
    } else if (id == Fourcc("idx1")) {
      haveIndex = true;
      const std::vector<std::uint8_t> entries = file.Read(at + 8, size);
      for (std::size_t entry = 0; entry + 16 <= entries.size(); entry += 16) {
        if (IsVideoChunk(U32At(&entries[entry]))) indexFlags.push_back(U32At(&entries[entry + 4]));
      }
    }
    at += 8 + size + (size & 1);
  }
  if (!haveStream || !haveFormat) {
    throw MediaError(name + (truncated || unfinished ? " is truncated" : " is damaged") + ": it has no video stream header");
  }
  // The writer's limits; nothing is allocated for the frame size here.
  CheckFrameSize(declaredWidth, declaredHeight, name + " is damaged");
  info_.width = int(declaredWidth);
  info_.height = int(declaredHeight);
  if (moviData == 0) throw MediaError(name + (truncated || unfinished ? " is truncated" : " is damaged") + ": it holds no packet list");
  if (info_.fps.rate == 0 || info_.fps.scale == 0) info_.fps = FrameRate{};

  if (unfinished || truncated) {
    std::vector<SessionFrame> complete;
    WalkPackets(file, moviData, moviEnd, true, complete);
    const std::string why =
        unfinished ? name + " is an unfinished session file (the recording was not closed); it holds " +
                         Counted(long(complete.size()), "complete packet")
                   : name + " is truncated: " + std::to_string(fileBytes_) + " of the " + std::to_string(riffEnd) +
                         " bytes its header announces; it ends after " + std::to_string(complete.size()) + " of " +
                         std::to_string(declaredFrames) + " packets";
    if (damage == Damage::kRefuse) throw MediaError(why + "; deskcodec repair saves them");
    frames_ = std::move(complete);
    damage_ = why;
    return;
  }

  WalkPackets(file, moviData, moviEnd, false, frames_);
  std::string why;
  if (!haveIndex) {
    why = name + " is unfinished: no index after its " + Counted(long(frames_.size()), "packet");
  } else if (declaredFrames != frames_.size()) {
    why = name + " is damaged: its header announces " + Counted(declaredFrames, "frame") + ", it holds " +
          std::to_string(frames_.size());
  }
  if (!why.empty()) {
    if (damage == Damage::kRefuse) throw MediaError(why);
    damage_ = why;
    return;
  }
  if (indexFlags.size() == frames_.size()) {
    for (std::size_t i = 0; i < frames_.size(); ++i) frames_[i].keyframe = (indexFlags[i] & kAviifKeyframe) != 0;
  }
}

void SessionReader::ReadPacket(std::size_t frame, std::vector<std::uint8_t>& packet) {
  const SessionFrame& where = frames_.at(frame);
  packet.resize(where.bytes);
  if (std::fseek(file_.get(), long(where.offset), SEEK_SET) != 0 ||
      (where.bytes && std::fread(packet.data(), 1, where.bytes, file_.get()) != where.bytes)) {
    throw MediaError("cannot read frame " + std::to_string(frame + 1) + " of " + name_);
  }
}

}  // namespace deskcodec::tool
