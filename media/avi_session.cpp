#include "media/avi_session.h"

#include <cerrno>
#include <cstring>
#include <algorithm>

#include "format/stream_format.h"
#include "format/little_endian.h"
#include "media/riff.h"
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
  extra.flags = StreamFlags(info.Modes());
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
  const std::uint32_t maxBytesPerSecond = maxPerSecond > 4294967295.0 ? 0xFFFFFFFFu : std::uint32_t(maxPerSecond + 0.5);
  const std::vector<std::uint8_t> header =
      HeaderBytes(info_, std::uint32_t(index_.size()), maxPacket_, maxBytesPerSecond, std::uint32_t(position_ - 8),
                  std::uint32_t(moviEnd - moviStart_));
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

bool IsVideoChunk(std::uint32_t id) {
  // Stream 00: '00dc' (compressed) or '00db'.
  return (id & 0xFFFF) == (Fourcc("00dc") & 0xFFFF) &&
         ((id >> 16) == Fourcc("00dc") >> 16 || (id >> 16) == Fourcc("00db") >> 16);
}

// Complete packets of stream 0 in a list, walking into 'rec ' lists. A chunk
// that runs past the list ends the walk when `lenient` (a truncated or
// unfinished file) and is "damaged" otherwise.
void WalkPackets(const FileView& file, std::uint64_t from, std::uint64_t end, bool lenient,
                 std::vector<SessionFrame>& frames, int depth = 0) {
  ChunkWalker chunks(file, from, end);
  while (const std::optional<RiffChunk> chunk = lenient ? chunks.Next() : chunks.NextWhole()) {
    if (!chunk->fits) return;
    if (chunk->id == Fourcc("LIST") && chunk->size >= 4 && depth < 4) {
      if (chunks.ListType(*chunk) == Fourcc("rec ")) {
        WalkPackets(file, chunk->data() + 4, chunk->end(), lenient, frames, depth + 1);
      }
    } else if (IsVideoChunk(chunk->id)) {
      frames.push_back(SessionFrame{chunk->data(), chunk->size, false});
    }
  }
}

UniqueFile OpenForReading(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    throw MediaError(path.string() + " is a directory, not a session file");
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) throw MediaError("cannot open " + path.string() + ": " + SystemError());
  return file;
}

// What the header lists and the index say, before the packets are walked.
struct SessionLayout {
  bool haveStream = false, haveFormat = false, haveIndex = false;
  std::int64_t declaredWidth = 0, declaredHeight = 0;
  std::uint32_t declaredFrames = 0;
  std::uint64_t moviData = 0, moviEnd = 0;
  std::vector<std::uint32_t> indexFlags;
};

// 'strh' and 'strf' of the first stream list.
void ReadStreamList(const FileView& file, const RiffChunk& list, SessionInfo& info, SessionLayout& layout) {
  ChunkWalker chunks(file, list.data() + 4, list.end());
  while (const std::optional<RiffChunk> chunk = chunks.NextWhole()) {
    if (chunk->id == Fourcc("strh") && chunk->size >= 48) {
      const std::vector<std::uint8_t> body = file.Read(chunk->data(), chunk->size);
      const std::uint8_t* p = body.data();
      if (LoadLe32(p) != Fourcc("vids")) throw MediaError(file.name() + ": its stream is not video");
      const std::uint32_t handler = LoadLe32(p + 4);
      if (handler != Fourcc(kSessionFourcc) && handler != 0) {
        throw MediaError(file.name() + " is not a deskcodec session (its video codec is '" + FourccText(handler) +
                         "')");
      }
      info.fps.scale = LoadLe32(p + 20);
      info.fps.rate = LoadLe32(p + 24);
      layout.declaredFrames = LoadLe32(p + 32);
      layout.haveStream = true;
    } else if (chunk->id == Fourcc("strf") && chunk->size >= kBitmapHeaderBytes) {
      const std::vector<std::uint8_t> body = file.Read(chunk->data(), chunk->size);
      const std::uint8_t* p = body.data();
      const std::uint32_t compression = LoadLe32(p + 16);
      if (compression != Fourcc(kSessionFourcc)) {
        throw MediaError(file.name() + " is not a deskcodec session (its video codec is '" + FourccText(compression) +
                         "')");
      }
      // Signed in the header; past the limits either way when negative.
      layout.declaredWidth = std::int32_t(LoadLe32(p + 4));
      layout.declaredHeight = std::int32_t(LoadLe32(p + 8));
      StreamFormatExtra extra;
      if (ReadStreamFormatExtra(p + kBitmapHeaderBytes, chunk->size - kBitmapHeaderBytes, &extra)) {
        info.SetModes(StreamModesOf(extra.flags));
        info.quality = int(extra.quality);
        info.keyframeEvery = int(extra.keyframeEvery);
      }
      layout.haveFormat = true;
    }
  }
}

// The 'hdrl' list: the first 'strl' list in it.
void ReadHeaderList(const FileView& file, const RiffChunk& list, SessionInfo& info, SessionLayout& layout) {
  ChunkWalker chunks(file, list.data() + 4, list.end());
  while (const std::optional<RiffChunk> chunk = chunks.NextWhole()) {
    if (chunk->id == Fourcc("LIST") && !layout.haveStream && chunks.ListType(*chunk) == Fourcc("strl")) {
      ReadStreamList(file, *chunk, info, layout);
    }
  }
}

// The flags of the video entries of 'idx1'.
void ReadIndex(const FileView& file, const RiffChunk& index, SessionLayout& layout) {
  layout.haveIndex = true;
  const std::vector<std::uint8_t> entries = file.Read(index.data(), index.size);
  for (std::size_t entry = 0; entry + 16 <= entries.size(); entry += 16) {
    if (IsVideoChunk(LoadLe32(&entries[entry]))) layout.indexFlags.push_back(LoadLe32(&entries[entry + 4]));
  }
}

// The top-level chunks up to `limit`. An unfinished recording leaves the
// movi list's size at 0 and its packets run on to the end of the file.
SessionLayout ReadLayout(const FileView& file, std::uint64_t limit, SessionInfo& info) {
  SessionLayout layout;
  ChunkWalker chunks(file, 12, limit);
  while (const std::optional<RiffChunk> chunk = chunks.Next()) {
    if (chunk->id == Fourcc("LIST") && (chunk->size >= 4 || chunk->size == 0) && chunk->at + 12 <= limit) {
      const std::uint32_t type = file.U32(chunk->data());
      if (type == Fourcc("movi")) {
        layout.moviData = chunk->data() + 4;
        layout.moviEnd = (chunk->size == 0 || !chunk->fits) ? limit : chunk->end();
        if (layout.moviEnd == limit) break;
      } else if (chunk->size == 0 || !chunk->fits) {
        break;
      } else if (type == Fourcc("hdrl")) {
        ReadHeaderList(file, *chunk, info, layout);
      }
    } else if (!chunk->fits) {
      break;
    } else if (chunk->id == Fourcc("idx1")) {
      ReadIndex(file, *chunk, layout);
    }
  }
  return layout;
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

  if (fileBytes_ < 12 || file.U32(0) != Fourcc("RIFF") || file.U32(8) != Fourcc("AVI ")) {
    throw MediaError(name + " is not a session file (no RIFF AVI header)");
  }
  const std::uint32_t riffBytes = file.U32(4);
  const std::uint64_t riffEnd = 8 + std::uint64_t(riffBytes);
  const bool unfinished = riffBytes == 0;
  const bool truncated = riffEnd > fileBytes_;
  const SessionLayout layout = ReadLayout(file, (unfinished || truncated) ? fileBytes_ : riffEnd, info_);

  const std::string broken = name + (truncated || unfinished ? " is truncated" : " is damaged");
  if (!layout.haveStream || !layout.haveFormat) throw MediaError(broken + ": it has no video stream header");
  // The writer's limits; nothing is allocated for the frame size here.
  CheckFrameSize(layout.declaredWidth, layout.declaredHeight, name + " is damaged");
  info_.width = int(layout.declaredWidth);
  info_.height = int(layout.declaredHeight);
  if (layout.moviData == 0) throw MediaError(broken + ": it holds no packet list");
  if (info_.fps.rate == 0 || info_.fps.scale == 0) info_.fps = FrameRate{};

  if (unfinished || truncated) {
    std::vector<SessionFrame> complete;
    WalkPackets(file, layout.moviData, layout.moviEnd, true, complete);
    const std::string why =
        unfinished ? name + " is an unfinished session file (the recording was not closed); it holds " +
                         Counted(long(complete.size()), "complete packet")
                   : name + " is truncated: " + std::to_string(fileBytes_) + " of the " + std::to_string(riffEnd) +
                         " bytes its header announces; it ends after " + std::to_string(complete.size()) + " of " +
                         std::to_string(layout.declaredFrames) + " packets";
    if (damage == Damage::kRefuse) throw MediaError(why + "; deskcodec repair saves them");
    frames_ = std::move(complete);
    damage_ = why;
    return;
  }

  WalkPackets(file, layout.moviData, layout.moviEnd, false, frames_);
  std::string why;
  if (!layout.haveIndex) {
    why = name + " is unfinished: no index after its " + Counted(long(frames_.size()), "packet");
  } else if (layout.declaredFrames != frames_.size()) {
    why = name + " is damaged: its header announces " + Counted(layout.declaredFrames, "frame") + ", it holds " +
          std::to_string(frames_.size());
  }
  if (!why.empty()) {
    if (damage == Damage::kRefuse) throw MediaError(why);
    damage_ = why;
    return;
  }
  if (layout.indexFlags.size() == frames_.size()) {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      frames_[i].keyframe = (layout.indexFlags[i] & kAviifKeyframe) != 0;
    }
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
