// Reading screen recordings stored as zstd-packed raw BGRA frames
// (<scene>/<scene>.bgra.zst with a meta.json beside it), one frame at a time.
//
// Frames come out as recorded: rows top to bottom, 4 bytes a pixel (B, G, R,
// X). A DIB with positive biHeight is bottom-up; FlipRows converts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deskcodec::corpus {

struct SceneInfo {
  std::string name;
  int width = 0;
  int height = 0;
  int frames = 0;
  int fps = 0;
  std::filesystem::path frameFile;  // the .bgra.zst
};

// The shared corpus folder: $DESKCODEC_CORPUS if set, else ../shared/corpus
// beside the source tree; nullopt when neither exists.
std::optional<std::filesystem::path> CorpusRoot();

// Reads <folder>/meta.json: "width" and "height" (required, within the
// tool's frame limits), "frames", "fps" (1..1000), "scene" (a plain name;
// default the folder's name) and "file" (inside the folder; default
// <scene>.bgra.zst). Throws media::MediaError saying what is wrong.
SceneInfo ReadScene(const std::filesystem::path& sceneFolder);
// The same, nullopt on any failure.
std::optional<SceneInfo> LoadScene(const std::filesystem::path& sceneFolder);
// A scene of the shared corpus by name; nullopt when the corpus is absent.
std::optional<SceneInfo> FindScene(const std::string& name);

// True when this build can read .zst files.
bool CanReadCompressedFrames();

class SceneReader {
 public:
  SceneReader();
  ~SceneReader();
  SceneReader(const SceneReader&) = delete;
  SceneReader& operator=(const SceneReader&) = delete;

  // Opens a scene's frame file (.bgra.zst, or raw .bgra); false on failure.
  bool Open(const std::filesystem::path& file, int width, int height);
  // Reads the next frame (top-down rows); false at the end or on error.
  bool ReadFrame(std::vector<std::uint8_t>& frame);
  std::size_t FrameBytes() const { return frameBytes_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t frameBytes_ = 0;
};

// Reads up to `maxFrames` frames of a scene (top-down rows).
std::vector<std::vector<std::uint8_t>> ReadFrames(const SceneInfo& scene, int maxFrames);

// Reverses the row order of a 32-bit frame in place.
void FlipRows(std::vector<std::uint8_t>& frame, int width, int height);

}  // namespace deskcodec::corpus
