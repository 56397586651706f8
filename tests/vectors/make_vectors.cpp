// Writes the committed test vectors (tests/vectors/*.vec) into the folder
// given as the only argument. Encoded vectors come from the library's encoder
// and decoder; the others are packets built here instruction by instruction,
// decoded by the library. Run it again only when the format grows: the
// committed files are the reference, and vectors_test checks the library
// against them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deskcodec/deskcodec.h"
#include "support/vector_file.h"

namespace {

using deskcodec::testing::Vector;
using deskcodec::testing::VectorFrame;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// Ends the run with status 1. Because it cannot return, callers use a codec or result right after
// their check with no else branch.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "make_vectors: %s\n", why.c_str());
  std::exit(1);
}

// Copies the words in host memory order, so on a little-endian machine 0x00102030 becomes 30 20 10
// 00: blue, green, red, then the fourth byte.
Bytes AsBytes(const Words& words) {
  Bytes bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// The reverse of AsBytes. The division rounds down, so one to three bytes past the last full word
// would be dropped.
Words AsWords(const Bytes& bytes) {
  Words words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// FastLZ level-2 instructions, for packets the encoder would not make.
struct Block {
  // The block so far. Both methods append to it and return the same object, so a chain of calls
  // reads in stream order.
  Bytes bytes;

  // Splits the data into runs of at most 32, since the run length less one has to fit in the low
  // five bits with the top three left at 000. Forty bytes become 1F with 32 bytes, then 07 with 8.
  // Empty data adds nothing.
  Block& Literal(const Bytes& data) {
    for (std::size_t at = 0; at < data.size(); at += 32) {
      const std::size_t run = std::min<std::size_t>(32, data.size() - at);
      bytes.push_back(static_cast<std::uint8_t>(run - 1));
      bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + run));
    }
    return *this;
  }
  // Appends a copy of length bytes starting distance bytes back in the output. The length must be
  // at least 3, as 2 would put 000 in the top bits and read as a literal run, and the distance at
  // least 1, as it is stored less one. A distance shorter than the length repeats the bytes just
  // written: distance 1 fills with the last byte.
  Block& Match(std::size_t length, std::size_t distance) {
    const std::size_t offset = distance - 1;
    // Thirteen bits hold the offset, and their largest value, 8191, is kept as the sign that two
    // more bytes follow. An offset of exactly 8191 therefore takes the far form too, with an extra
    // of 0.
    const bool far = offset >= 8191;
    const std::size_t code = far ? 8191 : offset;
    const std::size_t high = code >> 8;
    if (length <= 8) {
      bytes.push_back(static_cast<std::uint8_t>(((length - 2) << 5) | high));
    } else {
      // Lengths from 9 up put 7 in the top bits and carry the remainder in further bytes, which
      // must stand before the low offset byte.
      bytes.push_back(static_cast<std::uint8_t>((7u << 5) | high));
      std::size_t rest = length - 9;
      // A byte of 255 means that another length byte follows, so the closing byte is below 255 and
      // is written even when it is 0. Length 762 leaves 753, sent as FF FF F3; length 264 leaves
      // 255, sent as FF 00.
      for (; rest >= 255; rest -= 255) bytes.push_back(255);
      bytes.push_back(static_cast<std::uint8_t>(rest));
    }
    bytes.push_back(static_cast<std::uint8_t>(code & 0xFF));
    if (far) {
      // The rest of a far offset goes high byte first, unlike the packet header. Length 4 at
      // distance 8194 has offset 8193, so the extra is 2 and the instruction is 5F FF 00 02.
      const std::size_t extra = offset - 8191;
      bytes.push_back(static_cast<std::uint8_t>(extra >> 8));
      bytes.push_back(static_cast<std::uint8_t>(extra & 0xFF));
    }
    return *this;
  }
};

// Joins two payloads behind a 16-byte header holding size and kind for the first, then for the
// second. The kinds and contents go in unchecked, which lets the vectors carry unknown kinds and
// broken blocks. The trailer is not counted in either size.
Bytes Packet(std::uint32_t firstKind, const Bytes& first, std::uint32_t secondKind, const Bytes& second,
             const Bytes& trailer = {}) {
  Bytes packet(16);
  const std::uint32_t header[4] = {static_cast<std::uint32_t>(first.size()), firstKind,
                                   static_cast<std::uint32_t>(second.size()), secondKind};
  for (int i = 0; i < 4; ++i) {
    // Written byte by byte, lowest first, so the header is little-endian whatever the host: a size
    // of 5 gives 05 00 00 00.
    for (int b = 0; b < 4; ++b) packet[4 * i + b] = static_cast<std::uint8_t>(header[i] >> (8 * b));
  }
  packet.insert(packet.end(), first.begin(), first.end());
  packet.insert(packet.end(), second.begin(), second.end());
  packet.insert(packet.end(), trailer.begin(), trailer.end());
  return packet;
}

// Bottom-up rows put word 0 in the bottom row of the picture, and the last row in memory at its
// top.
deskcodec::FrameGeometry Geometry(const Vector& vector) {
  return {vector.width, vector.height, deskcodec::RowOrder::kBottomUp};
}

// Decodes `packet` into `shown` and records the frame.
void Decode(deskcodec::Decoder& decoder, VectorFrame frame, Bytes& shown, Vector& vector) {
  // The same buffer comes back for each packet of a vector, so whatever a packet leaves alone
  // still holds the earlier picture.
  const deskcodec::Status status = decoder.DecodeInto(frame.packet, shown);
  // A refusal is a result to record, not a reason to stop. The output is copied in that case as
  // well, which pins down what a refused packet leaves on show.
  frame.refused = !status;
  frame.output = AsWords(shown);
  vector.frames.push_back(std::move(frame));
}

struct Input {
  // Not explicit, so the tables below can write a frame as a braced list of pixels with the rest
  // left out.
  Input(Words p, std::optional<int> q = std::nullopt, bool k = false, int t = 0)
      : pixels(std::move(p)), quality(q), keyframe(k), tolerance(t) {}
  Words pixels;
  // Empty means that the encoder's current quality stays in force.
  std::optional<int> quality;
  bool keyframe;
  // Only recorded in the frame here; nothing in this program compares pixels with it.
  int tolerance;
};

// Runs the inputs in order through one encoder and one decoder, so a later frame is coded against
// what the earlier ones left behind. Reordering or removing an input can change the packets after
// it.
Vector Encoded(std::vector<std::string> comments, int width, int height, bool wholeFrame, int quality,
               bool grayscale, const std::vector<Input>& inputs) {
  Vector vector{std::move(comments), width, height, wholeFrame, true, quality, grayscale, {}};
  auto encoder = deskcodec::Encoder::Create(Geometry(vector), {.quality = quality, .adaptive = false,
                                                               .grayscale = grayscale, .wholeFrame = wholeFrame});
  auto decoder = deskcodec::Decoder::Create(Geometry(vector), {.wholeFrame = wholeFrame});
  if (!encoder || !decoder) Die("cannot make the codec");
  // The picture starts as zeros, so pixels that no packet writes are recorded as 0.
  Bytes shown(vector.Pixels() * 4, 0);
  Bytes packet(encoder->MaxPacketBytes());
  for (const Input& input : inputs) {
    if (input.pixels.size() != vector.Pixels()) Die("input of the wrong size");
    // Must come before the encode, so that the new quality applies to this frame. It then holds
    // for later inputs that name none.
    if (input.quality && !encoder->SetQuality(*input.quality)) Die("bad quality");
    const Bytes pixels = AsBytes(input.pixels);
    auto size = encoder->EncodeInto(pixels, packet, {.forceKeyframe = input.keyframe});
    if (!size) Die(size.error().message);
    // The pixels are stored as given, before masking, grey conversion or JPEG. The packet buffer
    // has the maximum size and is reused, so just the bytes reported for this frame are copied.
    VectorFrame frame{input.quality, input.keyframe, input.tolerance, input.pixels,
                      Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(*size)), false, {}};
    Decode(*decoder, std::move(frame), shown, vector);
  }
  return vector;
}

// Feeds ready-made packets to one decoder, in order, with no encoder involved. Frames keep their
// default fields apart from the packet and what Decode fills in. The quality 4 and the grey flag
// are values for the record alone: the decoder is not given them.
Vector DecodeOnly(std::vector<std::string> comments, int width, int height, bool wholeFrame,
                  const std::vector<Bytes>& packets) {
  Vector vector{std::move(comments), width, height, wholeFrame, false, 4, false, {}};
  auto decoder = deskcodec::Decoder::Create(Geometry(vector), {.wholeFrame = wholeFrame});
  if (!decoder) Die("cannot make the decoder");
  Bytes shown(vector.Pixels() * 4, 0);
  for (const Bytes& packet : packets) {
    VectorFrame frame;
    frame.packet = packet;
    Decode(*decoder, std::move(frame), shown, vector);
  }
  return vector;
}

// The parentheses matter: with braces this would be a list of two words, the count and the word.
Words Repeat(std::uint32_t word, std::size_t count) { return Words(count, word); }

Words Join(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A small desktop-like picture: flat background, a bar, a few text strokes.
Words Desktop(int width, int height, std::uint32_t seed) {
  // The seed fixes the picture, as the generator works in wrapping 32-bit arithmetic and uses no
  // outside state. Changing the constants, or the order of the calls to next, changes the vectors
  // built from it.
  Words pixels(static_cast<std::size_t>(width) * height, 0x00E8E4E0u);
  std::uint32_t state = seed;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
  // The last row in memory, which bottom-up order shows at the top.
  for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(height - 1) * width + x] = 0x00304050u;
  // One stroke for every twelve pixels, rounded down: 42 for 16x32. Strokes may land on the bar or
  // on one another.
  for (int i = 0; i < width * height / 12; ++i) {
    const std::uint32_t at = next() % pixels.size();
    pixels[at] = (next() & 1) ? 0x00101010u : 0x00C03020u;
  }
  return pixels;
}

// A mixed-mode stream of a small frame: a text border around a noisy moving
// picture, coded by the library's mixed encoder (frame `keyframeAt` forced to
// a keyframe). The VP9 bytes are the video library's; decoding them is
// exact, so the vector records the pixels.
std::vector<Bytes> MixedPackets(int width, int height, bool wholeFrame, int frames, int keyframeAt) {
  const deskcodec::FrameGeometry geometry{width, height, deskcodec::RowOrder::kBottomUp};
  auto encoder = deskcodec::Encoder::Create(geometry, {.quality = 4, .wholeFrame = wholeFrame, .mixed = true});
  if (!encoder) Die("cannot make the mixed encoder");
  std::vector<Bytes> packets;
  for (int t = 0; t < frames; ++t) {
    Words pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool border = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
        const std::uint32_t noise = (std::uint32_t(x * 7919 + y * 104729 + t * 31) * 0x9E3779B1u) >> 27;
        const std::uint32_t b = (x * 5 + t * 9 + noise) & 0xFF, g = (y * 7 + t * 4 + noise) & 0xFF,
                            r = ((x + y) * 3 + t * 5) & 0xFF;
        pixels[static_cast<std::size_t>(y) * width + x] =
            border ? ((x + y) % 3 ? 0x00F0F0F0u : 0x00101010u) : b | g << 8 | r << 16;
      }
    }
    auto packet = encoder->Encode(AsBytes(pixels), {.forceKeyframe = t == keyframeAt});
    if (!packet) Die(packet.error().message);
    packets.push_back(*packet);
  }
  return packets;
}

std::vector<std::pair<std::string, Vector>> AllVectors() {
  std::vector<std::pair<std::string, Vector>> all;
  const std::uint32_t kBase = 0x00102030u;  // B 30, G 20, R 10
  // Five pixels per half: pixel 0 stands alone, then the pairs (1,2), (3,4).
  const Words worked = {0x00102030u, 0x00FF0000u, 0x0000FF00u, 0x00102030u, 0x00000080u};
  all.emplace_back(
      "exact-pairs",
      Encoded({"Level 5, five pixels per half: a lone pixel 0, then the pairs (1,2) and (3,4).",
               "Frame 1 codes every leader as a pair literal; the followers' references stay FFFFFFFF,",
               "so frame 2 sends them by themselves. Frames 3 and 4 are FORMAT.md's worked example",
               "in the first half (blue 0 sent as 1, a follower rebuilt from luma and chroma)."},
              5, 2, false, 5, false,
              {{Repeat(kBase, 10)},
               {Repeat(kBase, 10)},
               {Join({worked, Repeat(kBase, 5)})},
               {Join({worked, Repeat(kBase, 5)})}}));

  all.emplace_back(
      "follower-colours",
      Encoded({"Level 5, four pixels per half: pairs (0,1) and (2,3). Followers of saturated",
               "leaders exercise every clamp of the rebuild; a black follower's luma goes as 01.",
               "Frame 2 changes only the leaders' fourth bytes; frame 3 leaves the leaders and",
               "changes the followers, which then go by themselves."},
              4, 2, false, 5, false,
              {{{0x000000FFu, 0x00FFFFFFu, 0x00FF0000u, 0x00000000u, 0x0000FF00u, 0x00808080u, 0x00123456u,
                 0x00ABCDEFu}},
               {{0x7F0000FFu, 0x00FFFFFFu, 0x01FF0000u, 0x00000000u, 0x0000FF00u, 0x00808080u, 0x00123456u,
                 0x00ABCDEFu}},
               {{0x7F0000FFu, 0x00010203u, 0x01FF0000u, 0x00FEFEFEu, 0x0000FF00u, 0x00000000u, 0x00123456u,
                 0x00FFFFFFu}}}));

  const Words colours = {0x00102030u, 0x00405060u, 0x00708090u, 0x00A0B0C0u,
                         0x00D0E0F0u, 0x00080808u, 0x00000000u, 0x00FFFFFFu};
  auto plus = [&](std::uint32_t add) {
    Words out = colours;
    for (std::uint32_t& word : out) word = (word & 0xFF000000u) | ((word + add) & 0x00FFFFFFu);
    return out;
  };
  all.emplace_back(
      "masked-levels",
      Encoded({"Levels 4, 3, 2 and 1 (masks 010101, 030303, 070707, 0F0F0F), four pixels per half.",
               "Frame 2 flips bit 0 of every colour, which level 4 does not see; frames 3 to 5",
               "lower the level, add 2, 4 and 8 to every colour, and show which changes count.",
               "Followers' luma bytes are always odd below level 5."},
              4, 2, false, 4, false,
              {{colours},
               {plus(0x010101u)},
               {plus(0x020202u), 3},
               {plus(0x040404u), 2},
               {plus(0x080808u), 1},
               {plus(0x080808u)}}));

  all.emplace_back(
      "odd-height",
      Encoded({"Three rows: each half is one row of four pixels and the last row in memory (the top",
               "of the picture) is in neither half. The decoder's frame starts at zero there and",
               "stays so; frame 2 changes only that row and its packet sends nothing."},
              4, 3, false, 4, false,
              {{{0x00112233u, 0x00445566u, 0x00778899u, 0x00AABBCCu, 0x00CCBBAAu, 0x00998877u, 0x00665544u,
                 0x00332211u, 0x00DEDEDEu, 0x00DEDEDEu, 0x00DEDEDEu, 0x00DEDEDEu}},
               {{0x00112233u, 0x00445566u, 0x00778899u, 0x00AABBCCu, 0x00CCBBAAu, 0x00998877u, 0x00665544u,
                 0x00332211u, 0x00000000u, 0x00FFFFFFu, 0x00000000u, 0x00FFFFFFu}}}));

  all.emplace_back(
      "whole-frame-delta",
      Encoded({"Whole-frame mode, 3x3: one bare delta payload of nine pixels per frame (pixel 0 alone,",
               "then four pairs). Quality 5 runs at level 3 in this mode, so the mask is 030303."},
              3, 3, true, 5, false,
              {{{0x00102030u, 0x00102030u, 0x00405060u, 0x00405060u, 0x00708090u, 0x00A0B0C0u, 0x00000000u,
                 0x00FFFFFFu, 0x00808080u}},
               {{0x00102031u, 0x00102030u, 0x00405064u, 0x00405060u, 0x00708090u, 0x00A0B0C0u, 0x00FFFFFFu,
                 0x00FFFFFFu, 0x00808080u}}}));

  all.emplace_back(
      "grey",
      Encoded({"Grey conversion at level 4: the encoder turns B, G, R into (B + 2G + R) >> 2 first,",
               "keeps the fourth byte, and codes the grey picture."},
              4, 2, false, 4, true,
              {{{0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x80FFFFFFu, 0x00102030u, 0x00302010u, 0x00000000u,
                 0x00808080u}},
               {{0x00FF0000u, 0x0000FF00u, 0x00FF00FFu, 0x80FFFFFFu, 0x00102030u, 0x00302010u, 0x00000000u,
                 0x00818181u}}}));

  Words distinct(64);
  for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = 0x00010305u * static_cast<std::uint32_t>(i + 1);
  Words rowsAlike(64);
  for (std::size_t i = 0; i < rowsAlike.size(); ++i) rowsAlike[i] = 0x00204080u + static_cast<std::uint32_t>(i % 8) * 0x00080808u;
  all.emplace_back(
      "literal-runs-and-matches",
      Encoded({"Level 5, 8x8, 32 pixels per half. Frame 1 changes every pixel to a different colour:",
               "each half's stream is 64 bytes of pair literals, sent as two literal runs of 32.",
               "Frame 2 repeats one row of eight colours, so the stream repeats every 16 bytes",
               "and the block is a literal run followed by matches."},
              8, 8, false, 5, false, {{distinct}, {rowsAlike}}));

  Words picture = Desktop(16, 32, 7);
  Words touched = picture;
  for (std::size_t i : {3u, 4u, 100u, 300u, 301u, 511u}) touched[i] = 0x000000FFu;
  all.emplace_back(
      "jpeg-then-delta",
      Encoded({"Level 4, 16x32. Frame 1 is a keyframe: both halves JPEG, so the decoded picture",
               "only approximates the input (JPEG decoders differ: compare within the tolerance).",
               "Frames 2 and 3 are delta halves: unchanged pixels keep showing the JPEG picture,",
               "changed pixels arrive exactly (up to the mask)."},
              16, 32, false, 4, false,
              {{picture, std::nullopt, true, 3}, {touched, std::nullopt, false, 3}, {touched, std::nullopt, false, 3}}));

  Words wholePicture = Desktop(16, 16, 11);
  all.emplace_back(
      "whole-frame-jpeg",
      Encoded({"Whole-frame mode, 16x16, quality 5 (level 3, JPEG quality 60). Frame 1 is a JPEG",
               "payload: shown, but kept as the reference at neither end. Frame 2 is a delta payload",
               "against the references both ends started with, so every pixel goes as a literal."},
              16, 16, true, 5, false, {{wholePicture, std::nullopt, true, 3}, {wholePicture}}));

  {
    // 128 x 140: 8960 pixels per half. The stream: a pair literal, 8190
    // unchanged pixels, the same pair literal again (a far match 8194 bytes
    // back), then unchanged pixels to the end.
    const Bytes pair = {0xFF, 0x00, 0x00, 0xFF};
    Block first;
    first.Literal({0xFF, 0x00, 0x00, 0xFF, 0x00}).Match(8189, 1).Match(4, 8194).Literal({0x00}).Match(762, 1).Literal({0, 0, 0});
    Block second;
    second.Literal(Bytes(40, 0x00)).Match(8960 - 43, 32).Literal({0, 0, 0});
    all.emplace_back(
        "fastlz-far-match",
        DecodeOnly({"Hand-made blocks, 128x140 (8960 pixels per half). First half: a literal run, a long",
                    "match at distance 1 (8189 bytes, 31 length bytes of FF), a far match of 4 bytes",
                    "from 8194 bytes back (5F FF 00 02) that repeats the pair literal FF 00 00 FF, and",
                    "a closing literal run. Second half: a literal run of 32, one of 8, a long match",
                    "at distance 32, a closing literal run; every pixel unchanged."},
                   128, 140, false, {Packet(0, first.bytes, 0, second.bytes)}));
  }

  {
    const Bytes nothing = {0x01, 0x00, 0x00};  // two unchanged pixels
    all.emplace_back(
        "packet-rules",
        DecodeOnly({"Hand-made packets, 2x2 (two pixels per half, one pair), decoded in order:",
                    " 1 a first block whose first byte has top bits 001; a stream longer than needed",
                    " 2 a first half of kind 3, unknown, which leaves that half as it was",
                    " 3 bytes after the payloads, which are ignored",
                    " 4 lengths that run past the packet: refused, nothing changes",
                    " 5 a packet shorter than its header: refused",
                    " 6 a first block with a match before the output's start: refused, that half kept,",
                    "   the second half decoded",
                    " 7 a first stream shorter than one byte per pixel: refused, that half kept",
                    " 8 a first half of kind 1 whose bytes are no image: refused, that half kept",
                    " 9 a stream long enough for the pixels but not for the pair literal: the missing",
                    "   bytes read as 00"},
                   2, 2, false,
                   {Packet(0, {0x23, 0x40, 0x50, 0x60, 0x80}, 0, {0x04, 0x00, 0x00, 0x77, 0x77, 0x77}),
                    Packet(3, {0x01, 0x02, 0x03}, 0, {0x03, 0x11, 0x22, 0x33, 0x44}),
                    Packet(0, nothing, 0, {0x03, 0x90, 0x00, 0x10, 0xC0}, {0xDE, 0xAD, 0xBE, 0xEF}),
                    [&] {
                      Bytes cut = Packet(0, {0x03, 1, 2, 3, 4}, 0, nothing);
                      cut.resize(cut.size() - 1);
                      return cut;
                    }(),
                    Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                    Packet(0, {0x00, 0x11, 0x40, 0x05}, 0, {0x03, 0x55, 0x66, 0x77, 0x88}),
                    Packet(0, {0x00, 0x00}, 0, {0x03, 0x21, 0x32, 0x43, 0x54}),
                    Packet(1, {0xFF, 0xD8, 0x00, 0x00}, 0, nothing),
                    Packet(0, {0x01, 0x01, 0x02}, 0, nothing)}));
  }

  all.emplace_back(
      "whole-frame-rules",
      DecodeOnly({"Hand-made whole-frame payloads, 2x1 (one pair), decoded in order:",
                  " 1 a delta block whose first byte has top bits 001",
                  " 2 a payload opening with 40, neither a JPEG image nor a delta block: refused",
                  " 3 a delta block of unchanged pixels: the leader shows its reference, the",
                  "   follower, whose reference a pair literal never writes, still shows FFFFFFFF"},
                 2, 1, true, {Bytes{0x23, 0x10, 0x20, 0x30, 0x40}, Bytes{0x40, 0x00, 0x00}, Bytes{0x01, 0x00, 0x00}}));

  {
    std::vector<Bytes> packets = MixedPackets(48, 32, false, 6, 3);
    // A copy of the keyframe whose region block lists nine regions: refused,
    // nothing drawn. Then two unchanged halves without a region block: the
    // stream ends, the picture stays.
    Bytes refused = packets[3];
    if (refused[16] != 0x5B) Die("the mixed keyframe has no region block");
    refused[17] = 9;
    packets.push_back(refused);
    packets.push_back(Packet(2, {}, 2, {}));
    all.emplace_back("mixed-region",
                     DecodeOnly({"Mixed mode, 48x32 split: a noisy moving picture inside a text border, from the",
                                 "library's mixed encoder (FORMAT.md 8.4). Frame 1 is exact (the picture has",
                                 "changed once), frame 2 starts a region (5B block, VP9 keyframe), frame 3",
                                 "continues it, frame 4 is a forced keyframe (every region starts, both halves",
                                 "5A), frames 5 and 6 continue; 7 is frame 4 with nine regions listed: refused;",
                                 "8 has no region block: the stream ends and the picture stays."},
                                48, 32, false, packets));
  }
  {
    std::vector<Bytes> packets = MixedPackets(40, 33, true, 5, 3);
    packets.push_back(Bytes{0x58});
    all.emplace_back("mixed-whole-frame",
                     DecodeOnly({"Mixed mode, 40x33 whole-frame payloads: as mixed-region, the payload opening",
                                 "with the region block; frame 4 a forced keyframe; the last payload is 58",
                                 "alone: unchanged, and every region stream ends."},
                                40, 33, true, packets));
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: make_vectors OUTPUT_FOLDER");
  // The whole list is built before the first file is written, so a codec failure leaves the folder
  // untouched.
  for (const auto& [name, vector] : AllVectors()) {
    const std::string text = deskcodec::testing::FormatVector(vector);
    std::string error;
    // Checked before writing, so text that cannot be parsed does not replace this vector's file.
    // Files of earlier vectors have been written by then.
    if (!deskcodec::testing::ParseVector(text, error)) Die(name + " does not read back: " + error);
    const std::string path = std::string(argv[1]) + "/" + name + ".vec";
    // Binary mode keeps line ends as they are, so the files have the same bytes on every platform.
    std::ofstream(path, std::ios::binary) << text;
    std::printf("%s: %zu frames\n", path.c_str(), vector.frames.size());
  }
  return 0;
}
