// The viewer's decoders under node, against the C++ decoder: the wire-format
// vectors, and whole sessions made by `deskcodec encode` decoded both by the
// page's decoders (the C++ decoder compiled to WebAssembly, and the
// JavaScript decoders of browsers without it) and by `deskcodec decode`,
// every frame compared word for word (the fourth byte included). JPEG halves
// need a browser: the vectors that hold them are checked in viewer.test.mjs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import test from 'node:test';

import { DeltaPayload } from '../../web/decoders/delta.js';
import { ExactPayload } from '../../web/decoders/exact.js';
import { fastlz2Decompress, FASTLZ_BAD_DISTANCE, FASTLZ_OVERFLOW, FASTLZ_TRUNCATED } from '../../web/decoders/fastlz2.js';
import { JpegPayload } from '../../web/decoders/jpeg.js';
import { FrameDecoder, PAYLOAD_DELTA, PAYLOAD_EXACT, PAYLOAD_JPEG } from '../../web/frame_decoder.js';
import { WasmFrameDecoder } from '../../web/wasm_frame_decoder.js';
import { readSessionPackets } from './lib/avi.mjs';
import { corpusScene, readRawFrames, runTool, scratchFolder, sourceDir, syntheticFrames, topDown } from './lib/tool.mjs';
import { checkVector, holdsRegions, readVectors } from './lib/vectors.mjs';

// The zstd decoder the page is served with (fzstd, from npm), or null.
function loadZstd() {
  try {
    return createRequire(path.join(process.env.DESKCODEC_NODE_MODULES || '.', 'index.js'))('fzstd').decompress;
  } catch {
    return null;
  }
}
const decompress = loadZstd();

const noImageDecoder = async () => {
  throw new Error('no image decoder under node');
};

// The WebAssembly decoder the build made (DESKCODEC_VIEWER_WASM: its folder),
// or null when the build had no emscripten.
async function loadWasm() {
  const folder = process.env.DESKCODEC_VIEWER_WASM;
  if (!folder || !fs.existsSync(path.join(folder, 'viewer_decoder.wasm'))) return null;
  const { default: createModule } = await import(path.join(folder, 'viewer_decoder.js'));
  return { createModule, wasmBinary: fs.readFileSync(path.join(folder, 'viewer_decoder.wasm')) };
}
const wasm = await loadWasm();

// The two decoders of the page; each makes a decoder for a stream.
const engines = [
  {
    name: 'WebAssembly',
    missing: wasm ? '' : 'this build has no WebAssembly decoder (no emscripten)',
    make: (stream) => WasmFrameDecoder.create(wasm.createModule, wasm.wasmBinary, stream, { decodeImage: noImageDecoder }),
  },
  {
    name: 'JavaScript',
    missing: '',
    needsZstd: true,
    make: async (stream) => new FrameDecoder(stream, nodeKinds()),
  },
];

// Under node a JPEG half cannot be decoded: it is refused and left alone.
function nodeKinds() {
  return new Map([
    [PAYLOAD_DELTA, new DeltaPayload()],
    [PAYLOAD_JPEG, new JpegPayload(noImageDecoder)],
    [PAYLOAD_EXACT, new ExactPayload(decompress)],
  ]);
}

test('FastLZ level-2 blocks: worked examples decode, malformed blocks are refused', () => {
  const cases = [
    { name: '1000 zeros', block: [0x01, 0, 0, 0xe0, 0xff, 0xff, 0xff, 0xdd, 0x00, 0x02, 0, 0, 0], expect: new Uint8Array(1000) },
    { name: 'repeating pattern', block: [0x01, 0x41, 0x42, 0x20, 0x01], expect: Uint8Array.from([0x41, 0x42, 0x41, 0x42, 0x41]) },
    { name: 'first byte with the level-2 mark', block: [0x21, 0x41, 0x42, 0x20, 0x01], expect: Uint8Array.from([0x41, 0x42, 0x41, 0x42, 0x41]) },
    { name: 'literal run past the end', block: [0x03, 1, 2], expect: FASTLZ_TRUNCATED },
    { name: 'long match without its length', block: [0x00, 7, 0xe0], expect: FASTLZ_TRUNCATED },
    { name: 'match before the start', block: [0x00, 7, 0x20, 0x01], expect: FASTLZ_BAD_DISTANCE },
    { name: 'output past the capacity', block: [0x00, 7, 0xe0, 0xff, 0x00], capacity: 100, expect: FASTLZ_OVERFLOW },
  ];
  // A far match (more than 8191 bytes back, two extra distance bytes):
  // 32 literals, 9000 copies of the last one, the 32 literals again, 0x77.
  const literals = Array.from({ length: 32 }, (_, i) => (i * 37 + 11) & 0xff);
  const farBlock = [0x1f, ...literals, 0xe0, ...new Array(35).fill(0xff), 66, 0x00, 0xff, 23, 0xff, 3, 0x48, 0x00, 0x77];
  const farOutput = [...literals, ...new Array(9000).fill(literals[31]), ...literals, 0x77];
  cases.push({ name: 'far match', block: farBlock, expect: Uint8Array.from(farOutput), capacity: 10000 });
  for (const { name, block, expect, capacity } of cases) {
    const output = new Uint8Array(capacity ?? 2000);
    const produced = fastlz2Decompress(Uint8Array.from(block), 0, block.length, output, output.length);
    if (typeof expect === 'number') {
      assert.equal(produced, expect, name);
    } else {
      assert.equal(produced, expect.length, name);
      assert.deepEqual(output.subarray(0, produced), expect, name);
    }
  }
});

for (const engine of engines) {
  test(`the wire-format vectors decode as recorded: ${engine.name} decoder`, async (t) => {
    if (engine.missing) {
      t.skip(engine.missing);
      return;
    }
    const vectors = readVectors(path.join(sourceDir, 'tests', 'vectors'));
    assert.ok(vectors.length > 0, 'no vectors found');
    let checked = 0;
    for (const vector of vectors) {
      if (vector.frames.some((frame) => frame.tolerance !== null)) {
        t.diagnostic(`${vector.name}: holds JPEG pictures, checked in the browser`);
        continue;
      }
      if (holdsRegions(vector)) {
        t.diagnostic(`${vector.name}: holds region streams (mixed mode), which only the page's WebAssembly decoder reads (with WebCodecs)`);
        continue;
      }
      const failures = await checkVector(vector, await engine.make(vector));
      assert.deepEqual(failures, [], vector.name);
      ++checked;
    }
    assert.ok(checked >= 5, `only ${checked} vectors without JPEG pictures`);
  });
}

// Sessions made by the tool: the same packets through both decoders.
const sessionCases = [
  { name: 'terminal, level 4', input: 'terminal-lsR', args: ['--frames', '25'] },
  { name: 'terminal, level 5', input: 'terminal-lsR', args: ['--frames', '25', '--quality', '5'] },
  { name: 'terminal, level 1 grey', input: 'terminal-lsR', args: ['--frames', '15', '--quality', '1', '--gray'] },
  { name: 'terminal, whole frame', input: 'terminal-lsR', args: ['--frames', '15', '--whole-frame'] },
  { name: 'synthetic 33x15 (odd height, odd half), level 4', synthetic: [33, 15, 24], args: [] },
  { name: 'synthetic 33x15, level 5, whole frame', synthetic: [33, 15, 24], args: ['--quality', '5', '--whole-frame'] },
  { name: 'synthetic 34x14, level 3', synthetic: [34, 14, 24], args: ['--quality', '3'] },
  { name: 'corpus browser-scroll, level 4', corpus: 'browser-scroll', args: ['--frames', '20'] },
  { name: 'terminal, lossless', input: 'terminal-lsR', args: ['--frames', '25', '--lossless'] },
  { name: 'terminal, lossless whole frame', input: 'terminal-lsR', args: ['--frames', '12', '--lossless', '--whole-frame'] },
  { name: 'synthetic 33x15, lossless', synthetic: [33, 15, 24], args: ['--lossless'] },
  { name: 'corpus window-drag (moves), lossless', corpus: 'window-drag', args: ['--frames', '30', '--lossless'] },
  { name: 'corpus browser-scroll (moves), lossless', corpus: 'browser-scroll', args: ['--frames', '30', '--lossless'] },
  { name: 'corpus terminal-man-1280x1023 (odd height), level 5', corpus: 'terminal-man-1280x1023', args: ['--frames', '20', '--quality', '5'] },
];

for (const item of sessionCases) {
  test(`session decoded alike by the viewer and by deskcodec decode: ${item.name}`, async (t) => {
    const usable = engines.filter((engine) => !engine.missing && !(engine.needsZstd && item.args.includes('--lossless') && !decompress));
    for (const engine of engines.filter((candidate) => !usable.includes(candidate))) {
      t.diagnostic(`${engine.name} decoder left out: ${engine.missing || 'fzstd, its zstd decoder, is not installed (npm ci found no registry?)'}`);
    }
    if (usable.length === 0) {
      t.skip('no decoder of the page to check here');
      return;
    }
    const folder = scratchFolder(t);
    let input;
    let inputArgs = [];
    let width;
    let height;
    if (item.synthetic) {
      [width, height] = item.synthetic;
      input = path.join(folder, 'input.bgra');
      fs.writeFileSync(input, Buffer.concat(syntheticFrames(width, height, item.synthetic[2])));
      inputArgs = ['--size', `${width}x${height}`];
    } else {
      input = item.corpus ? corpusScene(item.corpus) : path.join(sourceDir, 'data', item.input);
      if (!input) {
        t.skip(`the shared corpus (scene ${item.corpus}) is not here`);
        return;
      }
      ({ width, height } = JSON.parse(fs.readFileSync(path.join(input, 'meta.json'), 'utf8')));
    }
    const session = path.join(folder, 'session.avi');
    const decoded = path.join(folder, 'decoded.bgra');
    runTool(['encode', input, ...inputArgs, ...item.args, '-o', session, '--quiet']);
    runTool(['decode', session, '-o', decoded, '--quiet']);
    const expected = readRawFrames(decoded, width, height);
    const packets = readSessionPackets(session);
    assert.equal(packets.length, expected.length);
    assert.ok(packets.length > 0);

    for (const engine of usable) {
      const decoder = await engine.make({ width, height, wholeFrame: item.args.includes('--whole-frame') });
      for (const [index, packet] of packets.entries()) {
        assert.equal(await decoder.decode(packet), true, `${engine.name}: frame ${index + 1} refused`);
        const shown = topDown(decoder.frame, width, height);
        if (!shown.equals(expected[index])) {
          const words = new Uint32Array(shown.buffer, shown.byteOffset, width * height);
          const reference = new Uint32Array(expected[index].buffer, expected[index].byteOffset, width * height);
          const at = words.findIndex((word, i) => word !== reference[i]);
          assert.fail(`${engine.name}: frame ${index + 1}, pixel ${at % width},${Math.floor(at / width)}: ` +
                      `${words[at].toString(16)} instead of ${reference[at].toString(16)}`);
        }
      }
    }
  });
}
