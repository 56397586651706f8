// Control: a real X display (Xvfb, 1920x1080) with a window manager (twm)
// and xterm, shared natively with `deskcodec share x11:... --control`.
// Typing on the control link's page runs a command in xterm and the same on
// the view link's page does not; a drag on the page moves a window; the
// clipboard crosses both ways; the cursor message follows the pointer. The
// time from a key press on the page to its glyph on the canvas is measured
// and printed.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { firefoxPath, launchBrowser, launchFirefox, openViewer, waitForState } from './lib/browser.mjs';
import { scratchFolder, startShare } from './lib/tool.mjs';
import { findWindows, pointerLocation, sleep, startDisplay, startWindow, until, WAIT_MS, windowGeometry } from './lib/xdisplay.mjs';

const WIDTH = 1920;
const HEIGHT = 1080;
const TERMINAL = { x: 40, y: 60, columns: 100, rows: 30 };
const LATENCY_PRESSES = 25;

// Moves without grabbing the server: a grab would hold back the injected
// events that end the move. Xvfb has only its built-in core fonts.
const TWMRC = `NoGrabServer
OpaqueMove
RandomPlacement
NoTitleFocus
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
Button1 = : title : f.move
`;

function xterm(t, env, geometry, title, known = []) {
  return startWindow(t, env, 'xterm', ['-geometry', geometry, '-T', title, '-fa', 'Monospace', '-fs', '12',
    '-bg', '#101418', '-fg', '#e0e0e0', '-e', 'bash', '--norc', '--noprofile'], 'xterm', { known });
}

// Key presses whose key is the character itself, as from a keyboard whose
// layout has it: WebDriver BiDi sends any character as a key; Chromium's
// own protocol is told the key's name.
async function typeCharacters(page, text, kind) {
  if (kind === 'firefox') {
    for (const character of text) await page.keyboard.press(character);
    return;
  }
  const session = await page.createCDPSession();
  for (const character of text) {
    await session.send('Input.dispatchKeyEvent', { type: 'keyDown', key: character, text: character, unmodifiedText: character });
    await session.send('Input.dispatchKeyEvent', { type: 'keyUp', key: character });
  }
  await session.detach();
}

async function controlScenario(t, kind) {
  const folder = scratchFolder(t);
  const display = await startDisplay(t, WIDTH, HEIGHT);
  const env = {
    ...process.env, DISPLAY: display, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', HOME: folder, PS1: '$ ', HISTFILE: '/dev/null',
  };
  const twmrc = path.join(folder, 'twmrc');
  fs.writeFileSync(twmrc, TWMRC);
  // In the C locale twm wants no font sets, which Xvfb lacks.
  const twm = spawn('twm', ['-f', twmrc], { env: { ...env, LANG: 'C', LC_ALL: 'C' }, stdio: 'ignore' });
  t.after(() => twm.kill());
  await sleep(300);
  const terminal = await xterm(t, env, `${TERMINAL.columns}x${TERMINAL.rows}+${TERMINAL.x}+${TERMINAL.y}`, 'typed-into');
  const mover = await xterm(t, env, '40x8+1200+600', 'moved', [terminal]);

  const server = startShare([`x11:${display}`, '--control', '--fps', '30'], { env });
  t.after(() => server.stop());
  const links = await server.links;
  assert.ok(links.control && links.view !== links.control, 'two different links');
  const token = (url) => new URL(url).pathname.split('/')[1];
  assert.ok(token(links.view).length >= 32 && token(links.control).length >= 32, 'tokens of at least 128 bits');

  const browser = kind === 'firefox' ? await launchFirefox(t) : await launchBrowser(t);
  const command = (name) => `touch ${path.join(folder, name)}\n`;
  const terminalPoint = { x: TERMINAL.x + 200, y: TERMINAL.y + 100 };

  await t.test('the view link sends no input', async () => {
    const { page, problems } = await openViewer(browser, links.view, { width: WIDTH, height: HEIGHT });
    await waitForState(page, 'live', WAIT_MS);
    assert.equal(await page.evaluate(() => window.deskcodecViewer.control), false);
    await page.mouse.move(terminalPoint.x, terminalPoint.y);
    await page.mouse.click(terminalPoint.x, terminalPoint.y);
    await page.keyboard.type(command('typed-on-view'));
    // A page that forges input on the view link is cut off.
    const closed = await page.evaluate(async () => {
      const url = new URL('stream', window.location.href);
      url.protocol = 'ws:';
      const socket = new WebSocket(url);
      socket.binaryType = 'arraybuffer';
      return new Promise((resolve) => {
        socket.onmessage = () => socket.send(new Uint8Array([1, 1, 0x61, 0, 0, 0]));
        socket.onclose = (event) => resolve(event.code);
      });
    });
    assert.equal(closed, 1008);
    await sleep(1500);
    assert.equal(fs.existsSync(path.join(folder, 'typed-on-view')), false, 'typing on the view link ran a command');
    assert.notDeepEqual(pointerLocation(env), terminalPoint, 'the view link moved the pointer');
    assert.deepEqual(problems, []);
    await page.close();
  });

  const { page, problems } = await openViewer(browser, links.control, { width: WIDTH, height: HEIGHT });
  await browser.defaultBrowserContext().overridePermissions(new URL(links.control).origin,
    ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']).catch(() => {});
  await waitForState(page, 'live', WAIT_MS);

  await t.test('typing on the control link runs a command in xterm', async () => {
    assert.equal(await page.evaluate(() => window.deskcodecViewer.control), true);
    await page.mouse.move(terminalPoint.x, terminalPoint.y);
    await until('the pointer over xterm', () => {
      const at = pointerLocation(env);
      return at.x === terminalPoint.x && at.y === terminalPoint.y;
    });
    await page.keyboard.type(command('Typed-On-Control'));
    await until('the command typed on the control link to run', () => fs.existsSync(path.join(folder, 'Typed-On-Control')));
    // Characters no key of the display's keyboard map makes, as a keyboard
    // of another layout sends them (puppeteer's own typing would insert
    // them as text, with no key events).
    await page.keyboard.type("printf %s '");
    await typeCharacters(page, 'žлé→', kind);
    await page.keyboard.type(`' > ${path.join(folder, 'unicode')}\n`);
    await until('the non-Latin text to arrive', () => fs.existsSync(path.join(folder, 'unicode')));
    await until('the non-Latin text to be written', () => fs.readFileSync(path.join(folder, 'unicode'), 'utf8') === 'žлé→');
  });

  await t.test('key press to glyph on the canvas (measured, not asserted)', async () => {
    await page.keyboard.type('clear\n');
    await sleep(500);
    // From the page's keydown to the first picture shown after it that
    // changed (a packet larger than those of the unchanged frames before:
    // nothing else moves on the display).
    await page.evaluate(() => {
      window.keyDownAt = [];
      window.addEventListener('keydown', (event) => window.keyDownAt.push(event.timeStamp), true);
    });
    const results = [];
    for (let i = 0; i < LATENCY_PRESSES; ++i) {
      // A pause of its own before each press, so that presses fall at every
      // point of the capture's period rather than locking onto one.
      await sleep(150 + ((i * 7) % 34));
      const idleBytes = await page.evaluate(() => Math.max(...window.deskcodecViewer.bytesShown.slice(-3)));
      await page.keyboard.press('x');
      const latency = await page.waitForFunction((press, idle) => {
        const pressedAt = window.keyDownAt[press];
        if (pressedAt === undefined) return false;
        const { shownAtMs, bytesShown } = window.deskcodecViewer;
        for (let at = 0; at < shownAtMs.length; ++at) {
          if (shownAtMs[at] > pressedAt && bytesShown[at] > idle) return shownAtMs[at] - pressedAt;
        }
        return false;
      }, { timeout: WAIT_MS, polling: 5 }, i, idleBytes);
      results.push(await latency.jsonValue());
    }
    await page.keyboard.down('Control');
    await page.keyboard.press('u');
    await page.keyboard.up('Control');
    results.sort((a, b) => a - b);
    const at = (share) => results[Math.min(results.length - 1, Math.floor(share * results.length))].toFixed(1);
    console.log(`${kind}: key press to glyph at ${WIDTH}x${HEIGHT}: median ${at(0.5)} ms, p90 ${at(0.9)} ms, ` +
      `min ${results[0].toFixed(1)} ms over ${results.length} presses`);
    assert.ok(results.every((ms) => ms > 0), `latencies ${results}`);
  });

  await t.test('a click and drag on the title bar moves a window', async () => {
    const before = windowGeometry(env, mover);
    const grab = { x: before.x + 60, y: before.y - 8 };
    const to = { x: grab.x - 700, y: grab.y - 350 };
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    for (let step = 1; step <= 10; ++step) {
      await page.mouse.move(grab.x + ((to.x - grab.x) * step) / 10, grab.y + ((to.y - grab.y) * step) / 10);
      await sleep(30);
    }
    await page.mouse.up();
    await until('the window to move', () => {
      const after = windowGeometry(env, mover);
      // The window manager may round a move to its own steps.
      return Math.abs(after.x - (before.x - 700)) <= 40 && Math.abs(after.y - (before.y - 350)) <= 40;
    });
    assert.deepEqual(findWindows(env, 'xterm').sort(), [terminal, mover].sort());
  });

  await t.test('clipboard text crosses both ways', async () => {
    const fromDisplay = 'copied on the display: ✓ ž';
    const xclip = spawn('xclip', ['-selection', 'clipboard', '-quiet'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
    t.after(() => xclip.kill());
    xclip.stdin.end(fromDisplay);
    await page.waitForFunction((text) => window.deskcodecViewer.clipboard === text, { timeout: WAIT_MS, polling: 100 }, fromDisplay);
    if (kind === 'chromium') {
      // The browser's Copy takes the display's text (Firefox keeps a
      // synthetic event's data to itself), and, allowed to, the page put it
      // on the system clipboard (Firefox lets pages write it only in answer
      // to a click or key).
      const copied = await page.evaluate(() => {
        const data = new DataTransfer();
        document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
        return data.getData('text/plain');
      });
      assert.equal(copied, fromDisplay);
      const inBrowser = await page.evaluate(() => navigator.clipboard.readText().catch((error) => `unreadable: ${error.message}`));
      assert.equal(inBrowser, fromDisplay);
    }

    const fromBrowser = 'pasted into the page: ✓ л';
    if (kind === 'firefox') {
      // Firefox gives a synthetic paste event no data: the text goes on its
      // clipboard and Ctrl+V pastes it, as a person does.
      const written = await page.evaluate((text) => navigator.clipboard.writeText(text).then(() => 'ok', (error) => error.message), fromBrowser);
      assert.equal(written, 'ok');
      await page.keyboard.down('Control');
      await page.keyboard.press('v');
      await page.keyboard.up('Control');
    } else {
      await page.evaluate((text) => {
        const data = new DataTransfer();
        data.setData('text/plain', text);
        document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      }, fromBrowser);
    }
    await until('the display\'s clipboard to hold the pasted text', () => {
      try {
        return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env, encoding: 'utf8', timeout: 5000 }) === fromBrowser;
      } catch {
        return false;
      }
    });
  });

  await t.test('the cursor message follows the pointer', async () => {
    const watcher = await openViewer(browser, links.view, { width: WIDTH, height: HEIGHT });
    await waitForState(watcher.page, 'live', WAIT_MS);
    for (const point of [{ x: 700, y: 500 }, { x: 100, y: 900 }]) {
      execFileSync('xdotool', ['mousemove', String(point.x), String(point.y)], { env });
      await watcher.page.waitForFunction((want) => {
        const { pointer } = window.deskcodecViewer;
        return pointer && pointer.x === want.x && pointer.y === want.y;
      }, { timeout: WAIT_MS, polling: 50 }, point);
      const drawn = await watcher.page.evaluate(() => {
        const overlay = document.getElementById('cursor');
        const box = overlay.getBoundingClientRect();
        return { hidden: overlay.hidden, left: box.left, top: box.top, width: overlay.width };
      });
      assert.equal(drawn.hidden, false);
      assert.ok(drawn.width > 0, 'a cursor shape was drawn');
      assert.ok(drawn.left <= point.x && drawn.left > point.x - 64 && drawn.top <= point.y && drawn.top > point.y - 64,
        `cursor drawn at ${drawn.left},${drawn.top} for the pointer at ${point.x},${point.y}`);
    }
    assert.deepEqual(watcher.problems, []);
  });

  assert.deepEqual(problems, []);
}

test('control in Chromium: input, clipboard and cursor through a shared X display', (t) => controlScenario(t, 'chromium'));

test('control in Firefox: input, clipboard and cursor through a shared X display', async (t) => {
  if (!fs.existsSync(firefoxPath)) {
    t.skip(`${firefoxPath} is not installed`);
    return;
  }
  await controlScenario(t, 'firefox');
});
