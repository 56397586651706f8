/* deskcodec: a screen-video codec for remote desktops, as a C library.
 *
 * An encoder turns 32-bit B, G, R, X screen frames into packets; a decoder
 * turns those packets back into frames. Each handle owns one codec session:
 * the frames of one stream go through one handle, in order, all of the
 * geometry it was made with. Handles are independent, so a process can run
 * as many sessions as it likes, each on its own thread (one call at a time
 * per handle). FORMAT.md describes the packets.
 *
 *   deskcodec_encoder_config config = {1920, 1080, 4, 0};
 *   deskcodec_encoder* encoder;
 *   if (deskcodec_encoder_create(&config, &encoder) != DESKCODEC_OK) {
 *     fprintf(stderr, "%s\n", deskcodec_last_error());
 *   }
 *   size_t size;
 *   deskcodec_encode(encoder, frame, 1920 * 4, packet, capacity, 0, &size);
 *
 * Buffers belong to the caller; the library keeps no pointer to them past a
 * call, allocates only when a handle is made, prints nothing and reads no
 * files. In C++20, this header also brings in the C++ layer (deskcodec.hpp)
 * unless DESKCODEC_NO_CXX is defined.
 */
#ifndef DESKCODEC_DESKCODEC_H
#define DESKCODEC_DESKCODEC_H

#include <stddef.h>
#include <stdint.h>

#include "deskcodec/deskcodec_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ Results */

typedef enum deskcodec_status {
  DESKCODEC_OK = 0,
  DESKCODEC_INVALID_ARGUMENT = 1, /* geometry, quality, flags, pointers or frame layout out of range */
  DESKCODEC_BUFFER_TOO_SMALL = 2, /* the packet buffer is under deskcodec_max_packet_size() */
  DESKCODEC_BAD_PACKET = 3,       /* bytes that are not a packet of this stream (FORMAT.md, section 10) */
  DESKCODEC_OUT_OF_MEMORY = 4,    /* the handle or its working buffers could not be had */
  DESKCODEC_INTERNAL = 5          /* the codec broke one of its own bounds; please report it */
} deskcodec_status;

/* A fixed phrase for a status ("bad packet", ...); never NULL. */
const char* deskcodec_status_name(deskcodec_status status);

/* One line saying why the calling thread's last failed call failed (for
 * example "frame size 0x2 has no pixels"); "" before any failure. The text
 * stays until the next failure on the same thread. */
const char* deskcodec_last_error(void);

/* The library's version, "major.minor.patch", as it was built. Compare with
 * DESKCODEC_VERSION_STRING to catch a header that does not match the library. */
const char* deskcodec_version(void);

/* ------------------------------------------------------------ Frames
 *
 * A frame is width * height pixels of 4 bytes: blue, green, red and a byte
 * the codec does not show. Calls take the address of the first byte of the
 * picture's TOP row and a signed `stride`: the bytes from one row to the row
 * below it. Top-down rows packed tightly have stride width * 4; padded rows a
 * larger stride; bottom-up storage (a Windows DIB) a negative one, with the
 * address of the last row in memory. |stride| must be at least width * 4.
 *
 * The codec works on bottom-up rows packed tightly (stride -width * 4).
 * Strides that are a multiple of 4 are read and written in place, row by row
 * through the stride: the encoder reads every such layout in place but for
 * grey conversion (which rewrites its input) and, for delta halves, an odd
 * width; the decoder writes JPEG and exact halves, and delta halves of an
 * even width, through any such stride. Any other case costs one copy of the
 * frame per call, into a buffer the handle made at its first such frame:
 * with an odd width the delta stream pairs pixels across row ends.
 * A decoder made with DESKCODEC_FRAME_KEPT writes, into the frame it drew
 * the last packet into (the same address and stride), only the pixels that
 * changed in exact halves: the caller promises that frame still holds what
 * the last call left there. Without the flag, or in a frame at any other
 * address, every coded pixel is written.
 */

/* Bits of deskcodec_encoder_config.flags and deskcodec_decoder_config.flags.
 * They are the bits the Windows module takes in ICCOMPRESS.dwFlags. */
#define DESKCODEC_WHOLE_FRAME 0x200u /* one unit per frame, one thread, bare payload (decoder too) */
#define DESKCODEC_ADAPTIVE 0x400u    /* JPEG halves for big changes, then row-by-row refresh */
#define DESKCODEC_GRAYSCALE 0x800u   /* code grey pictures (the caller's frame is not changed) */
#define DESKCODEC_LOSSLESS 0x1000u   /* exact pictures (encoder only; every decoder reads them), see below */
#define DESKCODEC_MIXED 0x2000u      /* exact pictures but for natural regions, sent as video (encoder only) */
/* Decoder only: the caller hands the frame of the last call back as that call
 * left it (see the frame layout above), so unchanged pixels need no writing. */
#define DESKCODEC_FRAME_KEPT 0x10000u
/* Bits of deskcodec_encode()'s frame_flags. */
#define DESKCODEC_FORCE_KEYFRAME \
  0x100u /* a keyframe: JPEG halves, or exact halves that decode alone with DESKCODEC_LOSSLESS */

/* The largest packet for a geometry: 16 + 2 * halfBytes bytes for split
 * packets (halfBytes = (height / 2) * width * 4), width * height * 4 with
 * DESKCODEC_WHOLE_FRAME; 0 for a geometry without pixels. */
size_t deskcodec_max_packet_size(int32_t width, int32_t height, uint32_t flags);

/* ------------------------------------------------------------ Encoder */

typedef struct deskcodec_encoder deskcodec_encoder;

typedef struct deskcodec_encoder_config {
  int32_t width;   /* pixels, at least 1 */
  int32_t height;  /* rows, at least 2 (1 with DESKCODEC_WHOLE_FRAME) */
  int32_t quality; /* 1 (smallest) to 5 (exact colours); 4 is the usual choice */
  uint32_t flags;  /* DESKCODEC_WHOLE_FRAME, DESKCODEC_ADAPTIVE, DESKCODEC_GRAYSCALE, DESKCODEC_LOSSLESS,
                      DESKCODEC_MIXED */
} deskcodec_encoder_config;

/* DESKCODEC_LOSSLESS: every half goes as an exact payload. The decoder shows
 * exactly the input's blue, green and red (its fourth byte as 0xFF), content
 * that moved (a scroll, a dragged window) costs a few bytes per region, and
 * an unchanged split frame is a 16-byte packet. The quality level then sets
 * only the JPEG quality. With DESKCODEC_ADAPTIVE a half with a large change
 * that is not motion (a video) still goes as JPEG, and the row refresh brings
 * it back to exact pixels; DESKCODEC_FORCE_KEYFRAME gives exact halves that
 * decode without the packets before them. */

/* DESKCODEC_MIXED: as DESKCODEC_LOSSLESS, except inside natural regions
 * (photographic content that keeps changing: a playing video) found by the
 * encoder: those go as VP9 streams (4:4:4, real time), one per region, at a
 * quality the level sets. A region that stops changing is refined to its
 * exact pixels within 16 frames. Everything outside regions is exact in
 * every frame. DESKCODEC_ADAPTIVE does not apply; DESKCODEC_FORCE_KEYFRAME
 * starts every region's stream afresh and codes exact keyframe halves. */

/* Makes an encoder and every buffer it will need. On failure *encoder is NULL. */
deskcodec_status deskcodec_encoder_create(const deskcodec_encoder_config* config, deskcodec_encoder** encoder);
/* Releases the encoder; NULL is ignored. */
void deskcodec_encoder_destroy(deskcodec_encoder* encoder);

/* Codes one frame (layout above) into `packet`, which must hold at least
 * deskcodec_encoder_max_packet_size() bytes; stores the packet's length in
 * *packet_size. `frame_flags` is 0 or DESKCODEC_FORCE_KEYFRAME. The frame is
 * only read. On failure nothing is written and the stream is as it was. */
deskcodec_status deskcodec_encode(deskcodec_encoder* encoder, const uint8_t* top_row, ptrdiff_t stride, uint8_t* packet,
                                  size_t packet_capacity, uint32_t frame_flags, size_t* packet_size);

/* A rectangle of a frame in pixels, its top row 0 (whatever the frame's
 * row order in memory). */
typedef struct deskcodec_rect {
  int32_t x, y, width, height;
} deskcodec_rect;

/* Extension: as deskcodec_encode, for a frame that differs from the frame
 * of the previous call on this encoder only inside the `count` rectangles
 * `changed` (as a screen capture's damage reports). The encoder trusts
 * them: it compares only the rows they touch and skips the rest. When they
 * cover every change, the packet is the one deskcodec_encode would make;
 * a change outside them may be missed. Rectangles are clipped to the frame;
 * count 0 says the frame is unchanged. The first call after
 * deskcodec_encode, after a quality change, or of a new encoder compares
 * every row, as does a frame of an odd width in delta mode. */
deskcodec_status deskcodec_encode_changed(deskcodec_encoder* encoder, const uint8_t* top_row, ptrdiff_t stride,
                                          const deskcodec_rect* changed, size_t count, uint8_t* packet,
                                          size_t packet_capacity, uint32_t frame_flags, size_t* packet_size);

/* Changes the quality level (1 to 5) from the next frame on. */
deskcodec_status deskcodec_encoder_set_quality(deskcodec_encoder* encoder, int32_t quality);

/* Seeds the adaptive row refresh's choice of rows, which is otherwise seeded
 * from the clock when the encoder is made: the same seed and frames give the
 * same packets. Call it before the first frame. */
deskcodec_status deskcodec_encoder_set_refresh_seed(deskcodec_encoder* encoder, uint32_t seed);

/* Lossless split frames: codes each exact half as `stripes` horizontal
 * stripes (2 to 64, at most the half's rows), each on its own thread, from
 * the next frame on; 0 or 1 codes every half whole, as the encoder starts.
 * Halves too small for the stripes are coded whole. The packets then carry
 * striped exact payloads (tag 5C, FORMAT.md), which every decoder reads;
 * without a call the packets are as before. A decoder decodes the stripes
 * on as many threads. Makes the stripes' working memory here, so that no
 * frame has to. Whole-frame, mixed and non-lossless encoders accept the
 * call and are not changed by it. */
deskcodec_status deskcodec_encoder_set_stripes(deskcodec_encoder* encoder, uint32_t stripes);

/* The configuration the encoder runs with (its quality as last set). */
deskcodec_encoder_config deskcodec_encoder_get_config(const deskcodec_encoder* encoder);
size_t deskcodec_encoder_max_packet_size(const deskcodec_encoder* encoder);

/* ------------------------------------------------------------ Decoder */

typedef struct deskcodec_decoder deskcodec_decoder;

/* The most pixels (width * height) a decoder is made for when its config
 * asks for none: an 8K screen, 7680 x 4320, or any desktop of as many pixels.
 * A decoder holds a few frames of its size, so a stream that merely declares
 * a huge frame costs no more than that unless the caller raises the budget. */
#define DESKCODEC_DEFAULT_MAX_PIXELS 33177600u

typedef struct deskcodec_decoder_config {
  int32_t width;
  int32_t height;
  uint32_t flags;      /* DESKCODEC_WHOLE_FRAME when the packets are bare whole-frame payloads; DESKCODEC_FRAME_KEPT */
  uint32_t max_pixels; /* width * height may be at most this; 0 means DESKCODEC_DEFAULT_MAX_PIXELS */
} deskcodec_decoder_config;

/* DESKCODEC_INVALID_ARGUMENT for a geometry the codec does not code, or of
 * more pixels than the config's max_pixels allows (nothing is allocated). */
deskcodec_status deskcodec_decoder_create(const deskcodec_decoder_config* config, deskcodec_decoder** decoder);
void deskcodec_decoder_destroy(deskcodec_decoder* decoder);

/* Decodes the next packet of the stream into the caller's frame (layout
 * above). DESKCODEC_BAD_PACKET when the packet does not hold what its header
 * announces (nothing changed), or when a half did not decode (that half keeps
 * the picture it had; the other half is decoded). With an odd height in split
 * mode the top row is not coded and keeps what the frame held. */
deskcodec_status deskcodec_decode(deskcodec_decoder* decoder, const uint8_t* packet, size_t packet_size,
                                  uint8_t* top_row, ptrdiff_t stride);

deskcodec_decoder_config deskcodec_decoder_get_config(const deskcodec_decoder* decoder);

/* ------------------------------------------------------------ Inspection */

#define DESKCODEC_PAYLOAD_DELTA 0u /* FastLZ-packed delta stream against the previous frame */
#define DESKCODEC_PAYLOAD_JPEG 1u  /* a JPEG image of the half */
#define DESKCODEC_PAYLOAD_EXACT 2u /* lossless mode: the exact change against the previous frame */

/* "delta", "jpeg", "exact", or "unknown" for any other kind. */
const char* deskcodec_payload_kind_name(uint32_t kind);

typedef struct deskcodec_packet_info {
  int32_t half_count; /* 2 for split packets, 1 for whole-frame payloads */
  uint32_t kind[2];   /* kind[0] is the first half in memory order: the bottom of the picture */
  uint32_t bytes[2];  /* payload lengths */
  int32_t keyframe;   /* 1 when a viewer can start here: every half a split-mode JPEG or an exact keyframe */
  uint32_t moves[2];  /* exact halves: regions copied from elsewhere in the previous picture */
} deskcodec_packet_info;

/* Reads a packet's layout without decoding it. DESKCODEC_BAD_PACKET when a
 * split packet is shorter than its header or the lengths it announces, or a
 * whole-frame payload (flags DESKCODEC_WHOLE_FRAME) is neither a JPEG image,
 * a delta block nor an exact payload. The move count of an exact half comes
 * from the start of its zstd frame; whether the rest decodes is not checked. */
deskcodec_status deskcodec_inspect_packet(const uint8_t* packet, size_t packet_size, uint32_t flags,
                                          deskcodec_packet_info* info);

/* Mixed packets (DESKCODEC_MIXED) carry natural regions: rectangles whose
 * pixels come from a VP9 stream each, the rest coded exactly. */
#define DESKCODEC_MAX_REGIONS 8
typedef struct deskcodec_region_info {
  uint32_t slot;  /* the region's stream, 0 to 7 */
  int32_t starts; /* 1 when its stream starts here (a VP9 keyframe) */
  int32_t x, y;   /* picture coordinates: y counts rows from the top row */
  int32_t width, height;
  uint32_t video_bytes; /* VP9 data in this packet; 0 when the region is unchanged */
  int32_t masked;       /* 1 when the packet draws only some of its 16 x 16 tiles */
} deskcodec_region_info;

/* Lists the regions of a packet of a width x height stream into `regions`
 * (room for DESKCODEC_MAX_REGIONS) and their number into *count: 0 for a
 * packet without any. DESKCODEC_BAD_PACKET when the packet's layout or its
 * region block breaks the format's rules (the VP9 data is not decoded). */
deskcodec_status deskcodec_inspect_regions(const uint8_t* packet, size_t packet_size, int32_t width, int32_t height,
                                           uint32_t flags, deskcodec_region_info* regions, int32_t* count);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && __cplusplus >= 202002L && !defined(DESKCODEC_NO_CXX)
#include "deskcodec/deskcodec.hpp"
#endif

#endif /* DESKCODEC_DESKCODEC_H */
