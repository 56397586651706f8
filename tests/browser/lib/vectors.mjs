// Reads the wire-format test vectors of tests/vectors/*.vec (described in
// FORMAT.md): a geometry, a mode and a list of frames, each a packet and the
// frame the decoder holds after it, in memory order (bottom row first).
import fs from 'node:fs';
import path from 'node:path';

function expand(tokens) {
  const out = [];
  for (const token of tokens) {
    const [value, count] = token.split('*');
    for (let i = 0; i < (count ? Number(count) : 1); ++i) out.push(parseInt(value, 16));
  }
  return out;
}

export function readVector(file) {
  const vector = { name: path.basename(file, '.vec'), frames: [] };
  let frame = null;
  let section = null;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('#') || line.trim() === '') continue;
    if (/^\s/.test(line)) {
      frame[section].push(...expand(line.trim().split(/\s+/)));
      continue;
    }
    const [keyword, ...words] = line.trim().split(/\s+/);
    if (keyword === 'geometry') {
      [vector.width, vector.height] = words[0].split('x').map(Number);
    } else if (keyword === 'mode') {
      vector.wholeFrame = words[0] === 'whole';
    } else if (keyword === 'frame') {
      const tolerance = words.indexOf('tolerance');
      frame = {
        refused: words.includes('refused'),
        tolerance: tolerance >= 0 ? Number(words[tolerance + 1]) : null,
        input: [],
        packet: [],
        output: [],
      };
      vector.frames.push(frame);
    } else if (keyword === 'input' || keyword === 'packet' || keyword === 'output') {
      section = keyword;
    }
  }
  return vector;
}

// True when a vector holds mixed packets: an exact payload opening with the
// region block tag 5B (FORMAT.md 8.4), first in a split packet's first half
// or in a whole-frame payload. Only the WebAssembly decoder reads region
// streams, with the browser's WebCodecs decoding their VP9 frames.
export function holdsRegions(vector) {
  return vector.frames.some(({ packet }) =>
    vector.wholeFrame ? packet[0] === 0x5b : packet.length > 16 && packet[4] === 2 && packet[16] === 0x5b);
}

export function readVectors(folder) {
  return fs
    .readdirSync(folder)
    .filter((name) => name.endsWith('.vec'))
    .sort()
    .map((name) => readVector(path.join(folder, name)));
}

// Decodes every frame of `vector` with `decoder` (a FrameDecoder or a
// WasmFrameDecoder: its `frame` holds the bytes in memory order) and returns
// one line for each frame that does not come out as recorded. Self-contained,
// so that a test can also run it inside a page.
export async function checkVector(vector, decoder) {
  const meanColourDifference = (a, b) => {
    let sum = 0;
    for (let i = 0; i < a.length; ++i) {
      for (let shift = 0; shift < 24; shift += 8) sum += Math.abs(((a[i] >>> shift) & 0xff) - ((b[i] >>> shift) & 0xff));
    }
    return sum / (a.length * 3);
  };
  const failures = [];
  for (const [index, frame] of vector.frames.entries()) {
    const output = Uint32Array.from(frame.output);
    let refused = false;
    try {
      refused = !(await decoder.decode(Uint8Array.from(frame.packet)));
    } catch {
      refused = true;
    }
    const shown = decoder.frame;
    const words = new Uint32Array(shown.buffer, shown.byteOffset, shown.byteLength / 4);
    const where = `${vector.name} frame ${index + 1}`;
    if (refused !== frame.refused) failures.push(`${where}: ${refused ? 'refused' : 'accepted'}, expected otherwise`);
    if (frame.tolerance !== null) {
      const difference = meanColourDifference(words, output);
      if (difference > frame.tolerance) failures.push(`${where}: mean difference ${difference} > ${frame.tolerance}`);
      continue;
    }
    const wrong = words.findIndex((word, i) => word !== output[i]);
    if (wrong >= 0) {
      failures.push(`${where}: word ${wrong} is ${words[wrong].toString(16)}, expected ${output[wrong].toString(16)}`);
    }
  }
  return failures;
}
