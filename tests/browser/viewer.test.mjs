// The viewer page in headless Chromium against a real `deskcodec share`: the
// picture it keeps at the end of a recording (exact for delta halves and
// lossless shares, close for JPEG), a viewer joining midway, the wire-format vectors decoded by the
// page's own modules (JPEG through the browser's decoder), who is let in,
// a share over TLS, and what the page says when it is turned away or the
// server goes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { canvasPixels, comparePicture, launchBrowser, launchFirefox, openViewer, waitForState } from './lib/browser.mjs';
import { writeUnindexedSession } from './lib/avi.mjs';
import { movingVideoScene, readRawFrames, readSceneFrames, runTool, scratchFolder, sourceDir, startShare } from './lib/tool.mjs';
import { checkVector, holdsRegions, readVectors } from './lib/vectors.mjs';

const scene = path.join(sourceDir, 'data', 'terminal-lsR');
// Whether the build made the WebAssembly decoder (it needs emscripten).
const wasmBuilt = fs.existsSync(path.join(process.env.DESKCODEC_VIEWER_WASM || '', 'viewer_decoder.wasm'));
const LEVEL_4_MASK = 0x010101;
// Where the README's screenshot of the viewer goes, when asked for.
const screenshotPath = process.env.DESKCODEC_VIEWER_SCREENSHOT;

function share(t, args, options) {
  const server = startShare(args, options);
  t.after(() => server.stop());
  return server;
}

// A share of a live input that ends only when stopped, so that what a test
// sees never depends on how long the steps before it took.
const LIVE = { feed: { width: 320, height: 200 } };
const notice = (page) => page.$eval('#notice-text', (node) => node.textContent);

test('viewer in headless Chromium', async (t) => {
  const browser = await launchBrowser(t);
  const { frames } = readSceneFrames(scene, 40);

  await t.test('a recorded scene ends with the last frame on the canvas, exact for delta halves', async (t) => {
    const server = share(t, [scene, '--frames', '20', '--compatible']);
    const { page, response, problems } = await openViewer(browser, await server.url);
    assert.equal(response.status(), 200);
    await waitForState(page, 'ended');
    const view = await page.evaluate(() => window.deskcodecViewer);
    assert.equal(view.frameNumber, 20);
    assert.equal(view.decodeErrors, 0);
    assert.match(await notice(page), /share has ended/);
    const picture = comparePicture(await canvasPixels(page), frames[19], LEVEL_4_MASK);
    assert.equal(picture.exactShare, 1, `only ${picture.exactShare} of the pixels exact`);
    assert.deepEqual(problems, []);
  });

  await t.test('a lossless share ends with exactly the last frame on the canvas, in either decoder', async (t) => {
    const server = share(t, [scene, '--frames', '15', '--lossless']);
    const url = await server.url;
    // The page as browsers without WebAssembly get it: the JavaScript decoders.
    for (const [engine, link] of [[wasmBuilt ? 'wasm' : 'js', url], ['js', `${url}?decoder=js`]]) {
      const { page, problems } = await openViewer(browser, link);
      await waitForState(page, 'ended');
      const view = await page.evaluate(() => window.deskcodecViewer);
      assert.equal(view.engine, engine, view.engineNote);
      assert.equal(view.decodeErrors, 0);
      const picture = comparePicture(await canvasPixels(page), frames[14]);
      assert.equal(picture.exactShare, 1, `${engine}: only ${picture.exactShare} of the pixels exact`);
      assert.deepEqual(problems, []);
    }
  });

  await t.test('a mixed share ends with the canvas word for word as deskcodec decode gives the packets it got', async (t) => {
    if (!wasmBuilt) {
      t.skip('this build has no WebAssembly decoder (no emscripten), which region streams need');
      return;
    }
    const folder = scratchFolder(t);
    const [width, height, count] = [192, 128, 16];
    const input = path.join(folder, 'scene.bgra');
    const pictures = movingVideoScene(width, height, count);
    fs.writeFileSync(input, pictures);
    // The frames go in once the page is connected, so it gets the first
    // ones (and their region streams) however slowly it loads.
    const server = share(t, ['-', '--size', `${width}x${height}`, '--mixed'], { stdin: 'pipe' });
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    // The packets as they reached the page, without the share's prefix.
    const packets = [];
    const network = await page.target().createCDPSession();
    await network.send('Network.enable');
    network.on('Network.webSocketFrameReceived', ({ response }) => {
      if (response.opcode === 2) packets.push(Buffer.from(response.payloadData, 'base64').subarray(16));
    });
    await page.goto(await server.url);
    await waitForState(page, 'live');
    const frameBytes = width * height * 4;
    for (let f = 0; f < count; ++f) {
      server.child.stdin.write(pictures.subarray(f * frameBytes, (f + 1) * frameBytes));
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    server.child.stdin.end();
    await waitForState(page, 'ended');
    const view = await page.evaluate(() => window.deskcodecViewer);
    assert.equal(view.engine, 'wasm', view.engineNote);
    assert.equal(view.regionRefusal, '');
    assert.equal(view.decodeErrors, 0);
    assert.equal(view.frameNumber, count, 'the last frame shown');
    assert.equal(packets.length, view.framesShown, 'packets seen on the socket');
    const template = path.join(folder, 'template.avi');
    runTool(['encode', input, '--size', `${width}x${height}`, '--mixed', '--frames', '1', '-o', template, '--quiet']);
    const received = path.join(folder, 'received.avi');
    writeUnindexedSession(path.join(folder, 'unindexed.avi'), template, packets);
    runTool(['repair', path.join(folder, 'unindexed.avi'), '-o', received, '--quiet']);
    assert.match(runTool(['inspect', received]), /vp9 /, 'the share sent no region streams');
    const decoded = path.join(folder, 'decoded.bgra');
    runTool(['decode', received, '-o', decoded, '--quiet']);
    const frames = readRawFrames(decoded, width, height);
    assert.equal(frames.length, packets.length);
    const picture = comparePicture(await canvasPixels(page), frames.at(-1));
    assert.equal(picture.exactShare, 1, `only ${picture.exactShare} of the pixels as deskcodec decode gives them`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  await t.test('over TLS with a certificate made at start, in a browser told to trust its key', async (t) => {
    const server = share(t, [scene, '--frames', '15', '--lossless', '--tls-self-signed']);
    const url = await server.url;
    assert.match(url, /^https:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{40}\/$/);
    const hashLine = /public key's SHA-256 \(base64\): (\S+)/;
    for (let wait = 0; wait < 50 && !hashLine.test(server.stderr()); ++wait) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const [, hash] = server.stderr().match(hashLine);
    assert.match(server.stderr(), /SHA-256 fingerprint ([0-9A-F]{2}:){31}[0-9A-F]{2}\n/);
    const trusting = await launchBrowser(t, [`--ignore-certificate-errors-spki-list=${hash}`]);
    const { page, response, problems } = await openViewer(trusting, url);
    assert.equal(response.status(), 200);
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    await waitForState(page, 'ended');
    assert.equal(await page.evaluate(() => window.deskcodecViewer.decodeErrors), 0);
    const picture = comparePicture(await canvasPixels(page), frames[14]);
    assert.equal(picture.exactShare, 1, `only ${picture.exactShare} of the pixels exact`);
    assert.deepEqual(problems, []);
    // A browser not told to trust it gets no page.
    await assert.rejects(openViewer(browser, url), /ERR_CERT/);
  });

  await t.test('a viewer joining midway gets the whole picture on its first frame', async (t) => {
    const server = share(t, [scene, '--frames', '40', '--compatible']);
    const url = await server.url;
    const first = await openViewer(browser, url);
    await waitForState(first.page, 'live');
    await first.page.waitForFunction(() => window.deskcodecViewer.frameNumber >= 12, { timeout: 20000, polling: 100 });
    if (screenshotPath) await first.page.screenshot({ path: screenshotPath });

    // Keep a copy of the first packet the second page gets, and decode it
    // alone, as a decoder that has seen nothing before it.
    const second = await openViewer(browser, url, {
      beforeLoad: () => {
        const Socket = window.WebSocket;
        window.WebSocket = class extends Socket {
          constructor(...rest) {
            super(...rest);
            this.addEventListener('message', ({ data }) => {
              if (typeof data !== 'string' && !window.firstPacket) window.firstPacket = new Uint8Array(data.slice(0));
            });
          }
        };
      },
    });
    await second.page.waitForFunction(() => window.firstPacket, { timeout: 20000, polling: 100 });
    const { number, base64 } = await second.page.evaluate(async () => {
      const { FrameDecoder } = await import(new URL('frame_decoder.js', window.location.href).href);
      const { width, height } = window.deskcodecViewer.hello;
      const decoder = new FrameDecoder({ width, height, wholeFrame: false });
      await decoder.decode(window.firstPacket.subarray(16));
      const { pixels } = decoder.present();
      let text = '';
      for (let at = 0; at < pixels.length; at += 0x8000) text += String.fromCharCode(...pixels.subarray(at, at + 0x8000));
      return { number: new DataView(window.firstPacket.buffer).getUint32(0, true), base64: btoa(text) };
    });
    assert.ok(number >= 12, `the second viewer started at frame ${number}`);
    // Its first packet codes every pixel: leaders exactly, pair followers
    // from their own luma and their leader's colour.
    const picture = comparePicture(Buffer.from(base64, 'base64'), frames[number - 1], LEVEL_4_MASK);
    assert.ok(picture.psnr > 35, `PSNR ${picture.psnr} dB against frame ${number}`);
    assert.ok(picture.exactShare > 0.5, `${picture.exactShare} of the pixels exact`);
    await waitForState(second.page, 'ended');
    const last = comparePicture(await canvasPixels(second.page), frames[39], LEVEL_4_MASK);
    assert.equal(last.exactShare, 1);
  });

  await t.test('JPEG halves come out close to the picture, and the vectors decode in the page (region streams through WebCodecs)', async (t) => {
    // Split halves, kept as references, and whole-frame JPEG pictures, drawn
    // from their bitmaps.
    let server;
    for (const mode of [[], ['--whole-frame']]) {
      server = share(t, [scene, '--frames', '12', '--compatible', '--adaptive', '--keyframe-every', '4', ...mode]);
      const { page } = await openViewer(browser, await server.url);
      await waitForState(page, 'ended');
      assert.equal(await page.evaluate(() => window.deskcodecViewer.decodeErrors), 0, mode.join(' '));
      const picture = comparePicture(await canvasPixels(page), frames[11], LEVEL_4_MASK);
      assert.ok(picture.meanAbsolute < 3, `${mode.join(' ')}: mean difference ${picture.meanAbsolute}`);
      assert.ok(picture.psnr > 30, `${mode.join(' ')}: PSNR ${picture.psnr} dB`);
      await page.close();
    }

    // The wire-format vectors through the page's decoders, the WebAssembly
    // one and the JavaScript one, JPEG included (in a page let past the
    // policy against evaluating strings).
    const checker = await browser.newPage();
    await checker.setBypassCSP(true);
    await checker.goto(await server.url);
    const results = await checker.evaluate(async (vectors, checkSource) => {
      const base = window.location.href;
      const { defaultKinds, FrameDecoder } = await import(new URL('frame_decoder.js', base).href);
      const { WasmFrameDecoder } = await import(new URL('wasm_frame_decoder.js', base).href);
      const { decodeImageInBrowser } = await import(new URL('decoders/jpeg.js', base).href);
      const { decompress } = await import(new URL('vendor/fzstd.js', base).href);
      const check = new Function(`return (${checkSource})`)();
      const binary = await fetch(new URL('wasm/viewer_decoder.wasm', base));
      let wasm = null;
      if (binary.ok) {
        const { default: createModule } = await import(new URL('wasm/viewer_decoder.js', base).href);
        wasm = { createModule, wasmBinary: new Uint8Array(await binary.arrayBuffer()) };
      }
      const failures = [];
      let regions = 0;
      for (const vector of vectors) {
        // The JavaScript decoders do not read region streams.
        if (!vector.regions) failures.push(...(await check(vector, new FrameDecoder(vector, defaultKinds({ decompress })))).map((line) => `JavaScript: ${line}`));
        if (!wasm) continue;
        if (vector.regions) ++regions;
        const decoder = await WasmFrameDecoder.create(wasm.createModule, wasm.wasmBinary, vector, { decodeImage: decodeImageInBrowser });
        failures.push(...(await check(vector, decoder)).map((line) => `WebAssembly: ${line}`));
      }
      return { failures, wasm: Boolean(wasm), regions };
    }, readVectors(path.join(sourceDir, 'tests', 'vectors')).map((vector) => ({ ...vector, regions: holdsRegions(vector) })),
    checkVector.toString());
    assert.deepEqual(results.failures, []);
    if (results.wasm) assert.ok(results.regions >= 2, `only ${results.regions} mixed vectors checked`);
    if (!results.wasm) t.diagnostic('this build has no WebAssembly decoder (no emscripten): the JavaScript decoder alone was checked');
  });

  await t.test('a ShareClient drives a share headless, and importing the viewer connects nothing', async (t) => {
    const server = share(t, [scene, '--frames', '10', '--compatible']);
    const url = await server.url;
    const page = await browser.newPage();
    // A page of the share's origin that is not the viewer: one of its scripts.
    await page.goto(new URL('share_client.js', url).href);
    const result = await page.evaluate(async (link) => {
      let sockets = 0;
      const Socket = window.WebSocket;
      window.WebSocket = class extends Socket {
        constructor(...rest) {
          super(...rest);
          ++sockets;
        }
      };
      await import(new URL('viewer.js', link).href);
      const socketsOnImport = sockets;
      const { ShareClient } = await import(new URL('share_client.js', link).href);
      const { FrameDecoder } = await import(new URL('frame_decoder.js', link).href);
      const states = [];
      let decoder = null;
      let last = 0;
      await new Promise((resolve) => {
        const client = new ShareClient(link, {
          onHello: (hello) => {
            decoder = new FrameDecoder(hello);
          },
          onPacket: async ({ frameNumber, packet }) => {
            await decoder.decode(packet);
            last = frameNumber;
          },
          onState: (state) => {
            states.push(state);
            if (state === 'ended') {
              client.stop();
              resolve();
            }
          },
        });
        client.start();
      });
      // The whole picture, R, G, B, A top row first, from the decoder's
      // B, G, R, X frame stored bottom row first.
      const { width, height, frame } = decoder;
      const pixels = new Uint8Array(width * height * 4);
      for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
          const from = ((height - 1 - y) * width + x) * 4;
          const to = (y * width + x) * 4;
          pixels[to] = frame[from + 2];
          pixels[to + 1] = frame[from + 1];
          pixels[to + 2] = frame[from];
          pixels[to + 3] = 255;
        }
      }
      let text = '';
      for (let at = 0; at < pixels.length; at += 0x8000) text += String.fromCharCode(...pixels.subarray(at, at + 0x8000));
      return { socketsOnImport, states, last, base64: btoa(text) };
    }, url);
    assert.equal(result.socketsOnImport, 0);
    assert.deepEqual(result.states, ['connecting', 'live', 'ended']);
    assert.equal(result.last, 10);
    const picture = comparePicture(Buffer.from(result.base64, 'base64'), frames[9], LEVEL_4_MASK);
    assert.equal(picture.exactShare, 1, `only ${picture.exactShare} of the pixels exact`);
    await page.close();
  });

  await t.test('requests without the token get 403 and no picture', async (t) => {
    const server = share(t, [scene, '--frames', '5']);
    const url = new URL(await server.url);
    const token = url.pathname.split('/')[1];
    const wrong = token.replace(/.$/, (digit) => (digit === '0' ? '1' : '0'));
    for (const target of ['/', '/index.html', `/${wrong}/`, `/${wrong}/viewer.js`, `/${token.slice(0, 20)}/`]) {
      const { page, response } = await openViewer(browser, new URL(target, url).href);
      assert.equal(response.status(), 403, target);
      assert.equal(await page.$('#screen'), null, target);
      await page.close();
    }
    const { page } = await openViewer(browser, url.href);
    const outcome = await page.evaluate((wrongToken) => new Promise((resolve) => {
      const socket = new WebSocket(new URL(`/${wrongToken}/stream`, window.location.href).href.replace('http', 'ws'));
      let messages = 0;
      socket.onmessage = () => ++messages;
      socket.onclose = (event) => resolve({ code: event.code, messages });
    }), wrong);
    assert.deepEqual(outcome, { code: 1006, messages: 0 });
  });

  await t.test('the page tells turned away, server gone, link no longer valid and stopped apart', async (t) => {
    const server = share(t, ['--max-viewers', '1'], LIVE);
    const url = await server.url;
    const first = await openViewer(browser, url);
    await waitForState(first.page, 'live');
    const second = await openViewer(browser, url);
    await waitForState(second.page, 'refused');
    assert.match(await notice(second.page), /viewer limit reached \(1 viewers\)/);
    await second.page.close();

    // A server that dies says nothing: the page says so and retries.
    server.child.kill('SIGKILL');
    await server.exited;
    await waitForState(first.page, 'gone');
    assert.match(await notice(first.page), /server has gone away/);
    const attempts = await first.page.evaluate(() => window.deskcodecViewer.connectAttempts);
    await first.page.waitForFunction((before) => window.deskcodecViewer.connectAttempts > before, { timeout: 30000, polling: 100 }, attempts);
    // The picture stays while it retries.
    const picture = await canvasPixels(first.page);
    assert.ok(picture.some((byte, i) => i % 4 !== 3 && byte !== 0));

    // Started again on the same port, the share has a new token: the old
    // link is answered 403, and the page stops retrying.
    const again = share(t, [], { ...LIVE, port: new URL(url).port });
    const againUrl = await again.url;
    await waitForState(first.page, 'invalid', 60000);
    assert.match(await notice(first.page), /link is no longer valid/);
    // Notices can be dismissed.
    await first.page.click('#notice-close');
    assert.equal(await first.page.$eval('#notice', (node) => node.hidden), true);

    // A share that is stopped tells its viewers before it goes.
    const third = await openViewer(browser, againUrl);
    await waitForState(third.page, 'live');
    await again.stop();
    await waitForState(third.page, 'ended');
    assert.match(await notice(third.page), /share was stopped/);
  });

  await t.test('1:1 puts a canvas pixel on a device pixel, fit fills the window, and pointer positions map through either', async (t) => {
    const server = share(t, [], LIVE);
    // A HiDPI screen: two device pixels per CSS pixel, a window of 400x400 CSS pixels.
    const { page, problems } = await openViewer(browser, await server.url, { width: 400, height: 400, deviceScaleFactor: 2 });
    await waitForState(page, 'live');
    const layout = () => page.evaluate(() => {
      const { display } = window.deskcodecPage;
      const box = document.getElementById('screen').getBoundingClientRect();
      const corner = display.canvasToScreen(320, 200);
      return {
        box: [box.left, box.top, box.width, box.height],
        corner: [corner.x, corner.y],
        inside: display.screenToCanvas(box.left + box.width / 2, box.top + box.height / 4),
        outside: display.screenToCanvas(box.right + 1, box.top),
      };
    });
    const oneToOne = await layout();
    assert.deepEqual(oneToOne.box, [0, 0, 160, 100]);
    assert.deepEqual(oneToOne.corner, [160, 100]);
    assert.deepEqual(oneToOne.inside, { x: 160, y: 50 });
    assert.equal(oneToOne.outside, null);
    await page.click('#status-fit');
    assert.equal(await page.$eval('#status-fit', (node) => node.textContent), 'fit');
    // 320x200 scaled to the window's width, centred in its height.
    const fitted = await layout();
    assert.deepEqual(fitted.box, [0, 75, 400, 250]);
    assert.deepEqual(fitted.corner, [400, 325]);
    assert.deepEqual(fitted.inside, { x: 160, y: 50 });
    // Full screen, where the browser leaves its shortcuts to the page.
    await page.click('#status-full');
    await page.waitForFunction(() => document.fullscreenElement !== null, { timeout: 10000, polling: 100 });
    assert.deepEqual(problems, []);
  });

  await t.test('the status line hides and comes back, and shows no path of the host', async (t) => {
    const recorded = share(t, [scene, '--frames', '5']);
    const { page: recordedPage } = await openViewer(browser, await recorded.url);
    await waitForState(recordedPage, 'live');
    assert.equal(await recordedPage.evaluate(() => window.deskcodecViewer.hello.name), 'terminal-lsR');
    await recordedPage.close();

    const server = share(t, [], LIVE);
    const { page } = await openViewer(browser, await server.url);
    await waitForState(page, 'live');
    await page.waitForFunction(() => /fps/.test(document.getElementById('status-figures').textContent), { timeout: 30000, polling: 100 });
    // A page decoding in JavaScript says so.
    const decoder = wasmBuilt ? '' : ' \\(JavaScript decoder\\)';
    const figures = new RegExp(`^standard input 320×200${decoder} · \\d+ fps · \\d+ kbit/s · latency \\d+ ms`);
    assert.match(await page.$eval('#status-figures', (node) => node.textContent), figures);
    await page.click('#status-hide');
    assert.equal(await page.$eval('#status', (node) => node.hidden), true);
    await page.click('#status-show');
    assert.equal(await page.$eval('#status', (node) => node.hidden), false);
  });

  assert.ok(fs.existsSync(scene));
});

test('viewer in headless Firefox: a lossless share ends exact in either decoder, and the mixed vectors decode exact or are refused with the page\'s message', async (t) => {
  const browser = await launchFirefox(t);
  if (!browser) {
    t.skip('firefox-esr is not installed');
    return;
  }
  const { frames } = readSceneFrames(scene, 15);
  const server = share(t, [scene, '--frames', '15']);
  const url = await server.url;
  for (const [engine, link] of [[wasmBuilt ? 'wasm' : 'js', url], ['js', `${url}?decoder=js`]]) {
    const { page } = await openViewer(browser, link);
    await waitForState(page, 'ended');
    const view = await page.evaluate(() => window.deskcodecViewer);
    assert.equal(view.engine, engine, view.engineNote);
    assert.equal(view.decodeErrors, 0);
    const picture = comparePicture(await canvasPixels(page), frames[14]);
    assert.equal(picture.exactShare, 1, `${engine}: only ${picture.exactShare} of the pixels exact`);
    await page.close();
  }
  if (!wasmBuilt) return;
  // The mixed vectors through the WebAssembly decoder, their VP9 frames
  // through Firefox's WebCodecs (run as the test's own script, past the
  // page's policy): exact, or refused with the page's message where the
  // browser's decoder does not give I444 planes (no wrong pixels either way).
  const mixed = readVectors(path.join(sourceDir, 'tests', 'vectors')).filter(holdsRegions);
  assert.ok(mixed.length > 0, 'no mixed vectors found');
  const { page } = await openViewer(browser, url);
  await waitForState(page, 'ended');
  const { failures, refusal } = await page.evaluate(`(async () => {
    const vectors = ${JSON.stringify(mixed)};
    const check = ${checkVector.toString()};
    const base = window.location.href;
    const { WasmFrameDecoder } = await import(new URL('wasm_frame_decoder.js', base).href);
    const { REGION_REFUSAL } = await import(new URL('region_video.js', base).href);
    const { default: createModule } = await import(new URL('wasm/viewer_decoder.js', base).href);
    const wasmBinary = new Uint8Array(await (await fetch(new URL('wasm/viewer_decoder.wasm', base))).arrayBuffer());
    const failures = [];
    let refusal = '';
    for (const vector of vectors) {
      const decoder = await WasmFrameDecoder.create(createModule, wasmBinary, vector, {});
      failures.push(...(await check(vector, decoder)));
      // The message a region packet is refused with, where there is one.
      const again = await WasmFrameDecoder.create(createModule, wasmBinary, vector, {});
      for (const frame of vector.frames) {
        try {
          await again.decode(Uint8Array.from(frame.packet));
        } catch (error) {
          if (error.message.startsWith(REGION_REFUSAL)) refusal = error.message;
        }
      }
    }
    return { failures, refusal };
  })()`);
  if (refusal) {
    t.diagnostic(`Firefox refuses region streams: ${refusal}`);
    // A live mixed share says so on the page; it plays until stopped, so
    // the page sees region streams however late it joins.
    const mixedShare = share(t, ['--mixed'], { feed: { width: 192, height: 128, frames: movingVideoScene(192, 128, 6) } });
    const { page: viewer } = await openViewer(browser, await mixedShare.url);
    await viewer.waitForFunction(() => window.deskcodecViewer?.regionRefusal, { timeout: 30000, polling: 100 });
    assert.equal(await viewer.evaluate(() => window.deskcodecViewer.regionRefusal), refusal);
    await viewer.close();
    assert.match(refusal, /^this share uses video regions, which this browser cannot decode: /);
    // Packets without region streams still decode.
    assert.ok(!failures.some((line) => / frame 1:/.test(line)), failures.join('\n'));
  } else {
    assert.deepEqual(failures, []);
  }
});
