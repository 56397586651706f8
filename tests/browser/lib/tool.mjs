// Runs the deskcodec tool: one-off commands, and `share` servers that tests
// start, read the URL of, and stop.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const toolPath = process.env.DESKCODEC_TOOL;
export const sourceDir = process.env.DESKCODEC_SOURCE_DIR;

export function corpusScene(name) {
  const root = process.env.DESKCODEC_CORPUS || path.join(sourceDir, '..', 'shared', 'corpus');
  const folder = path.join(root, name);
  return fs.existsSync(path.join(folder, 'meta.json')) ? folder : null;
}

export function scratchFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'deskcodec-browser-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

export function runTool(args) {
  const run = spawnSync(toolPath, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (run.status !== 0) throw new Error(`deskcodec ${args.join(' ')} failed (${run.status}): ${run.stderr}`);
  return run.stdout;
}

// Starts `deskcodec share` and resolves once it has printed its URL. With
// `feed` ({width, height, frames}) the input is raw frames on its standard
// input, one written every 100 ms until the share exits: a live input that
// never ends by itself. They are `frames` (a Buffer of whole frames) over
// and over, or else a shifting gradient. With `stdin: 'pipe'` the caller
// writes frames for the input '-' to child.stdin itself.
export function startShare(args, { env = process.env, port = 0, feed = null, stdin = 'ignore' } = {}) {
  const input = feed ? ['-', '--size', `${feed.width}x${feed.height}`] : [];
  const child = spawn(toolPath, ['share', '--listen', `127.0.0.1:${port}`, ...input, ...args], {
    env,
    stdio: [feed ? 'pipe' : stdin, 'pipe', 'pipe'],
  });
  if (feed) {
    let number = 0;
    const frame = Buffer.alloc(feed.width * feed.height * 4);
    const timer = setInterval(() => {
      ++number;
      if (feed.frames) {
        // The given frames over and over.
        const count = feed.frames.length / frame.length;
        feed.frames.copy(frame, 0, ((number - 1) % count) * frame.length, ((number - 1) % count + 1) * frame.length);
      } else {
        for (let i = 0; i < frame.length; i += 4) frame.writeUInt32LE((0x203040 + number * 0x010203 + (i >> 2)) & 0xffffff, i);
      }
      child.stdin.write(frame);
    }, 100);
    child.stdin.on('error', () => {});
    child.on('exit', () => clearInterval(timer));
  }
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // A plain share prints its URL; one with --control prints "view: URL"
  // and "control: URL".
  let stdout = '';
  const links = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const lines = stdout.split('\n').map((text) => text.trim());
      const plain = lines.find((text) => /^https?:\/\//.test(text));
      const view = lines.find((text) => text.startsWith('view: '));
      const control = lines.find((text) => text.startsWith('control: '));
      if (plain) resolve({ view: plain, control: null });
      else if (view && control) resolve({ view: view.slice(6), control: control.slice(9) });
    });
    exited.then(({ code }) => reject(new Error(`share exited (${code}) before printing a URL: ${stderr}`)));
  });
  const url = links.then((found) => found.view);
  url.catch(() => {});  // awaited by the tests that use it
  return {
    child,
    url,
    links,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// Frames of a raw file, each a Buffer of width * height * 4 bytes.
export function readRawFrames(file, width, height) {
  const bytes = fs.readFileSync(file);
  const frameBytes = width * height * 4;
  const frames = [];
  for (let at = 0; at + frameBytes <= bytes.length; at += frameBytes) frames.push(bytes.subarray(at, at + frameBytes));
  return frames;
}

// The first `count` frames of a scene folder, decompressed with zstd.
export function readSceneFrames(folder, count) {
  const meta = JSON.parse(fs.readFileSync(path.join(folder, 'meta.json'), 'utf8'));
  const frameBytes = meta.width * meta.height * 4;
  const run = spawnSync('zstd', ['-d', '--long=27', '-c', path.join(folder, meta.file)], {
    maxBuffer: frameBytes * (meta.frames + 1),
  });
  if (run.status !== 0) throw new Error(`zstd failed on ${folder}: ${run.stderr}`);
  const frames = [];
  for (let i = 0; i < Math.min(count, meta.frames); ++i) frames.push(run.stdout.subarray(i * frameBytes, (i + 1) * frameBytes));
  return { meta, frames };
}

// Frames that exercise the delta stream's corners: blocks that move and
// change colour, blue bytes of 0, black and white pixels and a fourth byte
// that varies. Deterministic.
export function syntheticFrames(width, height, count) {
  let seed = 0x9e3779b9;
  const random = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4294967296;
  };
  const frames = [];
  const words = new Uint32Array(width * height);
  for (let i = 0; i < words.length; ++i) words[i] = (random() * 4294967296) >>> 0;
  for (let f = 0; f < count; ++f) {
    const changes = f % 4 === 3 ? 0 : 1 + Math.floor(random() * words.length * 0.3);
    for (let c = 0; c < changes; ++c) {
      const at = Math.floor(random() * words.length);
      const pick = random();
      words[at] = pick < 0.2 ? 0 : pick < 0.3 ? 0x00ffffff : pick < 0.45 ? words[at] & 0xffffff00 : (random() * 4294967296) >>> 0;
    }
    frames.push(Buffer.from(new Uint8Array(words.buffer.slice(0))));
  }
  return frames;
}

// A frame of top-down rows from a decoder's bottom-up frame.
export function topDown(frame, width, height) {
  const stride = width * 4;
  const out = Buffer.alloc(frame.length);
  for (let y = 0; y < height; ++y) {
    Buffer.from(frame.buffer, frame.byteOffset + (height - 1 - y) * stride, stride).copy(out, y * stride);
  }
  return out;
}

// A mixed-mode scene: flat UI (a title bar, a light background) beside a
// noisy gradient that moves by a few pixels each frame, as a video would.
// BGRA frames, top row first, in one Buffer. Deterministic.
export function movingVideoScene(width, height, count, video = { x: 64, y: 24, width: 112, height: 88 }) {
  let seed = 12345;
  const noise = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 16) % 24;
  };
  const frames = Buffer.alloc(width * height * 4 * count, 0xf0);
  for (let f = 0; f < count; ++f) {
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const at = ((f * height + y) * width + x) * 4;
        frames[at + 3] = 0xff;
        if (y < 12) frames.set([0x80, 0x50, 0x30], at);
        if (x < video.x || x >= video.x + video.width || y < video.y || y >= video.y + video.height) continue;
        const u = x + 3 * f;
        const v = y + 2 * f;
        const n = noise();
        frames.set([(u + v + n) & 0xff, (v * 2 + n) & 0xff, (u * 2 + n) & 0xff], at);
      }
    }
  }
  return frames;
}
