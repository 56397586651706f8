#include "cli/codec_choice.h"

#include "cli/tool_error.h"

namespace deskcodec::tool {

void CheckCodecChoice(const CodecChoice& codec) {
  if (codec.encoder.quality < 1 || codec.encoder.quality > 5) {
    throw UsageError("--quality " + std::to_string(codec.encoder.quality) + " is outside 1..5");
  }
  if (codec.keyframeEvery < 0) throw UsageError("--keyframe-every must be 0 (off) or a positive frame count");
}

Encoder CreateEncoder(const FrameGeometry& geometry, const CodecChoice& codec, const std::string& what) {
  CheckCodecChoice(codec);
  Encoder encoder = Unwrap(Encoder::Create(geometry, codec.encoder), what);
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
  if (codec.keyframeEvery > 0) text += ", keyframe every " + std::to_string(codec.keyframeEvery);
  if (codec.seed) text += ", seed " + std::to_string(*codec.seed);
  return text;
}

}  // namespace deskcodec::tool
