// The delta stream: one entry per pixel of a half, in memory order.
//   00          the pixel equals its reference word
//   B G R       a changed pixel (B never 0)
//   B G R Y     a changed pixel at a pair-leader position, then the luma of
//               the next pixel, its follower
// A pixel with an even count of pixels left (itself included) leads a pair.
// A follower is rebuilt from its own luma and its leader's chroma; only
// literals update the reference.

// Bytes of stream buffer the unpacker may read for a half of n pixels.
export function deltaStreamRoom(n) {
  return 2 * n + 1 + (n & 1);
}

function clamp8(value) {
  return value < 0 ? 0 : value > 255 ? 255 : value;
}

// A follower's word from its leader's B, G, R and its own luma y: full-range
// YCbCr in 8-bit fixed point (>> rounds towards minus infinity, as in C++).
export function rebuildFollower(b, g, r, y) {
  const cb = clamp8(((128 * b - 85 * g - 43 * r) >> 8) + 128);
  const cr = clamp8(((128 * r - 107 * g - 21 * b) >> 8) + 128);
  const outR = clamp8((256 * y + 359 * (cr - 128)) >> 8);
  const outG = clamp8((256 * y - 88 * (cb - 128) - 183 * (cr - 128)) >> 8);
  const outB = clamp8((256 * y + 454 * (cb - 128)) >> 8);
  return (outB | (outG << 8) | (outR << 16) | (y << 24)) >>> 0;
}

// Rebuilds n pixels into `pixels` (a Uint32Array of the half) from `stream`
// (at least deltaStreamRoom(n) bytes) against `reference` (n words, updated).
// With `touchedRows`, the row (of `width` pixels) of every literal and every
// follower is marked there: only those pixels can differ from the reference.
export function unpackDelta(pixels, stream, reference, n, touchedRows = null, width = 1) {
  let at = 0;
  // The row of pixel i, kept by counting rather than dividing.
  let row = 0;
  let rowEnd = width;
  // Pixel i leads a pair when n - i is even, that is when i has n's parity.
  const leaderParity = n & 1;
  for (let i = 0; i < n; ++i) {
    let b = stream[at];
    if (b === 0) {
      // A run of unchanged pixels, one 00 byte each: copied in one go.
      const start = i;
      do {
        ++at;
        ++i;
      } while (i < n && stream[at] === 0);
      pixels.set(reference.subarray(start, i), start);
      if (i === n) break;
      b = stream[at];
    }
    const g = stream[at + 1];
    const r = stream[at + 2];
    // The fourth byte of a literal's word is the stream byte after it.
    const next = stream[at + 3];
    const word = (b | (g << 8) | (r << 16) | (next << 24)) >>> 0;
    pixels[i] = word;
    reference[i] = word;
    if (touchedRows) {
      while (i >= rowEnd) {
        ++row;
        rowEnd += width;
      }
      touchedRows[row] = 1;
    }
    if ((i & 1) === leaderParity) {
      pixels[i + 1] = rebuildFollower(b, g, r, next);
      // A follower that opens the next row marks that row too.
      if (touchedRows && i + 1 === rowEnd) touchedRows[row + 1] = 1;
      at += 4;
      ++i;
    } else {
      at += 3;
    }
  }
}
