// Exact payloads (lossless mode): the half's exact change against its
// reference, after which output and reference hold the same picture, every
// fourth byte 0xFF.
//
//   (empty) or 58       the half is unchanged
//   58 <zstd frame>     a change against the half's reference
//   5A <zstd frame>     the same against a reference of FFFFFFFF words
//   59 B G R ...        every pixel of the half, three bytes each
//   5C count lengths... the half as `count` stripes of rows, each one of the
//                       payloads above (u8 count 2..64, at most the rows; u32
//                       little-endian lengths, then the payloads back to back)
//
// The zstd frame's content: varint flags (bit 0: colours are plain, without
// prediction); varint move count, then per move varints x, y, width, height
// and zigzag varints dx, dy (the target rectangle copied from the reference
// at x + dx, y + dy); varint runs skip, literal, ..., skip over the pixels;
// one code byte per literal pixel (0..253 a colour-cache slot, 254 the
// prediction's colour, 255 a colour below); three residual bytes per code
// 255 (G, then B and R less G) against a median-edge prediction.

const TAG_PACKED = 0x58;
const TAG_STORED = 0x59;
const TAG_KEYFRAME = 0x5a;
const TAG_STRIPES = 0x5c;
const MIN_STRIPES = 2;
const MAX_STRIPES = 64;
const ALPHA = 0xff000000;
const CACHE_SLOTS = 254;
const CODE_COLOUR = 255;
const MAX_MOVES = 4096;
const PLAIN_COLOURS = 1;
const MAX_VARINT_BYTES = 5;

function contentBound(pixels) {
  return 1 + MAX_VARINT_BYTES + MAX_MOVES * 6 * MAX_VARINT_BYTES + 2 + pixels * 5;
}

// Varints of at most 32 bits, 7 bits a byte, low first; a value past the
// end or longer than 32 bits makes `ok` false for good.
class VarintReader {
  constructor(data, start, end) {
    this.data = data;
    this.at = start;
    this.end = end;
    this.ok = true;
  }

  next() {
    let value = 0;
    for (let shift = 0; shift < 35; shift += 7) {
      if (this.at === this.end) break;
      const byte = this.data[this.at++];
      if (shift === 28 && byte > 0x0f) break;
      value += (byte & 0x7f) * 2 ** shift;
      if ((byte & 0x80) === 0) return value;
    }
    this.ok = false;
    this.at = this.end;
    return 0;
  }
}

const unZigZag = (value) => (value >>> 1) ^ -(value & 1);

function cacheSlot(colour) {
  return Math.floor(((Math.imul(colour, 0x9e3779b1) >>> 0) * CACHE_SLOTS) / 4294967296);
}

// Median-edge prediction from the left, upper and upper-left pixels of the
// new picture, per colour byte; `above` is -1 on the half's first row.
function predictColour(picture, rowStart, above, x) {
  if (above < 0) return x > 0 ? picture[rowStart + x - 1] : 0;
  if (x === 0) return picture[above];
  const a = picture[rowStart + x - 1];
  const b = picture[above + x];
  const c = picture[above + x - 1];
  let result = 0;
  for (let shift = 0; shift < 24; shift += 8) {
    const ca = (a >>> shift) & 0xff;
    const cb = (b >>> shift) & 0xff;
    const cc = (c >>> shift) & 0xff;
    const lo = ca < cb ? ca : cb;
    const hi = ca < cb ? cb : ca;
    const p = cc >= hi ? lo : cc <= lo ? hi : ca + cb - cc;
    result |= p << shift;
  }
  return result >>> 0;
}

function readColourResidual(bytes, at, predicted) {
  const g = bytes[at];
  const b = (predicted + bytes[at + 1] + g) & 0xff;
  const gg = ((predicted >>> 8) + g) & 0xff;
  const r = ((predicted >>> 16) + bytes[at + 2] + g) & 0xff;
  return (ALPHA | (r << 16) | (gg << 8) | b) >>> 0;
}

function moveFits(move, width, rows) {
  if (move.width < 1 || move.height < 1 || move.x < 0 || move.y < 0) return false;
  if (move.width > width - move.x || move.height > rows - move.y) return false;
  const sourceX = move.x + move.dx;
  const sourceY = move.y + move.dy;
  return sourceX >= 0 && sourceY >= 0 && sourceX + move.width <= width && sourceY + move.height <= rows;
}

// The content size a zstd frame declares in its header, or -1 when it
// declares none or is not a zstd frame.
function declaredContentSize(frame) {
  if (frame.length < 6 || frame[0] !== 0x28 || frame[1] !== 0xb5 || frame[2] !== 0x2f || frame[3] !== 0xfd) return -1;
  const descriptor = frame[4];
  const sizeFlag = descriptor >> 6;
  const singleSegment = (descriptor >> 5) & 1;
  const dictionaryBytes = [0, 1, 2, 4][descriptor & 3];
  const sizeBytes = [singleSegment, 2, 4, 8][sizeFlag];
  if (sizeBytes === 0) return -1;
  const at = 5 + (singleSegment ? 0 : 1) + dictionaryBytes;
  if (frame.length < at + sizeBytes) return -1;
  let size = 0;
  for (let i = sizeBytes - 1; i >= 0; --i) size = size * 256 + frame[at + i];
  return sizeBytes === 2 ? size + 256 : size;
}

// Checks the whole content before anything is written: the moves fit the
// half, the runs cover exactly its pixels, and codes and colours are exactly
// as long as the runs and codes ask.
function parseContent(content, width, rows) {
  const reader = new VarintReader(content, 0, content.length);
  const flags = reader.next();
  if (flags > PLAIN_COLOURS) return null;
  const moveCount = reader.next();
  if (!reader.ok || moveCount > MAX_MOVES) return null;
  const moves = [];
  for (let i = 0; i < moveCount; ++i) {
    const x = reader.next();
    const y = reader.next();
    const w = reader.next();
    const h = reader.next();
    const dx = unZigZag(reader.next());
    const dy = unZigZag(reader.next());
    const move = { x, y, width: w, height: h, dx, dy };
    if (!reader.ok || x > 0x7fffffff || y > 0x7fffffff || w > 0x7fffffff || h > 0x7fffffff || !moveFits(move, width, rows)) {
      return null;
    }
    moves.push(move);
  }
  const runs = reader.at;
  const pixels = width * rows;
  let position = 0;
  let literals = 0;
  for (;;) {
    position += reader.next();
    if (!reader.ok || position > pixels) return null;
    if (position === pixels) break;
    const literal = reader.next();
    if (!reader.ok || literal === 0 || literal > pixels - position) return null;
    position += literal;
    literals += literal;
  }
  const codes = reader.at;
  if (content.length - codes < literals) return null;
  let colours = 0;
  for (let i = 0; i < literals; ++i) colours += content[codes + i] === CODE_COLOUR;
  if (content.length - (codes + literals) !== colours * 3) return null;
  return { plainColours: (flags & PLAIN_COLOURS) !== 0, moves, runs, codes, colours: codes + literals };
}

// Applies the runs to `picture`, which holds the prediction and becomes the
// new picture; marks the rows of literal pixels in `touchedRows`.
function applyRuns(parsed, content, picture, width, rows, touchedRows) {
  const cache = new Uint32Array(CACHE_SLOTS).fill(ALPHA);
  const pixels = width * rows;
  const reader = new VarintReader(content, parsed.runs, parsed.codes);
  let codes = parsed.codes;
  let colours = parsed.colours;
  let position = 0;
  for (;;) {
    position += reader.next();
    if (position >= pixels) break;
    let literal = reader.next();
    let y = Math.floor(position / width);
    let x = position - y * width;
    position += literal;
    let rowStart = y * width;
    touchedRows[y] = 1;
    for (; literal > 0; --literal) {
      const code = content[codes++];
      if (code < CACHE_SLOTS) {
        picture[rowStart + x] = cache[code];
      } else if (code === CODE_COLOUR) {
        const predicted = parsed.plainColours ? 0 : predictColour(picture, rowStart, y > 0 ? rowStart - width : -1, x);
        const colour = readColourResidual(content, colours, predicted);
        colours += 3;
        cache[cacheSlot(colour)] = colour;
        picture[rowStart + x] = colour;
      } else {
        picture[rowStart + x] = (picture[rowStart + x] | ALPHA) >>> 0;
      }
      if (++x === width && literal > 1) {
        x = 0;
        ++y;
        rowStart += width;
        touchedRows[y] = 1;
      }
    }
  }
}

export class ExactPayload {
  // `decompress(frame, output)` is a zstd decoder that fills `output` and
  // returns the bytes it holds (fzstd's decompress, served with the page).
  constructor(decompress) {
    this.decompress = decompress;
  }

  // False (the half untouched) when the payload does not decode.
  decode(half, payload) {
    const { pixels, reference, width, rows } = half;
    if (payload.length === 0 || (payload.length === 1 && payload[0] === TAG_PACKED)) {
      pixels.set(reference);
      return true;
    }
    try {
      switch (payload[0]) {
        case TAG_PACKED:
        case TAG_KEYFRAME:
          return this.decodePacked(half, payload.subarray(1), payload[0] === TAG_KEYFRAME);
        case TAG_STORED:
          return decodeStored(payload.subarray(1), pixels, reference, half.touchedRows);
        case TAG_STRIPES:
          return this.decodeStripes(half, payload);
        default:
          return false;
      }
    } catch {
      return false;
    }
  }

  // Stripe i holds rows [floor(rows * i / count), floor(rows * (i + 1) / count)).
  // The table is checked whole first; a stripe that does not decode keeps
  // its rows, the others are decoded.
  decodeStripes(half, payload) {
    const { pixels, reference, width, rows, touchedRows } = half;
    if (payload.length < 2) return false;
    const count = payload[1];
    if (count < MIN_STRIPES || count > MAX_STRIPES || count > rows) return false;
    let at = 2 + 4 * count;
    if (payload.length < at) return false;
    const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
    const stripes = [];
    for (let i = 0; i < count; ++i) {
      const length = view.getUint32(2 + 4 * i, true);
      if (length > payload.length - at) return false;
      stripes.push(payload.subarray(at, at + length));
      at += length;
    }
    if (at !== payload.length) return false;
    let decoded = true;
    for (let i = 0; i < count; ++i) {
      const first = Math.floor((rows * i) / count);
      const last = Math.floor((rows * (i + 1)) / count);
      const stripe = {
        pixels: pixels.subarray(first * width, last * width),
        reference: reference.subarray(first * width, last * width),
        width,
        rows: last - first,
        touchedRows: touchedRows.subarray(first, last),
      };
      const bytes = stripes[i];
      decoded = (bytes.length === 0 || bytes[0] !== TAG_STRIPES) && this.decode(stripe, bytes) && decoded;
    }
    return decoded;
  }

  decodePacked(half, frame, keyframe) {
    const { pixels, reference, width, rows, touchedRows } = half;
    const count = width * rows;
    const declared = declaredContentSize(frame);
    if (declared <= 0 || declared > contentBound(count) || !this.decompress) return false;
    const content = this.decompress(frame, new Uint8Array(declared));
    if (content.length !== declared) return false;
    const parsed = parseContent(content, width, rows);
    if (!parsed) return false;

    if (keyframe) {
      reference.fill(0xffffffff);
      touchedRows.fill(1);
    }
    if (parsed.moves.length === 0) {
      applyRuns(parsed, content, reference, width, rows, touchedRows);
      pixels.set(reference);
      return true;
    }
    // The prediction: the reference, with the moves copied over it in order.
    const moved = new Uint8Array(rows);
    for (const move of parsed.moves) moved.fill(1, move.y, move.y + move.height);
    for (let y = 0; y < rows; ++y) {
      pixels.set(reference.subarray(y * width, (y + 1) * width), y * width);
      touchedRows[y] |= moved[y];
    }
    for (const move of parsed.moves) {
      for (let y = move.y; y < move.y + move.height; ++y) {
        const from = (y + move.dy) * width + move.x + move.dx;
        pixels.set(reference.subarray(from, from + move.width), y * width + move.x);
      }
    }
    applyRuns(parsed, content, pixels, width, rows, touchedRows);
    reference.set(pixels);
    return true;
  }
}

function decodeStored(bytes, pixels, reference, touchedRows) {
  if (bytes.length !== pixels.length * 3) return false;
  for (let i = 0; i < pixels.length; ++i) {
    const colour = (ALPHA | (bytes[3 * i + 2] << 16) | (bytes[3 * i + 1] << 8) | bytes[3 * i]) >>> 0;
    pixels[i] = colour;
    reference[i] = colour;
  }
  touchedRows.fill(1);
  return true;
}
