#!/usr/bin/env node
// Shares a recorded scene to N viewer pages in headless Chromium at once and
// prints what each viewer got: frame rate, kbit/s, capture-to-display latency
// (median and 99th percentile), the page's decode-and-draw time per packet
// (median and 95th percentile, and which decoder ran), and the server's
// encode CPU per viewer.
//
//   bench/share_viewers.mjs SCENE_FOLDER [VIEWERS (default 8)] [--delay-ms MS] [--live] [-- share options]
//
// --delay-ms puts a TCP proxy between the viewers and the server that adds
// MS of round trip (half each way) to every byte. --live feeds the scene's
// frames to the share as live input (standard input) once every viewer is
// connected, at the scene's rate or the share's --fps, so that every viewer
// sees all of it, however short.
//
// Needs build/cli/deskcodec (or $DESKCODEC_TOOL) and puppeteer-core in
// build/tests/browser/node_modules (the browser tests install it there; or
// $DESKCODEC_NODE_MODULES). DESKCODEC_VIEWER_QUERY=?decoder=js measures the
// page's JavaScript decoders instead of its WebAssembly one.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.DESKCODEC_TOOL ||= path.join(root, 'build', 'cli', 'deskcodec');
process.env.DESKCODEC_SOURCE_DIR ||= root;
process.env.DESKCODEC_NODE_MODULES ||= path.join(root, 'build', 'tests', 'browser', 'node_modules');
const { launchBrowser, openViewer, waitForState } = await import('../tests/browser/lib/browser.mjs');
const { readSceneFrames, startShare } = await import('../tests/browser/lib/tool.mjs');

const args = process.argv.slice(2);
const split = args.indexOf('--');
const shareArgs = split >= 0 ? args.slice(split + 1) : [];
const ownArgs = split >= 0 ? args.slice(0, split) : args;
let delayMs = 0;
const delayAt = ownArgs.indexOf('--delay-ms');
if (delayAt >= 0) {
  delayMs = Number(ownArgs[delayAt + 1]);
  ownArgs.splice(delayAt, 2);
}
const liveAt = ownArgs.indexOf('--live');
const live = liveAt >= 0;
if (live) ownArgs.splice(liveAt, 1);
const [scene, viewersText = '8'] = ownArgs;
if (!scene || !fs.existsSync(path.join(scene, 'meta.json')) || !(delayMs >= 0)) {
  console.error('usage: bench/share_viewers.mjs SCENE_FOLDER [VIEWERS] [--delay-ms MS] [--live] [-- share options]');
  process.exit(2);
}

// Forwards every connection to `port`, each chunk `oneWayMs` late each way.
function startDelayProxy(port, oneWayMs) {
  const server = net.createServer((viewer) => {
    viewer.setNoDelay(true);
    const upstream = net.connect(port, '127.0.0.1');
    upstream.setNoDelay(true);
    const forward = (from, to) => {
      from.on('data', (chunk) => setTimeout(() => to.destroyed || to.write(chunk), oneWayMs));
      from.on('end', () => setTimeout(() => to.end(), oneWayMs));
      from.on('error', () => to.destroy());
    };
    forward(viewer, upstream);
    forward(upstream, viewer);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
const viewers = Number(viewersText);
// DESKCODEC_VIEWER_QUERY=?decoder=js measures the page's JavaScript decoders.
const pageQuery = process.env.DESKCODEC_VIEWER_QUERY || '';
const meta = JSON.parse(fs.readFileSync(path.join(scene, 'meta.json'), 'utf8'));
// The rate the share plays at: the scene's, or the one its options ask for.
const fpsAt = shareArgs.indexOf('--fps');
const fps = fpsAt >= 0 ? Number(shareArgs[fpsAt + 1]) : meta.fps;

const percentile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
};
const cpuSeconds = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, in clock ticks of 1/100 s
};

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
const browser = await launchBrowser(t, ['--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                                        '--disable-backgrounding-occluded-windows']);
const liveFrames = live ? readSceneFrames(scene, meta.frames).frames : null;
const server = live
  ? startShare(['-', '--size', `${meta.width}x${meta.height}`, ...(fpsAt >= 0 ? [] : ['--fps', String(fps)]), ...shareArgs],
               { stdin: 'pipe' })
  : startShare([scene, ...shareArgs]);
let url = await server.url;
let proxy = null;
if (delayMs > 0) {
  const shareUrl = new URL(url);
  proxy = await startDelayProxy(Number(shareUrl.port), delayMs / 2);
  shareUrl.port = String(proxy.address().port);
  url = shareUrl.href;
}
const pages = [];
for (let i = 0; i < viewers; ++i) {
  // A context of its own each: a renderer process of its own, as a viewer on
  // its own machine would have.
  const context = await browser.createBrowserContext();
  pages.push((await openViewer(context, url + pageQuery, { width: meta.width, height: meta.height })).page);
}
if (live) await Promise.all(pages.map((page) => waitForState(page, 'live')));
const cpuStart = cpuSeconds(server.child.pid);
const wallStart = performance.now();
if (live) {
  for (let i = 0; i < liveFrames.length; ++i) {
    const due = wallStart + (i * 1000) / fps;
    if (due > performance.now()) await new Promise((resolve) => setTimeout(resolve, due - performance.now()));
    await new Promise((resolve) => server.child.stdin.write(liveFrames[i], resolve));
  }
  server.child.stdin.end();
}
await Promise.all(pages.map((page) => waitForState(page, 'ended', (meta.frames / fps) * 1000 + 60000)));
const cpu = cpuSeconds(server.child.pid) - cpuStart;
const wall = (performance.now() - wallStart) / 1000;

const rows = [];
for (const page of pages) {
  rows.push(await page.evaluate(() => {
    const times = window.deskcodecViewer.shownAtMs;
    // Over the live part: from the first picture to the last new frame.
    const span = (times[times.length - 2] - times[0]) / 1000;
    const view = window.deskcodecViewer;
    return { frames: times.length, fps: times.length > 2 ? (times.length - 2) / span : 0, latencies: view.latenciesMs, drawMs: view.drawMs, partsMs: view.partsMs, engine: view.engine };
  }));
}
for (const page of pages) await page.close();
await new Promise((resolve) => setTimeout(resolve, 500));
await server.stop();
// The server reports each viewer when it leaves: frames, kbit/s, encode ms.
const reports = [...server.stderr().matchAll(/viewer (\d+) left after ([\d.]+) s: (\d+) frames .*?, (\d+) kbit\/s, encode ([\d.]+) ms a frame/g)];
const bytesPerViewer = reports.map((match) => (Number(match[4]) * 1000 * Number(match[2])) / 8);

console.log(`share of ${path.basename(scene)}: ${meta.width}x${meta.height}, ${meta.frames} frames at ${fps} fps, ` +
            `${viewers} viewers, share ${shareArgs.join(' ') || '(defaults)'}` +
            (delayMs > 0 ? `, ${delayMs} ms round trip added` : ''));
// Each viewer's first pictures code every pixel; the steady figures leave
// out its first five.
const steady = (latencies) => latencies.slice(5);
console.log('viewer   fps   kbit/s  latency median ms  p99 ms  p99 after the first 5 ms  decode+draw median ms  p95 ms');
rows.forEach((row, i) => {
  const kbit = bytesPerViewer[i] !== undefined ? (bytesPerViewer[i] * 8) / 1000 / (meta.frames / fps) : NaN;
  console.log(`${String(i + 1).padStart(6)} ${row.fps.toFixed(1).padStart(5)} ${kbit.toFixed(0).padStart(8)}` +
              ` ${percentile(row.latencies, 0.5).toFixed(1).padStart(18)} ${percentile(row.latencies, 0.99).toFixed(1).padStart(7)}` +
              ` ${percentile(steady(row.latencies), 0.99).toFixed(1).padStart(26)}` +
              ` ${percentile(row.drawMs, 0.5).toFixed(1).padStart(22)} ${percentile(row.drawMs, 0.95).toFixed(1).padStart(7)} (${row.engine})`);
});
const all = rows.flatMap((row) => row.latencies);
const allSteady = rows.flatMap((row) => steady(row.latencies));
const encodeMs = reports.map((match) => Number(match[5]));
const drawMs = rows.flatMap((row) => row.drawMs);
const parts = rows.flatMap((row) => row.partsMs);
const part = (i, q) => percentile(parts.map((p) => p[i]), q).toFixed(1);
const steadyDrawMs = rows.flatMap((row) => steady(row.drawMs));
console.log(`all viewers: decode and draw median ${percentile(drawMs, 0.5).toFixed(1)} ms, p95 ${percentile(drawMs, 0.95).toFixed(1)} ms ` +
            `(p95 ${percentile(steadyDrawMs, 0.95).toFixed(1)} ms after each one's first 5) ` +
            `(decode ${part(0, 0.5)} / ${part(0, 0.95)}, canvas pixels ${part(1, 0.5)} / ${part(1, 0.95)}, ` +
            `draw ${part(2, 0.5)} / ${part(2, 0.95)} ms, median / p95)`);
console.log(`all viewers: latency median ${percentile(all, 0.5).toFixed(1)} ms, p99 ${percentile(all, 0.99).toFixed(1)} ms ` +
            `(${percentile(allSteady, 0.99).toFixed(1)} ms after each one's first 5); ` +
            `encode ${(encodeMs.reduce((a, b) => a + b, 0) / encodeMs.length).toFixed(2)} ms a frame; ` +
            `server CPU ${((cpu / wall) * 100).toFixed(0)} % of a core in all, ${((cpu / wall / viewers) * 100).toFixed(1)} % per viewer`);
if (proxy) proxy.close();
for (const cleanup of cleanups.reverse()) await cleanup();
