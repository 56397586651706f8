// The standard codec messages turned into codec calls on one open's state.
#include "driver/system_codec.h"

#include <cstring>
#include <new>

#include "core/codec_flags.h"
#include "core/frame_geometry.h"
#include "decoder/decompress_frame.h"
#include "driver/driver_entry.h"
#include "driver/frame_output.h"
#include "driver/stream_settings.h"
#include "encoder/compress_frame.h"
#include "format/frame_packet.h"
#include "format/stream_format.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// The codec's bits that a frame's own flags may add to the state's.
constexpr std::uint32_t kFrameFlagBits =
    CODEC_FORCE_KEYFRAME | CODEC_WHOLE_FRAME | CODEC_ADAPTIVE | CODEC_GRAYSCALE | CODEC_LOSSLESS | CODEC_MIXED;

// What the codec really does: quality levels, frames that build on earlier
// ones, and neither direction needs the previous frame handed back.
constexpr DWORD kCodecCapabilities = VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD;

// Widens plain ASCII text into a fixed array, whose size N is deduced. At most N - 1 characters
// are copied, so a longer text is cut and the terminator still fits.
template <std::size_t N>
void CopyName(WCHAR (&target)[N], const char* text) {
  std::size_t i = 0;
  for (; i + 1 < N && text[i] != '\0'; ++i) target[i] = static_cast<WCHAR>(text[i]);
  target[i] = 0;
}

const BITMAPINFOHEADER* Header(LPARAM parameter) { return reinterpret_cast<const BITMAPINFOHEADER*>(parameter); }

// The stream mode a session's format records; formats without the codec's
// bytes (a bare header) fall back to the open's own setting.
bool RecordsWholeFrame(const OpenedCodec& codec, const BITMAPINFOHEADER& format) {
  StreamFormatExtra extra;
  // The codec's own bytes directly follow the bitmap header, and biSize covers both. It is checked
  // first so that nothing past a bare header is read.
  if (format.biSize >= kStreamFormatBytes &&
      ReadStreamFormatExtra(reinterpret_cast<const std::uint8_t*>(&format) + kBitmapHeaderBytes,
                            format.biSize - kBitmapHeaderBytes, &extra)) {
    return (extra.flags & STREAM_WHOLE_FRAME) != 0;
  }
  return (codec.flags & CODEC_WHOLE_FRAME) != 0;
}

// The size is judged by the open's own mode, as no stream format exists yet on the compressing
// side. Null and top-down (negative height) input are refused.
bool IsCompressibleInput(const OpenedCodec& codec, const BITMAPINFOHEADER* input) {
  return input != nullptr && input->biCompression == BI_RGB && input->biBitCount == 32 && input->biHeight > 0 &&
         CheckFrameSize(input->biWidth, input->biHeight, (codec.flags & CODEC_WHOLE_FRAME) != 0) ==
             FrameSizeFault::kNone;
}

// Unlike for compressing, the mode comes from the format itself, since the stream may have been
// made under settings other than this open's.
bool IsSessionFormat(const OpenedCodec& codec, const BITMAPINFOHEADER* input) {
  return input != nullptr && IsCodecFourcc(input->biCompression) && input->biHeight > 0 &&
         CheckFrameSize(input->biWidth, input->biHeight, RecordsWholeFrame(codec, *input)) == FrameSizeFault::kNone;
}

OutputFormat OutputOf(const BITMAPINFOHEADER& header) {
  return OutputFormat{header.biWidth, header.biHeight, header.biBitCount};
}

// A null output is refused here; DecompressQuery, where the output is optional, tests for that
// before calling.
bool IsPlayableOutput(const BITMAPINFOHEADER* output, const BITMAPINFOHEADER& input) {
  return output != nullptr && output->biCompression == BI_RGB &&
         IsOutputFormatFor(OutputOf(*output), input.biWidth, input.biHeight);
}

// Serves both ICM_COMPRESS_GET_SIZE and the biSizeImage of the compressed format, so the host gets
// the same figure from either.
std::size_t PacketCapacity(const OpenedCodec& codec, const BITMAPINFOHEADER& input) {
  return FramePacketCapacity(input.biWidth, input.biHeight, (codec.flags & CODEC_WHOLE_FRAME) != 0);
}

// A null `info` asks for the size needed. A buffer that is too small gets 0 and is left unwritten;
// otherwise the answer is the number of bytes filled.
LRESULT GetInfo(ICINFO* info, LPARAM bytes) {
  if (info == nullptr) return sizeof(ICINFO);
  if (bytes < static_cast<LPARAM>(sizeof(ICINFO))) return 0;
  std::memset(info, 0, sizeof(ICINFO));
  info->dwSize = sizeof(ICINFO);
  info->fccType = ICTYPE_VIDEO;
  info->fccHandler = kCodecFourcc;
  info->dwFlags = kCodecCapabilities;
  info->dwVersion = 1;
  info->dwVersionICM = ICVERSION;
  CopyName(info->szName, "deskcodec");
  CopyName(info->szDescription, "deskcodec screen video codec");
  return sizeof(ICINFO);
}

// Called with a null buffer to learn the record's size, then again with a buffer of at least that
// size.
LRESULT GetState(const OpenedCodec& codec, LPARAM buffer, LPARAM bytes) {
  if (buffer == 0) return kStreamStateBytes;
  if (bytes < static_cast<LPARAM>(kStreamStateBytes)) return ICERR_BADSIZE;
  WriteStreamState(codec.flags, reinterpret_cast<std::uint8_t*>(buffer));
  return ICERR_OK;
}

// The bytes of the record used, or 0 for a record the codec refuses; no
// record at all returns the open to its defaults.
LRESULT SetState(OpenedCodec& codec, LPARAM buffer, LPARAM bytes) {
  if (buffer == 0) {
    codec.flags = 0;
    return 0;
  }
  std::uint32_t flags = 0;
  if (bytes <= 0 ||
      !ReadStreamState(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(bytes), &flags)) {
    return 0;
  }
  codec.flags = flags;
  return kStreamStateBytes;
}

LRESULT CompressQuery(const OpenedCodec& codec, LPARAM input, LPARAM output) {
  const BITMAPINFOHEADER* in = Header(input);
  if (!IsCompressibleInput(codec, in)) return ICERR_BADFORMAT;
  const BITMAPINFOHEADER* out = Header(output);
  if (out != nullptr &&
      (!IsCodecFourcc(out->biCompression) || out->biWidth != in->biWidth || out->biHeight != in->biHeight)) {
    return ICERR_BADFORMAT;
  }
  return ICERR_OK;
}

LRESULT CompressGetFormat(const OpenedCodec& codec, LPARAM input, LPARAM output) {
  const BITMAPINFOHEADER* in = Header(input);
  if (!IsCompressibleInput(codec, in)) return ICERR_BADFORMAT;
  if (output == 0) return kStreamFormatBytes;
  BITMAPINFOHEADER header = FrameHeader(in->biWidth, in->biHeight, static_cast<DWORD>(PacketCapacity(codec, *in)));
  header.biSize = kStreamFormatBytes;
  header.biCompression = kCodecFourcc;
  StreamFormatExtra extra;
  extra.flags = StreamFlags({.wholeFrame = (codec.flags & CODEC_WHOLE_FRAME) != 0,
                             .adaptive = (codec.flags & CODEC_ADAPTIVE) != 0,
                             .grayscale = (codec.flags & CODEC_GRAYSCALE) != 0,
                             .lossless = (codec.flags & CODEC_LOSSLESS) != 0,
                             .mixed = (codec.flags & CODEC_MIXED) != 0});
  auto* bytes = reinterpret_cast<std::uint8_t*>(output);
  std::memcpy(bytes, &header, kBitmapHeaderBytes);
  WriteStreamFormatExtra(extra, bytes + kBitmapHeaderBytes);
  return ICERR_OK;
}

LRESULT CompressBegin(OpenedCodec& codec, LPARAM input, LPARAM output) {
  // The query comes before the restart, so a refused format does not disturb the references of a
  // stream already running.
  const LRESULT query = CompressQuery(codec, input, output);
  if (query != ICERR_OK) return query;
  RestartEncoder(codec.state);  // a new stream: its first frame needs no earlier one
  return ICERR_OK;
}

LRESULT Compress(OpenedCodec& codec, ICCOMPRESS* params) {
  if (!HoldsEveryPointer(params)) return ICERR_BADPARAM;
  const BITMAPINFOHEADER& input = *params->lpbiInput;
  std::uint32_t flags = codec.flags | (static_cast<std::uint32_t>(params->dwFlags) & kFrameFlagBits);
  const bool wholeFrame = (flags & CODEC_WHOLE_FRAME) != 0;
  if (input.biCompression != BI_RGB || input.biBitCount != 32 || input.biHeight <= 0 ||
      CheckFrameSize(input.biWidth, input.biHeight, wholeFrame) != FrameSizeFault::kNone) {
    return ICERR_BADFORMAT;
  }
  CodecState& state = codec.state;
  // A frame coded on fresh references decodes without any before it.
  const bool fresh = !EncoderHoldsFrame(state, input.biWidth, input.biHeight, wholeFrame);
  // A keyframe asked for later in the stream goes as JPEG halves, or exact
  // keyframe halves when lossless. A whole-frame stream keeps no JPEG as its
  // reference, so only a lossless one has such keyframes.
  const bool lossless = (flags & (CODEC_LOSSLESS | CODEC_MIXED)) != 0;
  if ((params->dwFlags & ICCOMPRESS_KEYFRAME) && !fresh && (!wholeFrame || lossless)) flags |= CODEC_FORCE_KEYFRAME;

  auto* pixels = static_cast<std::uint8_t*>(params->lpInput);
  if (flags & CODEC_GRAYSCALE) {
    const std::size_t bytes = static_cast<std::size_t>(WholeFrameBytes(input.biWidth, input.biHeight));
    try {
      codec.greyInput.resize(bytes);
    } catch (const std::bad_alloc&) {
      return ICERR_MEMORY;
    }
    std::memcpy(codec.greyInput.data(), pixels, bytes);
    pixels = codec.greyInput.data();
  }
  const EncodeJob frame{input.biWidth, input.biHeight, pixels, flags, LevelForQuality(params->dwQuality)};
  const CompressedFrame result = CompressFrame(state, frame, static_cast<std::uint8_t*>(params->lpOutput));
  if (result.status != CodecStatus::kOk) return ToDriverResult(result.status);
  params->lpbiOutput->biSizeImage = result.bytes;
  const bool keyframe =
      fresh || PacketIsKeyframe(static_cast<const std::uint8_t*>(params->lpOutput), result.bytes, wholeFrame);
  if (params->lpdwFlags) *params->lpdwFlags = keyframe ? AVIIF_KEYFRAME : 0;
  return ICERR_OK;
}

// A null output asks only whether the stream can be decoded, which is also how DecompressBegin
// calls this.
LRESULT DecompressQuery(const OpenedCodec& codec, LPARAM input, LPARAM output) {
  const BITMAPINFOHEADER* in = Header(input);
  if (!IsSessionFormat(codec, in)) return ICERR_BADFORMAT;
  if (output != 0 && !IsPlayableOutput(Header(output), *in)) return ICERR_BADFORMAT;
  return ICERR_OK;
}

LRESULT DecompressGetFormat(const OpenedCodec& codec, LPARAM input, LPARAM output) {
  const BITMAPINFOHEADER* in = Header(input);
  if (!IsSessionFormat(codec, in)) return ICERR_BADFORMAT;
  // With no output buffer the answer is the size one needs, not a status.
  if (output == 0) return sizeof(BITMAPINFOHEADER);
  const BITMAPINFOHEADER header =
      FrameHeader(in->biWidth, in->biHeight, static_cast<DWORD>(WholeFrameBytes(in->biWidth, in->biHeight)));
  std::memcpy(reinterpret_cast<void*>(output), &header, sizeof header);
  return ICERR_OK;
}

// Makes the open ready for a stream of `input`'s geometry and mode, starting
// its references afresh; false when the frame buffer cannot be had.
bool StartStream(OpenedCodec& codec, const BITMAPINFOHEADER& input) {
  // Both factors are widened before multiplying. The count is in pixels of one 32-bit word: 1920 x
  // 1080 gives 2073600 words.
  const std::size_t pixels = static_cast<std::size_t>(input.biWidth) * static_cast<std::size_t>(input.biHeight);
  try {
    // Zeroing means that a repeat asked for before any packet has been decoded shows a blank
    // picture and not an older stream's.
    codec.decoded.assign(pixels, 0);
  } catch (const std::bad_alloc&) {
    // An accepted input has a positive height, so a recorded 0 never matches it and the next
    // ICM_DECOMPRESS tries to start the stream again.
    codec.streamWidth = 0;
    codec.streamHeight = 0;
    return false;
  }
  codec.streamWidth = input.biWidth;
  codec.streamHeight = input.biHeight;
  codec.streamWholeFrame = RecordsWholeFrame(codec, input);
  // What the last host call pattern showed about keyframe marks does not carry over; each stream
  // has to show it anew.
  codec.callerMarksKeyframes = false;
  codec.haveFirstPacket = false;
  RestartDecoder(codec.state);
  return true;
}

// The input decides; the output is checked with every frame, since some
// hosts hand the input's format here a second time in its place (the AVI
// Decompressor of wine's DirectShow does).
LRESULT DecompressBegin(OpenedCodec& codec, LPARAM input) {
  const LRESULT query = DecompressQuery(codec, input, 0);
  if (query != ICERR_OK) return query;
  return StartStream(codec, *Header(input)) ? ICERR_OK : ICERR_MEMORY;
}

bool IsFirstPacketAgain(const OpenedCodec& codec, const std::uint8_t* packet, std::uint32_t bytes) {
  // The sizes are compared first, which keeps memcmp within both buffers.
  return codec.haveFirstPacket && codec.firstPacket.size() == bytes &&
         std::memcmp(codec.firstPacket.data(), packet, bytes) == 0;
}

// Without memory for the copy, seeks back to the start go unnoticed; the
// stream still plays forward.
void KeepFirstPacket(OpenedCodec& codec, const std::uint8_t* packet, std::uint32_t bytes) {
  try {
    codec.firstPacket.assign(packet, packet + bytes);
    codec.haveFirstPacket = true;
  } catch (const std::bad_alloc&) {
    codec.firstPacket = {};
  }
}

LRESULT Decompress(OpenedCodec& codec, ICDECOMPRESS* params) {
  if (!params || !params->lpbiInput || !params->lpbiOutput || !params->lpOutput) return ICERR_BADPARAM;
  const BITMAPINFOHEADER& input = *params->lpbiInput;
  if (!IsSessionFormat(codec, &input)) return ICERR_BADFORMAT;
  if (!IsPlayableOutput(params->lpbiOutput, input)) return ICERR_BADFORMAT;
  // Without ICM_DECOMPRESS_BEGIN, the first frame (or a new size) begins the stream.
  if (input.biWidth != codec.streamWidth || input.biHeight != codec.streamHeight) {
    if (!StartStream(codec, input)) return ICERR_MEMORY;
  }
  const DWORD flags = params->dwFlags;
  const bool notKeyframe = (flags & ICDECOMPRESS_NOTKEYFRAME) != 0;
  if (notKeyframe) codec.callerMarksKeyframes = true;

  const std::uint32_t packetBytes = input.biSizeImage;
  const bool repeat = (flags & ICDECOMPRESS_NULLFRAME) != 0 || packetBytes == 0 || params->lpInput == nullptr;
  if (!repeat) {
    const auto* packet = static_cast<const std::uint8_t*>(params->lpInput);
    if (codec.callerMarksKeyframes ? !notKeyframe : IsFirstPacketAgain(codec, packet, packetBytes)) {
      RestartDecoder(codec.state);
    }
    const std::uint32_t mode = (codec.streamWholeFrame || (flags & CODEC_WHOLE_FRAME) != 0) ? CODEC_WHOLE_FRAME : 0;
    const DecodeJob frame{input.biWidth,
                          input.biHeight,
                          static_cast<const std::uint8_t*>(params->lpInput),
                          packetBytes,
                          reinterpret_cast<std::uint8_t*>(codec.decoded.data()),
                          mode};
    const CodecStatus status = DecompressFrame(codec.state, frame);
    if (status != CodecStatus::kOk) return ToDriverResult(status);
    if (!codec.haveFirstPacket) KeepFirstPacket(codec, packet, packetBytes);
  }
  if ((flags & ICDECOMPRESS_HURRYUP) == 0) {
    WriteOutputFrame(codec.decoded.data(), OutputOf(*params->lpbiOutput), static_cast<std::uint8_t*>(params->lpOutput));
  }
  return ICERR_OK;
}

}  // namespace

// Tells the driver manager's DRV_OPEN from others by lParam2. Windows keeps the lowest 64 KB
// unmapped, so a value under 0x10000 is no pointer; any other is copied only if readable, and its
// dwSize must then match an ICOPEN.
bool IsDriverManagerOpen(LPARAM lParam2, ICOPEN* open) {
  if (static_cast<std::uintptr_t>(lParam2) < 0x10000) return false;
  if (!platform::CopyIfReadable(reinterpret_cast<const void*>(lParam2), open, sizeof(ICOPEN))) return false;
  return open->dwSize == sizeof(ICOPEN);
}

// A driver handle without an ICOPEN opens the driver itself and not a codec. DriverProc answers it
// with SessionOpenId.
bool IsSessionOpen(HDRVR driver, LPARAM lParam2) { return driver != nullptr && lParam2 == 0; }

// The id is also never 0, which keeps it apart from the own host's messages, and it stays the same
// while the module is loaded.
std::uintptr_t SessionOpenId() {
  // An address of the module's own, so no heap-made codec ever has it.
  static const char session = 0;
  return reinterpret_cast<std::uintptr_t>(&session);
}

// Answers for the session open, and also for any message that HandleSystemCodecMessage does not
// treat itself.
LRESULT HandleSessionMessage(UINT message) {
  switch (message) {
    case DRV_CLOSE:  // (an open's own close releases its codec first)
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
      return 1;
    case DRV_QUERYCONFIGURE:
      return 0;  // nothing to configure
    default:
      return ICERR_UNSUPPORTED;
  }
}

LRESULT OpenSystemCodec(const ICOPEN& open, ICOPEN* answer) {
  if (!FourccEqualIgnoringCase(open.fccType, ICTYPE_VIDEO)) return 0;
  const std::uintptr_t id = AddOpenedCodec();
  // The caller's ICOPEN was readable; it need not be writable.
  const LRESULT error = id != 0 ? ICERR_OK : ICERR_MEMORY;
  platform::CopyIfWritable(&answer->dwError, &error, sizeof error);
  return static_cast<LRESULT>(id);
}

LRESULT HandleClosedCodecMessage(UINT message) {
  switch (message) {
    case DRV_CLOSE:
      return 0;
    // The manager sends these with the id of an open it has just closed.
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
      return 1;
    default:
      return ICERR_BADHANDLE;
  }
}

LRESULT HandleSystemCodecMessage(std::uintptr_t id, OpenedCodec& codec, UINT message, LPARAM lParam1, LPARAM lParam2) {
  switch (message) {
    case DRV_CLOSE:
      RemoveOpenedCodec(id);
      return 1;
    case ICM_GETINFO:
      return GetInfo(reinterpret_cast<ICINFO*>(lParam1), lParam2);
    case ICM_GETSTATE:
      return GetState(codec, lParam1, lParam2);
    case ICM_SETSTATE:
      return SetState(codec, lParam1, lParam2);
    case ICM_GETDEFAULTQUALITY:
      if (lParam1 == 0) return ICERR_BADPARAM;
      *reinterpret_cast<DWORD*>(lParam1) = kDefaultStreamQuality;
      return ICERR_OK;
    case ICM_COMPRESS_QUERY:
      return CompressQuery(codec, lParam1, lParam2);
    case ICM_COMPRESS_GET_FORMAT:
      return CompressGetFormat(codec, lParam1, lParam2);
    case ICM_COMPRESS_GET_SIZE:
      if (!IsCompressibleInput(codec, Header(lParam1))) return 0;
      return static_cast<LRESULT>(PacketCapacity(codec, *Header(lParam1)));
    case ICM_COMPRESS_BEGIN:
      return CompressBegin(codec, lParam1, lParam2);
    case ICM_COMPRESS:
      return Compress(codec, reinterpret_cast<ICCOMPRESS*>(lParam1));
    case ICM_COMPRESS_END:
      ReleaseEncoder(codec.state);
      codec.greyInput = {};
      return ICERR_OK;
    case ICM_COMPRESS_FRAMES_INFO:
      return ICERR_OK;  // frame rate and count change nothing here
    case ICM_DECOMPRESS_QUERY:
      return DecompressQuery(codec, lParam1, lParam2);
    case ICM_DECOMPRESS_GET_FORMAT:
      return DecompressGetFormat(codec, lParam1, lParam2);
    case ICM_DECOMPRESS_BEGIN:
      return DecompressBegin(codec, lParam1);
    case ICM_DECOMPRESS:
      return Decompress(codec, reinterpret_cast<ICDECOMPRESS*>(lParam1));
    case ICM_DECOMPRESS_END:
      ReleaseDecoder(codec.state);
      codec.decoded = {};
      codec.firstPacket = {};
      codec.haveFirstPacket = false;
      codec.streamWidth = 0;
      codec.streamHeight = 0;
      return ICERR_OK;
    default:
      return HandleSessionMessage(message);
  }
}

}  // namespace deskcodec
