#include "media/riff.h"

#include <cerrno>
#include <cstring>

#include "format/little_endian.h"
#include "media/media_error.h"

namespace deskcodec::tool {

std::uint32_t Fourcc(const char* code) { return LoadLe32(reinterpret_cast<const std::uint8_t*>(code)); }

std::string FourccText(std::uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = char(code >> (8 * i));
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

void ByteWriter::U16(std::uint16_t value) {
  bytes.push_back(std::uint8_t(value));
  bytes.push_back(std::uint8_t(value >> 8));
}

void ByteWriter::U32(std::uint32_t value) {
  std::uint8_t field[4];
  StoreLe32(field, value);
  bytes.insert(bytes.end(), field, field + 4);
}

void ByteWriter::Raw(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + n);
}

FileView::FileView(std::FILE* file, std::uint64_t bytes, std::string name)
    : file_(file), bytes_(bytes), name_(std::move(name)) {}

std::vector<std::uint8_t> FileView::Read(std::uint64_t at, std::uint64_t n) const {
  if (at > bytes_ || n > bytes_ - at) throw MediaError("internal: read past the end of " + name_);
  std::vector<std::uint8_t> out(n);
  if (n && (std::fseek(file_, long(at), SEEK_SET) != 0 || std::fread(out.data(), 1, n, file_) != n)) {
    throw MediaError("cannot read " + name_ + ": " + std::strerror(errno));
  }
  return out;
}

std::uint32_t FileView::U32(std::uint64_t at) const { return LoadLe32(Read(at, 4).data()); }

std::optional<RiffChunk> ChunkWalker::Next() {
  if (at_ + 8 > end_) return std::nullopt;
  const std::vector<std::uint8_t> head = file_.Read(at_, 8);
  RiffChunk chunk{at_, LoadLe32(&head[0]), LoadLe32(&head[4]), false};
  chunk.fits = chunk.end() <= end_;
  at_ = chunk.next();
  return chunk;
}

std::optional<RiffChunk> ChunkWalker::NextWhole() {
  const std::optional<RiffChunk> chunk = Next();
  if (chunk && !chunk->fits) {
    throw MediaError(file_.name() + " is damaged: chunk '" + FourccText(chunk->id) + "' runs past its list");
  }
  return chunk;
}

std::uint32_t ChunkWalker::ListType(const RiffChunk& chunk) const {
  if (chunk.size < 4 || chunk.data() + 4 > end_) return 0;
  return file_.U32(chunk.data());
}

}  // namespace deskcodec::tool
