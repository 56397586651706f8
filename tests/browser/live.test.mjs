// Live: a real X display (Xvfb) with xterm on it, typed into through
// xdotool, shared with `deskcodec share x11grab:...`; the page in headless
// Chromium must show what xterm drew, as the display itself holds it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import test from 'node:test';

import { canvasPixels, comparePicture, launchBrowser, openViewer, waitForState } from './lib/browser.mjs';
import { startShare } from './lib/tool.mjs';
import { startDisplay, startWindow, WAIT_MS } from './lib/xdisplay.mjs';

const WIDTH = 1280;
const HEIGHT = 720;
// The display's pixels right now, as B, G, R, X.
function grabDisplay(env, display) {
  return execFileSync(
    'ffmpeg',
    ['-loglevel', 'error', '-f', 'x11grab', '-video_size', `${WIDTH}x${HEIGHT}`, '-i', `${display}.0`,
     '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'bgra', 'pipe:1'],
    { env, maxBuffer: WIDTH * HEIGHT * 8 },
  );
}

test('live: the page shows what xterm draws on a shared X display', async (t) => {
  const display = await startDisplay(t, WIDTH, HEIGHT);
  const env = { ...process.env, DISPLAY: display };
  await startWindow(t, env, 'xterm',
    ['-geometry', '100x30+0+0', '-fa', 'Monospace', '-fs', '13', '-bg', '#101418', '-fg', '#e0e0e0'], 'xterm');

  const server = startShare([`x11grab:${display}.0`, '--fps', '10'], { env });
  t.after(() => server.stop());
  const browser = await launchBrowser(t);
  const { page, problems } = await openViewer(browser, await server.url, { width: WIDTH, height: HEIGHT });
  await waitForState(page, 'live', WAIT_MS);
  await page.waitForFunction(() => window.deskcodecViewer.framesShown >= 3, { timeout: WAIT_MS, polling: 100 });
  const before = await canvasPixels(page);

  // Without a window manager the keyboard goes to the window under the pointer.
  execFileSync('xdotool', ['mousemove', '300', '200'], { env });
  execFileSync('xdotool', ['type', '--delay', '30', 'echo drawn on the display, seen in the browser'], { env });
  execFileSync('xdotool', ['key', 'Return'], { env });
  // The page must come to show the display as it now holds it: under load
  // xterm may still be drawing, and capture and page may lag the display by
  // a few frames, so the two are compared until they agree or time is up.
  const deadline = Date.now() + WAIT_MS;
  let after;
  let picture;
  do {
    const shown = await page.evaluate(() => window.deskcodecViewer.framesShown);
    const screen = grabDisplay(env, display);
    await page.waitForFunction((count) => window.deskcodecViewer.framesShown >= count + 5, { timeout: WAIT_MS, polling: 100 }, shown);
    after = await canvasPixels(page);
    picture = comparePicture(after, screen);
  } while (picture.exactShare <= 0.999 && Date.now() < deadline);
  assert.ok(picture.exactShare > 0.999, `only ${picture.exactShare} of the pixels as on the display`);
  let changed = 0;
  for (let i = 0; i < before.length; i += 4) {
    if (before[i] !== after[i] || before[i + 1] !== after[i + 1] || before[i + 2] !== after[i + 2]) ++changed;
  }
  // Two lines of text: the command and what echo printed.
  assert.ok(changed > 1000, `only ${changed} pixels changed after typing`);
  const latencies = await page.evaluate(() => window.deskcodecViewer.latenciesMs);
  assert.ok(latencies.length > 0 && latencies.every((ms) => ms >= 0 && ms < 5000), `latencies ${latencies.slice(-5)}`);
  assert.deepEqual(problems, []);
});
