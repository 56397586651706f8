// RIFF files as session files use them: four-character codes, chunks of an
// id, a 32-bit size and data padded to an even length, and lists of chunks.
// ByteWriter builds chunks; FileView and ChunkWalker read them back, never
// past the end of the file or of the list they are in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace deskcodec::tool {

std::uint32_t Fourcc(const char* code);
// The code as text, with '?' for bytes that are not printable.
std::string FourccText(std::uint32_t code);

// Little-endian fields appended to a byte vector.
class ByteWriter {
 public:
  void U16(std::uint16_t value);
  void U32(std::uint32_t value);
  void Tag(const char* code) { U32(Fourcc(code)); }
  void Raw(const void* data, std::size_t bytes);
  std::vector<std::uint8_t> bytes;
};

// Reads a file by offset, never past its end; throws MediaError naming the file.
class FileView {
 public:
  FileView(std::FILE* file, std::uint64_t bytes, std::string name);
  std::uint64_t bytes() const { return bytes_; }
  const std::string& name() const { return name_; }
  std::vector<std::uint8_t> Read(std::uint64_t at, std::uint64_t bytes) const;
  std::uint32_t U32(std::uint64_t at) const;

 private:
  std::FILE* file_;
  std::uint64_t bytes_;
  std::string name_;
};

struct RiffChunk {
  std::uint64_t at = 0;  // where its 8-byte header starts
  std::uint32_t id = 0;
  std::uint32_t size = 0;  // of its data, without the pad byte
  bool fits = false;       // its data ends within the list

  std::uint64_t data() const { return at + 8; }
  std::uint64_t end() const { return at + 8 + size; }
  std::uint64_t next() const { return end() + (size & 1); }
};

// The chunks of one list, from `from` to `end`, in order.
class ChunkWalker {
 public:
  ChunkWalker(const FileView& file, std::uint64_t from, std::uint64_t end) : file_(file), at_(from), end_(end) {}
  // The next chunk header, whether or not its data fits (see RiffChunk::fits);
  // nullopt when no header is left.
  std::optional<RiffChunk> Next();
  // The next chunk, which must fit: data running past the list throws
  // "damaged".
  std::optional<RiffChunk> NextWhole();
  // A list's type (the fourcc at the start of its data), or 0 when it has none.
  std::uint32_t ListType(const RiffChunk& chunk) const;

 private:
  const FileView& file_;
  std::uint64_t at_;
  std::uint64_t end_;
};

}  // namespace deskcodec::tool
