// One stream's decoder: the frame in the codec's memory order (bottom row
// first), a reference per half, and one payload decoder per kind.
//
// A split packet is a 16-byte header (first half's length and kind, second
// half's length and kind, little-endian 32-bit), then the two payloads; the
// first half is the bottom of the picture. In whole-frame mode a packet is
// one bare payload: a JPEG starts FF D8, a delta block with a byte below 40,
// an exact payload with 58, 59 or 5A.
import { DeltaPayload } from './decoders/delta.js';
import { ExactPayload } from './decoders/exact.js';
import { JpegPayload } from './decoders/jpeg.js';

export const PAYLOAD_DELTA = 0;
export const PAYLOAD_JPEG = 1;
export const PAYLOAD_EXACT = 2;
const HEADER_BYTES = 16;

class Half {
  constructor(frame, index, width, rows, keepsJpegReference) {
    this.width = width;
    this.rows = rows;
    this.pixelCount = width * rows;
    this.pixels = new Uint32Array(frame.buffer, index * this.pixelCount * 4, this.pixelCount);
    this.reference = new Uint32Array(this.pixelCount).fill(0xffffffff);
    this.keepsJpegReference = keepsJpegReference;
    this.scratchBytes = null;
    // Rows whose pixels a payload wrote (marked by the payload decoders), now
    // and for the last payload decoded: a pixel shown unchanged shows its
    // reference, which differs from what was shown only where the last
    // payload wrote (a follower rebuilt from luma). At first, all rows.
    this.touchedRows = new Uint8Array(rows);
    this.touchedBefore = new Uint8Array(rows).fill(1);
  }

  // Runs a payload decoder and marks the rows whose pixels may have changed
  // in `changedRows` (this half's rows of the frame).
  async decodeWith(decoder, payload, changedRows) {
    this.touchedRows.fill(0);
    const decoded = await decoder.decode(this, payload);
    if (!decoded) return false;
    for (let row = 0; row < this.rows; ++row) changedRows[row] = this.touchedRows[row] | this.touchedBefore[row];
    [this.touchedBefore, this.touchedRows] = [this.touchedRows, this.touchedBefore];
    return true;
  }

  scratch(bytes) {
    if (!this.scratchBytes || this.scratchBytes.length < bytes) this.scratchBytes = new Uint8Array(bytes);
    return this.scratchBytes;
  }
}

export class FrameDecoder {
  // `kinds` maps a payload kind to its decoder (see defaultKinds); tests
  // give a JPEG decoder of their own where there is no browser.
  constructor({ width, height, wholeFrame }, kinds = defaultKinds()) {
    if (!(width > 0) || !(height > (wholeFrame ? 0 : 1))) throw new Error(`cannot decode a ${width}x${height} stream`);
    this.width = width;
    this.height = height;
    this.wholeFrame = Boolean(wholeFrame);
    // Rows bottom first, as the codec keeps them; the top row of an odd
    // height (the last in memory) is not coded in split mode and stays black.
    this.frame = new Uint8Array(width * height * 4);
    const rows = this.wholeFrame ? height : height >> 1;
    const count = this.wholeFrame ? 1 : 2;
    this.halves = Array.from({ length: count }, (_, index) => new Half(this.frame, index, width, rows, !this.wholeFrame));
    this.kinds = kinds;
    // Memory rows that the last packet may have changed, for the display.
    this.changedRows = new Uint8Array(height).fill(1);
  }

  // Decodes the next packet of the stream into this.frame. Resolves to true
  // when every half decoded; a half that does not decode keeps its picture.
  // Throws for bytes that are not a packet (nothing is changed).
  async decode(packet) {
    const payloads = this.wholeFrame ? [wholeFramePayload(packet)] : splitPayloads(packet);
    this.changedRows.fill(0);
    const results = await Promise.all(
      payloads.map(({ kind, bytes }, index) => {
        const decoder = this.kinds.get(kind);
        if (!decoder) return true;  // an unknown kind leaves the half as it was
        const half = this.halves[index];
        return half.decodeWith(decoder, bytes, this.changedRows.subarray(index * half.rows, (index + 1) * half.rows));
      }),
    );
    return results.every(Boolean);
  }

  // What to draw for the packet just decoded: `rows` rows of canvas pixels
  // (R, G, B, 255) from row `top` (top row 0).
  present() {
    const { width, height } = this;
    const source = new Uint32Array(this.frame.buffer, this.frame.byteOffset, width * height);
    let top = height;
    let bottom = -1;
    for (let y = 0; y < height; ++y) {
      if (this.changedRows[height - 1 - y]) {
        top = Math.min(top, y);
        bottom = y;
      }
    }
    if (bottom < top) return { top: 0, rows: 0, pixels: new Uint8ClampedArray(0) };
    const pixels = new Uint8ClampedArray((bottom - top + 1) * width * 4);
    const target = new Uint32Array(pixels.buffer);
    for (let y = top; y <= bottom; ++y) {
      const from = (height - 1 - y) * width;
      const to = (y - top) * width;
      for (let x = 0; x < width; ++x) {
        const word = source[from + x];
        target[to + x] = 0xff000000 | ((word & 0xff) << 16) | (word & 0xff00) | ((word >>> 16) & 0xff);
      }
    }
    return { top, rows: bottom - top + 1, pixels };
  }
}

// `decompress` is the zstd decoder that exact payloads need (fzstd's).
export function defaultKinds({ decompress = null, decodeImage } = {}) {
  return new Map([
    [PAYLOAD_DELTA, new DeltaPayload()],
    [PAYLOAD_JPEG, new JpegPayload(decodeImage)],
    [PAYLOAD_EXACT, new ExactPayload(decompress)],
  ]);
}

function splitPayloads(packet) {
  if (packet.length < HEADER_BYTES) throw new Error(`packet of ${packet.length} bytes is shorter than its header`);
  const view = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
  const firstLength = view.getUint32(0, true);
  const secondLength = view.getUint32(8, true);
  if (HEADER_BYTES + firstLength + secondLength > packet.length) {
    throw new Error(`packet of ${packet.length} bytes announces ${HEADER_BYTES + firstLength + secondLength}`);
  }
  const secondStart = HEADER_BYTES + firstLength;
  return [
    { kind: view.getUint32(4, true), bytes: packet.subarray(HEADER_BYTES, secondStart) },
    { kind: view.getUint32(12, true), bytes: packet.subarray(secondStart, secondStart + secondLength) },
  ];
}

function wholeFramePayload(packet) {
  if (packet.length === 0) throw new Error('empty whole-frame payload');
  if (packet[0] === 0xff) return { kind: PAYLOAD_JPEG, bytes: packet };
  if (packet[0] < 0x40) return { kind: PAYLOAD_DELTA, bytes: packet };
  if (packet[0] >= 0x58 && packet[0] <= 0x5a) return { kind: PAYLOAD_EXACT, bytes: packet };
  throw new Error('whole-frame payload is neither a JPEG image, a delta block nor an exact payload');
}
