// Coding one half of a frame: JPEG or delta stream, colour mask, grey
// conversion, the adaptive keyframe decision and the row refresh.
#include <cstring>

#include "core/codec_flags.h"
#include "core/frame_geometry.h"
#include "dsp/kernels.h"
#include "dsp/row_prefetch.h"
#include "encoder/colour_mask.h"
#include "encoder/encode_half.h"
#include "encoder/encode_exact.h"
#include "encoder/encode_stripes.h"
#include "format/exact_stripes.h"
#include "encoder/half_input.h"
#include "encoder/refresh_random.h"
#include "format/delta_stream.h"
#include "format/fastlz2.h"
#include "platform/imaging.h"

namespace deskcodec {
namespace {

constexpr int kRefreshRowsPerFrame = 4;

void InitialiseRefreshList(const HalfJob& job, EncoderHalf& half) {
  const std::int32_t rows = job.frame->height >> 1;
  for (std::int32_t i = 0; i < rows; ++i) half.refreshRows[i] = i;
  half.refreshRemaining = rows;
}

// Clears up to four not yet refreshed rows of the reference, so that the next
// delta half sends them again and replaces what a JPEG half left there. Once
// the last rows are cleared, every row will have been sent again by the end
// of the next half, so the far end's reference is in step with this one.
void RefreshRows(const HalfJob& job, EncoderHalf& half) {
  const std::int32_t width = job.frame->width;
  std::uint8_t* settled = job.frame->settledRows[job.index];
  if (half.refreshRemaining > 0 && half.refreshRemaining <= kRefreshRowsPerFrame) half.lossyReference = false;
  for (int picks = 0; picks < kRefreshRowsPerFrame && half.refreshRemaining > 0; ++picks) {
    const std::int32_t index = NextRefreshRandom(half.randomState) % half.refreshRemaining;
    const std::int32_t row = half.refreshRows[index];
    std::memset(half.reference + static_cast<std::size_t>(row) * static_cast<std::size_t>(width), 0,
                static_cast<std::size_t>(width) * 4u);
    if (settled) settled[row] = 0;
    half.refreshRows[index] = half.refreshRows[half.refreshRemaining - 1];
    --half.refreshRemaining;
  }
}

// The change count and the reference update over the half's rows, in
// either order.
std::int32_t CountChanged(const HalfInput& input, const std::uint32_t* reference, std::uint32_t mask) {
  if (input.Contiguous()) return Kernels().countChanged(input.first, reference, input.width * input.rows, mask);
  std::int32_t changed = 0;
  for (std::int32_t row = 0; row < input.rows; ++row) {
    if (row + 1 < input.rows) PrefetchRow(input.Row(row + 1), input.width * 4);
    changed += Kernels().countChanged(input.Row(row), reference + static_cast<std::ptrdiff_t>(row) * input.width,
                                      input.width, mask);
  }
  return changed;
}

void StoreMaskedReference(const HalfInput& input, std::uint32_t* reference, std::uint32_t mask) {
  if (input.Contiguous()) {
    Kernels().storeMaskedReference(reference, input.first, input.width * input.rows, mask);
    return;
  }
  for (std::int32_t row = 0; row < input.rows; ++row) {
    Kernels().storeMaskedReference(reference + static_cast<std::ptrdiff_t>(row) * input.width, input.Row(row),
                                   input.width, mask);
  }
}

// Writes the unit as a JPEG image into its payload. Returns the payload
// length, or 0 when no image could be made or it would not fit in the unit's
// bytes.
std::int32_t EncodeJpeg(const HalfJob& job, const EncoderHalf& half, const HalfInput& input) {
  const EncodeJob& frame = *job.frame;
  const std::int32_t unitBytes = job.unitBytes;
  const std::int32_t rows = input.rows;
  // The image is read as a DIB: rows without gaps, bottom-up from the lowest
  // address or (a negative height) top-down. Padded rows are gathered first.
  const std::uint32_t* bits = input.Lowest();
  std::int32_t height = input.Reversed() ? -rows : rows;
  if (!input.Contiguous() && !input.Reversed()) {
    auto* gathered = reinterpret_cast<std::uint32_t*>(half.deltaStream);
    for (std::int32_t y = 0; y < rows; ++y) {
      std::memcpy(gathered + std::ptrdiff_t{y} * input.width, input.Row(y), std::size_t(input.width) * 4);
    }
    bits = gathered;
    height = rows;
  }
  BITMAPINFO header{};
  header.bmiHeader = FrameHeader(frame.width, height, static_cast<std::uint32_t>(unitBytes));

  platform::MemoryStream* stream = platform::CreateMemoryStream();
  if (!stream) return 0;
  const auto quality = static_cast<std::int32_t>(frame.quality * 20u);
  std::int32_t length = 0;
  if (platform::SaveDibAsJpeg(&header, bits, *job.jpegEncoder, quality, stream) &&
      platform::StreamSeekToStart(stream)) {
    length =
        static_cast<std::int32_t>(platform::StreamRead(stream, half.payload, static_cast<std::uint32_t>(unitBytes)));
    // An image longer than the half would arrive cut and undecodable.
    std::uint8_t extra = 0;
    if (platform::StreamRead(stream, &extra, 1) != 0) length = 0;
  }
  platform::ReleaseStream(stream);
  return length;
}

// Packs `count` pixels from `pixels` against `reference` at the end of `stream`.
std::int32_t PackRun(const EncodeJob& frame, std::uint8_t* stream, const std::uint32_t* pixels,
                     std::uint32_t* reference, std::int32_t count, std::uint32_t mask) {
  return frame.quality == 5 ? Kernels().packExact(stream, pixels, reference, count, 0)
                            : Kernels().packMasked(stream, pixels, reference, count, 0, mask);
}

// No row's reference is known to hold its row (after a JPEG half, or a
// keyframe): every row is compared next time.
void Unsettle(const HalfJob& job, const HalfInput& input) {
  if (std::uint8_t* settled = job.frame->settledRows[job.index]) std::memset(settled, 0, std::size_t(input.rows));
}

std::int32_t EncodeDelta(const HalfJob& job, const EncoderHalf& half, const HalfInput& input, std::uint32_t mask) {
  const EncodeJob& frame = *job.frame;
  const std::int32_t unitBytes = job.unitBytes;
  std::int32_t streamLength = 0;
  std::uint8_t* settled = frame.settledRows[job.index];
  const std::uint8_t* changed = frame.changedRows[job.index];
  if (settled && input.width % 2 == 0) {
    // Rows hold whole pairs, so each packs on its own. A row packs to one
    // 00 per pixel exactly when it matched its reference; unchanged since,
    // it does again, without being compared.
    for (std::int32_t row = 0; row < input.rows; ++row) {
      std::uint8_t* stream = half.deltaStream + streamLength;
      if (changed && !changed[row] && settled[row]) {
        std::memset(stream, 0, static_cast<std::size_t>(input.width));
        streamLength += input.width;
        continue;
      }
      const std::int32_t length =
          PackRun(frame, stream, input.Row(row), half.reference + static_cast<std::ptrdiff_t>(row) * input.width,
                  input.width, mask);
      settled[row] = length == input.width;
      streamLength += length;
    }
  } else if (input.Contiguous()) {
    streamLength = PackRun(frame, half.deltaStream, input.first, half.reference, unitBytes / 4, mask);
  } else {
    // With an even width every row holds whole pairs, so the rows' streams
    // back to back are the half's stream.
    for (std::int32_t row = 0; row < input.rows; ++row) {
      if (row + 1 < input.rows) PrefetchRow(input.Row(row + 1), input.width * 4);
      streamLength += PackRun(frame, half.deltaStream + streamLength, input.Row(row),
                              half.reference + static_cast<std::ptrdiff_t>(row) * input.width, input.width, mask);
    }
  }
  if (Fastlz2CompressBound(streamLength) <= unitBytes) {
    return Fastlz2Compress(half.deltaStream, streamLength, half.payload);
  }
  // Only halves of a pixel or two lack the compressor's worst-case room; the
  // block itself always fits.
  std::uint8_t block[64];
  const int length = Fastlz2Compress(half.deltaStream, streamLength, block);
  std::memcpy(half.payload, block, static_cast<std::size_t>(length));
  return length;
}

void StoreExactReference(std::uint32_t* reference, const HalfInput& input) {
  for (std::int32_t y = 0; y < input.rows; ++y) {
    const std::uint32_t* in = input.Row(y);
    std::uint32_t* ref = reference + std::ptrdiff_t{y} * input.width;
    for (std::int32_t x = 0; x < input.width; ++x) ref[x] = ExactPixel(in[x]);
  }
}

// Lossless mode: an exact half, or with CODEC_ADAPTIVE a JPEG half when more
// than one eighth of the pixels differ from what the moves predict (rows
// cleared for refreshing count as changed, as in delta mode). After a
// split-mode JPEG half the far end's reference holds the lossy picture, so
// until the row refresh has sent every row again exactly there are no moves
// (they would copy from it) and colours are not predicted from neighbours. A
// forced keyframe is an exact half against a reset reference.
CodedHalf EncodeLosslessHalf(const HalfJob& job, EncoderHalf& half, const HalfInput& rows) {
  const std::uint32_t flags = job.frame->flags;
  const std::int32_t n = job.unitBytes / 4;
  const std::int32_t width = rows.width;
  const HalfPixels input{rows.first, rows.step};
  auto* out = half.payload;

  ExactOptions options;
  options.keyframe = (flags & CODEC_FORCE_KEYFRAME) != 0;
  // In mixed mode the region step reset the reference for a forced keyframe
  // and drew the regions into it.
  options.resetDone = options.keyframe && (flags & CODEC_MIXED) != 0;
  options.farEndInStep = !half.lossyReference;
  // A JPEG half that no refresh follows (a keyframe without CODEC_ADAPTIVE)
  // would leave the far end lossy for good: start both ends afresh instead.
  if (half.lossyReference && half.refreshRemaining == 0) {
    options.keyframe = true;
    half.lossyReference = false;
  }
  // As in delta mode, the first adaptive frame after a setup is never JPEG.
  if ((flags & CODEC_ADAPTIVE) && !options.keyframe && half.firstFrameSeen) options.giveUpAbove = n / 8;
  if (flags & CODEC_ADAPTIVE) half.firstFrameSeen = true;
  options.changedRows = job.frame->changedRows[job.index];
  options.settledRows = job.frame->settledRows[job.index];
  // Stripes where asked for and the half has room; the give-up count is a
  // whole half's, and a mixed packet's exact payloads are never striped.
  const bool whole = job.wholeFrame || options.giveUpAbove >= 0 || (flags & CODEC_MIXED) != 0;
  const std::uint32_t stripes = whole ? 0 : UsableStripes(job.frame->stripes, width, rows.rows);
  std::int32_t exactLength = stripes ? EncodeExactStripes(half, input, width, rows.rows, out, options, stripes) : -1;
  if (exactLength < 0) {
    exactLength =
        EncodeExact(HalfExactEncoder(half), input, half.reference, width, rows.rows, out, job.wholeFrame, options);
  }
  if (exactLength < 0) {
    const std::int32_t jpegLength = EncodeJpeg(job, half, rows);
    if (jpegLength > 0) {
      // A whole-frame JPEG is not kept as the reference at either end.
      if (!job.wholeFrame) {
        StoreExactReference(half.reference, rows);
        InitialiseRefreshList(job, half);
        half.lossyReference = true;
      }
      Unsettle(job, rows);
      return {PAYLOAD_JPEG, static_cast<std::uint32_t>(jpegLength)};
    }
    options.giveUpAbove = -1;
    exactLength =
        EncodeExact(HalfExactEncoder(half), input, half.reference, width, rows.rows, out, job.wholeFrame, options);
  }
  RefreshRows(job, half);
  return {PAYLOAD_EXACT, static_cast<std::uint32_t>(exactLength)};
}

}  // namespace

CodedHalf EncodeHalf(EncoderHalf& half, const HalfJob& job) {
  const EncodeJob& frame = *job.frame;
  const std::uint32_t flags = frame.flags;
  const std::int32_t unitBytes = job.unitBytes;
  const std::int32_t n = unitBytes / 4;
  const HalfInput rows = HalfInputOf(frame, job.index, unitBytes);
  // Grey conversion is asked for only with contiguous rows.
  if (flags & CODEC_GRAYSCALE) Kernels().convertToGrey(rows.first, n);
  if (flags & CODEC_LOSSLESS) return EncodeLosslessHalf(job, half, rows);

  const std::uint32_t mask = ColourMask(flags, frame.quality);
  // The change count and the reference kept after a JPEG half judge pixels as
  // the half's packer does: masked below level 5, exact (blue 0 as 1) at 5.
  // Judging exact pixels through the mask would count most of a still
  // picture as changed and send it as JPEG every other frame.
  const std::uint32_t referenceMask = frame.quality == 5 ? 0u : mask;
  bool jpeg = (flags & CODEC_FORCE_KEYFRAME) != 0;
  if (flags & CODEC_ADAPTIVE) {
    if (!half.firstFrameSeen) {
      half.firstFrameSeen = true;
      InitialiseRefreshList(job, half);
    } else if (CountChanged(rows, half.reference, referenceMask) > (unitBytes >> 5)) {
      jpeg = true;
      InitialiseRefreshList(job, half);
    }
  }

  if (jpeg) {
    const std::int32_t jpegLength = EncodeJpeg(job, half, rows);
    if (jpegLength > 0) {
      Unsettle(job, rows);
      if (!job.wholeFrame) {
        StoreMaskedReference(rows, half.reference, referenceMask);
        half.lossyReference = true;
      }
      return {PAYLOAD_JPEG, static_cast<std::uint32_t>(jpegLength)};
    }
    // No usable image: the half goes as a delta half instead.
  }

  const auto length = static_cast<std::uint32_t>(EncodeDelta(job, half, rows, mask));
  RefreshRows(job, half);
  return {PAYLOAD_DELTA, length};
}

}  // namespace deskcodec
