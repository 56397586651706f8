/* The README's embedding example in C: one sending and one viewing session
 * over a Windows-style bottom-up frame, which the codec codes in place. */
#include <deskcodec/deskcodec.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 640, kHeight = 480 };

static int Fail(const char* what, deskcodec_status status) {
  fprintf(stderr, "%s: %s (%s)\n", what, deskcodec_last_error(), deskcodec_status_name(status));
  return 1;
}

int main(void) {
  const deskcodec_encoder_config encoder_config = {kWidth, kHeight, 5, 0};
  const deskcodec_decoder_config decoder_config = {kWidth, kHeight, 0, 0}; /* width, height, flags, max_pixels (0: the default) */
  const ptrdiff_t stride = -(ptrdiff_t)kWidth * 4; /* bottom-up rows */
  deskcodec_encoder* encoder = NULL;
  deskcodec_decoder* decoder = NULL;
  deskcodec_status status;
  size_t frame_bytes = (size_t)kWidth * kHeight * 4, capacity, size = 0;
  uint8_t *screen, *shown, *packet;
  int frame, result = 0;

  if (strcmp(deskcodec_version(), DESKCODEC_VERSION_STRING) != 0) {
    fprintf(stderr, "library %s, headers %s\n", deskcodec_version(), DESKCODEC_VERSION_STRING);
    return 1;
  }
  if ((status = deskcodec_encoder_create(&encoder_config, &encoder)) != DESKCODEC_OK) return Fail("encoder", status);
  if ((status = deskcodec_decoder_create(&decoder_config, &decoder)) != DESKCODEC_OK) return Fail("decoder", status);
  capacity = deskcodec_encoder_max_packet_size(encoder);
  screen = malloc(frame_bytes);
  shown = calloc(frame_bytes, 1);
  packet = malloc(capacity);
  if (!screen || !shown || !packet) return 1;
  memset(screen, 0x40, frame_bytes);

  for (frame = 0; frame < 10 && result == 0; ++frame) {
    deskcodec_packet_info info;
    screen[(frame * 4001) % frame_bytes] ^= 0xFF; /* something changes */
    /* The top row of a bottom-up frame is its last row in memory. */
    status = deskcodec_encode(encoder, screen + (kHeight - 1) * (size_t)kWidth * 4, stride, packet, capacity, 0,
                              &size);
    if (status != DESKCODEC_OK) {
      result = Fail("encode", status);
      break;
    }
    /* ... the host carries packet[0 .. size) to the viewer ... */
    status = deskcodec_decode(decoder, packet, size, shown + (kHeight - 1) * (size_t)kWidth * 4, stride);
    if (status != DESKCODEC_OK) {
      result = Fail("decode", status);
      break;
    }
    if (deskcodec_inspect_packet(packet, size, 0, &info) != DESKCODEC_OK) {
      result = Fail("inspect", DESKCODEC_BAD_PACKET);
      break;
    }
    printf("frame %d: %zu bytes, halves %s + %s\n", frame, size, deskcodec_payload_kind_name(info.kind[0]),
           deskcodec_payload_kind_name(info.kind[1]));
  }
  /* Level 5 keeps exact colours: after a still frame the viewer shows the screen's B, G, R. */
  if (result == 0) {
    status = deskcodec_encode(encoder, screen + (kHeight - 1) * (size_t)kWidth * 4, stride, packet, capacity, 0, &size);
    if (status == DESKCODEC_OK) {
      status = deskcodec_decode(decoder, packet, size, shown + (kHeight - 1) * (size_t)kWidth * 4, stride);
    }
    if (status != DESKCODEC_OK) result = Fail("still frame", status);
  }
  if (result == 0) {
    size_t i;
    for (i = 0; i < frame_bytes; i += 4) {
      if (memcmp(screen + i, shown + i, 3) != 0) {
        fprintf(stderr, "pixel %zu differs\n", i / 4);
        result = 1;
        break;
      }
    }
  }
  deskcodec_decoder_destroy(decoder);
  deskcodec_encoder_destroy(encoder);
  free(packet);
  free(shown);
  free(screen);
  return result;
}
