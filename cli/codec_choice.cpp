#include "cli/codec_choice.h"

#include <algorithm>
#include <thread>
#ifdef __linux__
#include <sched.h>
#endif

#include "cli/tool_error.h"

namespace deskcodec::tool {

void CheckCodecChoice(const CodecChoice& codec) {
  if (codec.encoder.quality < 1 || codec.encoder.quality > 5) {
    throw UsageError("--quality " + std::to_string(codec.encoder.quality) + " is outside 1..5");
  }
  if (codec.keyframeEvery < 0) throw UsageError("--keyframe-every must be 0 (off) or a positive frame count");
  if (codec.stripes && *codec.stripes > 64) throw UsageError("--stripes must be 0 (off) to 64");
}

unsigned UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned StripesFor(const FrameGeometry& geometry, unsigned processors) {
  constexpr long long kLargest = 2560LL * 1440;
  constexpr int kRowsPerStripe = 540;
  if (static_cast<long long>(geometry.width) * geometry.height <= kLargest) return 0;
  const unsigned bySize = std::max(1u, unsigned(geometry.height / 2 / kRowsPerStripe));
  const unsigned count = std::min(bySize, processors / 2);
  return count >= 2 ? count : 0;
}

EncoderOptions OptionsFor(const FrameGeometry& geometry, const CodecChoice& codec) {
  EncoderOptions options = codec.encoder;
  options.stripes = codec.stripes ? *codec.stripes : StripesFor(geometry, UsableProcessors());
  return options;
}

Encoder CreateEncoder(const FrameGeometry& geometry, const CodecChoice& codec, const std::string& what) {
  CheckCodecChoice(codec);
  Encoder encoder = Unwrap(Encoder::Create(geometry, OptionsFor(geometry, codec)), what);
  if (codec.seed) {
    if (const Status seeded = encoder.SetRefreshSeed(*codec.seed); !seeded) {
      throw ToolError(what + ": " + seeded.error().message);
    }
  }
  return encoder;
}

std::string SettingsText(const CodecChoice& codec) {
  const EncoderOptions& encoder = codec.encoder;
  std::string text = "quality " + std::to_string(encoder.quality);
  text += encoder.adaptive ? ", adaptive" : ", adaptive off";
  if (encoder.grayscale) text += ", grey";
  if (encoder.lossless) text += ", lossless";
  if (encoder.mixed) text += ", mixed";
  text += encoder.wholeFrame ? ", whole frame" : ", split halves";
  if (codec.stripes && *codec.stripes > 1) text += ", " + std::to_string(*codec.stripes) + " stripes";
  if (codec.keyframeEvery > 0) text += ", keyframe every " + std::to_string(codec.keyframeEvery);
  if (codec.seed) text += ", seed " + std::to_string(*codec.seed);
  return text;
}

}  // namespace deskcodec::tool
