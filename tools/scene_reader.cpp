#include "tools/scene_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#ifdef DESKCODEC_HAVE_ZSTD
#include <zstd.h>
#endif

namespace deskcodec::corpus {
namespace {

int JsonInt(const std::string& text, const std::string& key) {
  const std::regex pattern("\"" + key + "\"\\s*:\\s*(-?[0-9]+)");
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return 0;
  return std::atoi(match[1].str().c_str());
}

std::string JsonString(const std::string& text, const std::string& key) {
  const std::regex pattern("\"" + key + "\"\\s*:\\s*\"([^\"]*)\"");
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return {};
  return match[1].str();
}

}  // namespace

std::optional<std::filesystem::path> CorpusRoot() {
  // An empty variable counts as unset. One that names no directory gives nullopt at once, without
  // trying the source tree.
  if (const char* env = std::getenv("DESKCODEC_CORPUS"); env && *env) {
    std::filesystem::path root(env);
    if (std::filesystem::is_directory(root)) return root;
    return std::nullopt;
  }
#ifdef DESKCODEC_SOURCE_DIR
  std::filesystem::path root = std::filesystem::path(DESKCODEC_SOURCE_DIR) / ".." / "shared" / "corpus";
  // With an error_code a missing folder is reported as false instead of thrown, and control falls
  // through to nullopt.
  std::error_code error;
  if (std::filesystem::is_directory(root, error)) return std::filesystem::weakly_canonical(root, error);
#endif
  return std::nullopt;
}

std::optional<SceneInfo> LoadScene(const std::filesystem::path& sceneFolder) {
  std::ifstream meta(sceneFolder / "meta.json");
  if (!meta) return std::nullopt;
  std::stringstream text;
  text << meta.rdbuf();
  const std::string json = text.str();
  SceneInfo scene;
  scene.name = JsonString(json, "scene");
  if (scene.name.empty()) scene.name = sceneFolder.filename().string();
  scene.width = JsonInt(json, "width");
  scene.height = JsonInt(json, "height");
  scene.frames = JsonInt(json, "frames");
  scene.fps = JsonInt(json, "fps");
  std::string file = JsonString(json, "file");
  if (file.empty()) file = scene.name + ".bgra.zst";
  scene.frameFile = sceneFolder / file;
  if (scene.width <= 0 || scene.height <= 0 || !std::filesystem::exists(scene.frameFile)) return std::nullopt;
  return scene;
}

// An absent corpus and an unreadable scene give the same nullopt; a caller that needs the reason
// calls ReadScene.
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

// Keeps the zstd types out of the header. The destructor frees whatever Open had acquired, also
// when Open gave up halfway.
struct SceneReader::Impl {
  std::FILE* file = nullptr;
  bool compressed = false;
#ifdef DESKCODEC_HAVE_ZSTD
  ZSTD_DStream* stream = nullptr;
  std::vector<std::uint8_t> input;
  // The undecoded part of `input`, from pos to size. It persists between ReadFrame calls because
  // one chunk may hold the end of a frame and the start of the next.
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

// Defined here rather than in the header because unique_ptr needs the complete Impl to destroy it.
SceneReader::SceneReader() = default;
SceneReader::~SceneReader() = default;

bool SceneReader::Open(const std::filesystem::path& file, int width, int height) {
  // Replacing the old state closes any file opened before, so a reader can be opened again.
  impl_ = std::make_unique<Impl>();
  // Widened before multiplying so the product is not computed in int; 1920x1080 gives 8,294,400
  // bytes.
  frameBytes_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // extension() sees just the last suffix, so "a.bgra.zst" counts as compressed and "a.bgra" as
  // raw.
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
    // Caps the window at 2^27 bytes (128 MiB); a stream that asks for more fails to decode instead
    // of taking more memory.
    ZSTD_DCtx_setParameter(impl_->stream, ZSTD_d_windowLogMax, 27);
    impl_->input.resize(ZSTD_DStreamInSize());
  }
#endif
  return true;
}

// The end of the file, a truncated frame and a decoding error all give false. The vector has been
// resized by then and may hold part of a frame, so its content counts only after true.
bool SceneReader::ReadFrame(std::vector<std::uint8_t>& frame) {
  if (!impl_ || !impl_->file) return false;
  frame.resize(frameBytes_);
  if (!impl_->compressed) {
    return std::fread(frame.data(), 1, frameBytes_, impl_->file) == frameBytes_;
  }
#ifdef DESKCODEC_HAVE_ZSTD
  ZSTD_outBuffer out{frame.data(), frameBytes_, 0};
  // The output buffer is exactly one frame long, so decoding stops at the frame's end and leaves
  // later input for the next call.
  while (out.pos < out.size) {
    // Refills only once the previous chunk is used up, since reading overwrites the same buffer.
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

// An unopenable file gives an empty list, and a failure partway keeps the frames read so far. A
// maxFrames of 0 or less reads nothing.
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
  // Swaps pairs from the outside in: with 5 rows, 0 with 4 and 1 with 3, while row 2 stays. The
  // vector must hold at least width * height * 4 bytes.
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(frame.begin() + static_cast<std::ptrdiff_t>(top * stride),
                     frame.begin() + static_cast<std::ptrdiff_t>((top + 1) * stride),
                     frame.begin() + static_cast<std::ptrdiff_t>(bottom * stride));
  }
}

}  // namespace deskcodec::corpus
