// The VP9 region streams of a mixed stream, decoded by the browser's
// WebCodecs VideoDecoder (one per region slot, made again where a stream
// starts). It gives each frame's Y, U, V planes as they were decoded (I444):
// the C++ decoder turns them into pixels with the codec's own conversion.
export const REGION_CODEC = 'vp09.01.10.08.03';
const REGION_TAG = 0x5b;
const PAYLOAD_EXACT = 2;
const HEADER_BYTES = 16;
const ENTRY_BYTES = 14;
const OUTPUT_WAIT_MS = 1000;

export const REGION_REFUSAL = 'this share uses video regions, which this browser cannot decode';

// Why this browser cannot decode region streams, or '' when it can.
export async function regionSupport(width = 640, height = 360) {
  if (typeof isSecureContext !== 'undefined' && !isSecureContext) return `${REGION_REFUSAL}: the page is not a secure context (use HTTPS, 127.0.0.1 or localhost)`;
  if (typeof VideoDecoder === 'undefined') return `${REGION_REFUSAL}: it has no WebCodecs VideoDecoder`;
  try {
    const { supported } = await VideoDecoder.isConfigSupported({ codec: REGION_CODEC, codedWidth: width, codedHeight: height });
    if (!supported) return `${REGION_REFUSAL}: it has no VP9 4:4:4 decoder (${REGION_CODEC})`;
  } catch (error) {
    return `${REGION_REFUSAL}: ${error.message}`;
  }
  return '';
}

// The regions of a packet's region block: {slot, starts, width, height,
// offset, length} (offset and length of the VP9 frame in the packet, length
// 0 when unchanged); null when the packet has no block. Throws for a block
// cut short.
export function regionEntries(packet, wholeFrame) {
  let at;
  if (wholeFrame) {
    if (packet.length === 0 || packet[0] !== REGION_TAG) return null;
    at = 0;
  } else {
    if (packet.length < HEADER_BYTES) return null;
    const view = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
    if (view.getUint32(4, true) !== PAYLOAD_EXACT || view.getUint32(0, true) === 0 || packet[HEADER_BYTES] !== REGION_TAG) return null;
    at = HEADER_BYTES;
  }
  const view = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
  const need = (bytes) => {
    if (at + bytes > packet.length) throw new Error('the region block is cut short');
  };
  need(2);
  const count = packet[at + 1];
  at += 2;
  const entries = [];
  for (let i = 0; i < count; ++i) {
    need(ENTRY_BYTES);
    const slot = packet[at];
    const flags = packet[at + 1];
    const width = view.getUint16(at + 6, true);
    const height = view.getUint16(at + 8, true);
    const length = view.getUint32(at + 10, true);
    at += ENTRY_BYTES;
    if (flags & 2) at += Math.ceil((Math.ceil(width / 16) * Math.ceil(height / 16)) / 8);
    need(length);
    entries.push({ slot, starts: (flags & 1) !== 0, width, height, offset: at, length });
    at += length;
  }
  return entries;
}

class RegionStream {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.waiting = [];
    this.broken = false;
    this.decoder = new VideoDecoder({
      output: (frame) => {
        const next = this.waiting.shift();
        if (next) next.resolve(frame); else frame.close();
      },
      error: (error) => {
        this.broken = true;
        for (const next of this.waiting.splice(0)) next.reject(error);
      },
    });
    this.decoder.configure({ codec: REGION_CODEC, codedWidth: width, codedHeight: height, optimizeForLatency: true });
    this.timestamp = 0;
  }

  // The planes of the next frame: Y, U, V of width x height bytes each.
  async decode(bytes, key) {
    if (this.broken) throw new Error('the region stream failed');
    const output = new Promise((resolve, reject) => this.waiting.push({ resolve, reject }));
    this.decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: this.timestamp++, data: bytes }));
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, OUTPUT_WAIT_MS, null); });
    let frame = await Promise.race([output, late]);
    clearTimeout(timer);
    if (!frame) {
      // A decoder that holds its output back gives it on a flush, after which
      // it wants a keyframe: this stream ends at its next start.
      await this.decoder.flush();
      frame = await output;
      this.broken = true;
    }
    try {
      return await this.planes(frame);
    } finally {
      frame.close();
    }
  }

  async planes(frame) {
    const { width, height } = this;
    if (frame.displayWidth !== width || frame.displayHeight !== height) throw new Error('a region frame of another size');
    // Planes converted from another format (or pixels the browser made with
    // its own colour conversion) would not be the codec's.
    const options = frame.format === 'I444' ? {} : { format: 'I444' };
    let copy;
    let layout;
    try {
      copy = new Uint8Array(frame.allocationSize(options));
      layout = await frame.copyTo(copy, options);
    } catch {
      layout = [];
    }
    if (layout.length !== 3) throw new Error(`${REGION_REFUSAL}: its VP9 4:4:4 decoder gives ${frame.format} pixels, not I444 planes`);
    const planes = new Uint8Array(width * height * 3);
    for (let plane = 0; plane < 3; ++plane) {
      const { offset, stride } = layout[plane];
      for (let row = 0; row < height; ++row) {
        const from = offset + row * stride;
        planes.set(copy.subarray(from, from + width), (plane * height + row) * width);
      }
    }
    return planes;
  }

  close() {
    if (this.decoder.state !== 'closed') this.decoder.close();
  }
}

export class RegionVideo {
  constructor() {
    this.slots = new Map();
    this.refusal = null;  // a promise of regionSupport()
  }

  // The VP9 frames of the packet decoded: [{offset, length, width, height,
  // planes}] in block order. Throws when this browser cannot decode them.
  async decode(packet, wholeFrame) {
    const entries = regionEntries(packet, wholeFrame) ?? [];
    const listed = new Set(entries.map(({ slot }) => slot));
    for (const [slot, stream] of this.slots) {
      if (!listed.has(slot)) {
        stream.close();
        this.slots.delete(slot);
      }
    }
    if (entries.length === 0) return [];
    this.refusal ??= regionSupport();
    const refusal = await this.refusal;
    if (refusal) throw new Error(refusal);
    const decoded = [];
    for (const entry of entries) {
      if (entry.length === 0) continue;
      let stream = this.slots.get(entry.slot);
      if (entry.starts) {
        stream?.close();
        stream = new RegionStream(entry.width, entry.height);
        this.slots.set(entry.slot, stream);
      }
      if (!stream) continue;  // the C++ decoder refuses the packet
      try {
        const planes = await stream.decode(packet.slice(entry.offset, entry.offset + entry.length), entry.starts);
        decoded.push({ ...entry, planes });
      } catch (error) {
        if (error.message.startsWith(REGION_REFUSAL)) {
          this.refusal = Promise.resolve(error.message);
          throw error;
        }
        // not staged: the C++ decoder refuses the packet
      }
    }
    return decoded;
  }

  close() {
    for (const stream of this.slots.values()) stream.close();
    this.slots.clear();
  }
}
