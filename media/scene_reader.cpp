#include "media/scene_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#ifdef DESKCODEC_HAVE_ZSTD
#include <zstd.h>
#endif

#include "media/contained_path.h"
#include "media/frame_limits.h"
#include "media/media_error.h"

namespace deskcodec::corpus {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using media::MediaError;

// Far more than any recording's metadata; refused before it is read.
constexpr std::uintmax_t kMaxMetaBytes = 64u << 20;

// An optional whole-number field within [low, high].
std::optional<std::int64_t> IntegerField(const Json& meta, const char* key, std::int64_t low, std::int64_t high,
                                         const std::string& where) {
  const auto found = meta.find(key);
  if (found == meta.end() || found->is_null()) return std::nullopt;
  const std::string range = std::to_string(low) + ".." + std::to_string(high);
  if (!found->is_number_integer()) {
    throw MediaError(where + ": \"" + key + "\" must be a whole number in " + range + ", not " + found->dump());
  }
  // Unsigned JSON numbers may not fit int64 (4294967312 fits, 2^64-1 does not).
  const bool huge = found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX);
  const std::int64_t value = huge ? INT64_MAX : found->get<std::int64_t>();
  if (huge || value < low || value > high) {
    throw MediaError(where + ": \"" + key + "\" is " + found->dump() + ", outside " + range);
  }
  return value;
}

std::optional<std::string> StringField(const Json& meta, const char* key, const std::string& where) {
  const auto found = meta.find(key);
  if (found == meta.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw MediaError(where + ": \"" + key + "\" must be a string");
  return found->get<std::string>();
}

}  // namespace

std::optional<std::filesystem::path> CorpusRoot() {
  if (const char* env = std::getenv("DESKCODEC_CORPUS"); env && *env) {
    std::filesystem::path root(env);
    if (std::filesystem::is_directory(root)) return root;
    return std::nullopt;
  }
#ifdef DESKCODEC_SOURCE_DIR
  std::filesystem::path root = std::filesystem::path(DESKCODEC_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::error_code error;
  if (std::filesystem::is_directory(root, error)) return std::filesystem::weakly_canonical(root, error);
#endif
  return std::nullopt;
}

SceneInfo ReadScene(const fs::path& sceneFolder) {
  const fs::path metaPath = sceneFolder / "meta.json";
  const std::string where = metaPath.string();
  std::error_code error;
  const std::uintmax_t bytes = fs::file_size(metaPath, error);
  if (error) throw MediaError("cannot read " + where + ": " + error.message());
  if (bytes > kMaxMetaBytes)
    throw MediaError(where + " is " + std::to_string(bytes) + " bytes, too large for scene metadata");
  std::ifstream in(metaPath, std::ios::binary);
  if (!in) throw MediaError("cannot read " + where);
  const Json meta = Json::parse(in, nullptr, false);
  if (meta.is_discarded()) throw MediaError(where + " is not valid JSON");
  if (!meta.is_object()) throw MediaError(where + " must hold a JSON object");

  SceneInfo scene;
  scene.name = StringField(meta, "scene", where).value_or(sceneFolder.filename().string());
  // The name becomes file names (the demo's session file): one plain name.
  if (!tool::IsPlainFileName(scene.name)) {
    throw MediaError(where +
                     ": \"scene\" must be a plain name of 1 to 255 bytes, without folders or control characters");
  }
  const auto width = IntegerField(meta, "width", 1, tool::kMaxFrameSide, where);
  const auto height = IntegerField(meta, "height", 1, tool::kMaxFrameSide, where);
  if (!width || !height) throw MediaError(where + " gives no \"width\" and \"height\"");
  tool::CheckFrameSize(*width, *height, where);
  scene.width = int(*width);
  scene.height = int(*height);
  scene.frames = int(IntegerField(meta, "frames", 0, INT32_MAX, where).value_or(0));
  scene.fps = int(IntegerField(meta, "fps", 1, 1000, where).value_or(0));
  const std::string file = StringField(meta, "file", where).value_or(scene.name + ".bgra.zst");
  scene.frameFile = tool::PathInside(sceneFolder, file, where + ": \"file\"");
  if (!fs::is_regular_file(scene.frameFile, error)) {
    throw MediaError(where + ": its frame file " + scene.frameFile.string() + " is missing");
  }
  return scene;
}

std::optional<SceneInfo> LoadScene(const fs::path& sceneFolder) {
  try {
    return ReadScene(sceneFolder);
  } catch (const MediaError&) {
    return std::nullopt;
  }
}

std::optional<SceneInfo> FindScene(const std::string& name) {
  const auto root = CorpusRoot();
  if (!root) return std::nullopt;
  return LoadScene(*root / name);
}

bool CanReadCompressedFrames() {
#ifdef DESKCODEC_HAVE_ZSTD
  return true;
#else
  return false;
#endif
}

struct SceneReader::Impl {
  std::FILE* file = nullptr;
  bool compressed = false;
#ifdef DESKCODEC_HAVE_ZSTD
  ZSTD_DStream* stream = nullptr;
  std::vector<std::uint8_t> input;
  ZSTD_inBuffer in{nullptr, 0, 0};
  bool inputDone = false;
#endif
  ~Impl() {
    if (file) std::fclose(file);
#ifdef DESKCODEC_HAVE_ZSTD
    if (stream) ZSTD_freeDStream(stream);
#endif
  }
};

SceneReader::SceneReader() = default;
SceneReader::~SceneReader() = default;

bool SceneReader::Open(const std::filesystem::path& file, int width, int height) {
  impl_ = std::make_unique<Impl>();
  frameBytes_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  impl_->compressed = file.extension() == ".zst";
#ifndef DESKCODEC_HAVE_ZSTD
  if (impl_->compressed) return false;
#endif
  impl_->file = std::fopen(file.string().c_str(), "rb");
  if (!impl_->file) return false;
#ifdef DESKCODEC_HAVE_ZSTD
  if (impl_->compressed) {
    impl_->stream = ZSTD_createDStream();
    if (!impl_->stream) return false;
    ZSTD_DCtx_setParameter(impl_->stream, ZSTD_d_windowLogMax, 27);
    impl_->input.resize(ZSTD_DStreamInSize());
  }
#endif
  return true;
}

bool SceneReader::ReadFrame(std::vector<std::uint8_t>& frame) {
  if (!impl_ || !impl_->file) return false;
  frame.resize(frameBytes_);
  if (!impl_->compressed) {
    return std::fread(frame.data(), 1, frameBytes_, impl_->file) == frameBytes_;
  }
#ifdef DESKCODEC_HAVE_ZSTD
  ZSTD_outBuffer out{frame.data(), frameBytes_, 0};
  while (out.pos < out.size) {
    if (impl_->in.pos == impl_->in.size && !impl_->inputDone) {
      const std::size_t got = std::fread(impl_->input.data(), 1, impl_->input.size(), impl_->file);
      if (got == 0) impl_->inputDone = true;
      impl_->in = ZSTD_inBuffer{impl_->input.data(), got, 0};
    }
    const std::size_t before = out.pos;
    const std::size_t result = ZSTD_decompressStream(impl_->stream, &out, &impl_->in);
    if (ZSTD_isError(result)) return false;
    // Out of input and nothing more came out: the file ends mid-frame.
    if (impl_->inputDone && out.pos == before) return false;
  }
  return true;
#else
  return false;
#endif
}

std::vector<std::vector<std::uint8_t>> ReadFrames(const SceneInfo& scene, int maxFrames) {
  std::vector<std::vector<std::uint8_t>> frames;
  SceneReader reader;
  if (!reader.Open(scene.frameFile, scene.width, scene.height)) return frames;
  std::vector<std::uint8_t> frame;
  while (static_cast<int>(frames.size()) < maxFrames && reader.ReadFrame(frame)) frames.push_back(frame);
  return frames;
}

void FlipRows(std::vector<std::uint8_t>& frame, int width, int height) {
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(frame.begin() + static_cast<std::ptrdiff_t>(top * stride),
                     frame.begin() + static_cast<std::ptrdiff_t>((top + 1) * stride),
                     frame.begin() + static_cast<std::ptrdiff_t>(bottom * stride));
  }
}

}  // namespace deskcodec::corpus
