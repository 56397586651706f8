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

import { canvasPixels, comparePicture, launchBrowser, openViewer, waitForState } from './lib/browser.mjs';
import { readSceneFrames, sourceDir, startShare } from './lib/tool.mjs';
import { checkVector, readVectors } from './lib/vectors.mjs';

const scene = path.join(sourceDir, 'data', 'terminal-lsR');
const LEVEL_4_MASK = 0x010101;
// Where the README's screenshot of the viewer goes, when asked for.
const screenshotPath = process.env.DESKCODEC_VIEWER_SCREENSHOT;

function share(t, args) {
  const server = startShare(args);
  t.after(() => server.stop());
  return server;
}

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
    assert.match(await page.$eval('#notice', (notice) => notice.textContent), /share has ended/);
    const picture = comparePicture(await canvasPixels(page), frames[19], LEVEL_4_MASK);
    assert.equal(picture.exactShare, 1, `only ${picture.exactShare} of the pixels exact`);
    assert.deepEqual(problems, []);
  });

  await t.test('a lossless share ends with exactly the last frame on the canvas', async (t) => {
    const server = share(t, [scene, '--frames', '15', '--lossless']);
    const { page, problems } = await openViewer(browser, await server.url);
    await waitForState(page, 'ended');
    assert.equal(await page.evaluate(() => window.deskcodecViewer.decodeErrors), 0);
    const picture = comparePicture(await canvasPixels(page), frames[14]);
    assert.equal(picture.exactShare, 1, `only ${picture.exactShare} of the pixels exact`);
    assert.deepEqual(problems, []);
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

    // Keep a copy of the first picture the second page draws.
    const second = await openViewer(browser, url, {
      beforeLoad: () => {
        const draw = CanvasRenderingContext2D.prototype.putImageData;
        CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
          if (!window.firstPicture) {
            window.firstPicture = { number: window.deskcodecViewer.frameNumber, data: image.data.slice() };
          }
          return draw.call(this, image, ...rest);
        };
      },
    });
    await second.page.waitForFunction(() => window.firstPicture, { timeout: 20000, polling: 100 });
    const { number, base64 } = await second.page.evaluate(() => {
      const { data } = window.firstPicture;
      let text = '';
      for (let at = 0; at < data.length; at += 0x8000) text += String.fromCharCode(...data.subarray(at, at + 0x8000));
      return { number: window.firstPicture.number, base64: btoa(text) };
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

  await t.test('JPEG halves come out close to the picture', async (t) => {
    const server = share(t, [scene, '--frames', '12', '--compatible', '--adaptive', '--keyframe-every', '4']);
    const { page } = await openViewer(browser, await server.url);
    await waitForState(page, 'ended');
    const picture = comparePicture(await canvasPixels(page), frames[11], LEVEL_4_MASK);
    assert.ok(picture.meanAbsolute < 3, `mean difference ${picture.meanAbsolute}`);
    assert.ok(picture.psnr > 30, `PSNR ${picture.psnr} dB`);

    // The wire-format vectors through the page's modules, JPEG included (in
    // a page let past the policy against evaluating strings).
    const checker = await browser.newPage();
    await checker.setBypassCSP(true);
    await checker.goto(await server.url);
    const failures = await checker.evaluate(async (vectors, checkSource) => {
      const { defaultKinds, FrameDecoder } = await import(new URL('frame_decoder.js', window.location.href).href);
      const { decompress } = await import(new URL('vendor/fzstd.js', window.location.href).href);
      const check = new Function(`return (${checkSource})`)();
      const all = [];
      for (const vector of vectors) all.push(...(await check(vector, new FrameDecoder(vector, defaultKinds({ decompress })))));
      return all;
    }, readVectors(path.join(sourceDir, 'tests', 'vectors')), checkVector.toString());
    assert.deepEqual(failures, []);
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

  await t.test('the page says when it is turned away and when the server has gone, and retries', async (t) => {
    const server = share(t, [scene, '--max-viewers', '1']);
    const url = await server.url;
    const first = await openViewer(browser, url);
    await waitForState(first.page, 'live');
    const second = await openViewer(browser, url);
    await waitForState(second.page, 'refused');
    assert.match(await second.page.$eval('#notice', (notice) => notice.textContent), /viewer limit reached \(1 viewers\)/);

    await server.stop();
    await waitForState(first.page, 'gone');
    assert.match(await first.page.$eval('#notice', (notice) => notice.textContent), /server has gone away/);
    const attempts = await first.page.evaluate(() => window.deskcodecViewer.connectAttempts);
    await first.page.waitForFunction((before) => window.deskcodecViewer.connectAttempts > before, { timeout: 5000, polling: 100 }, attempts);
    // The picture stays while it retries.
    const picture = await canvasPixels(first.page);
    assert.ok(picture.some((byte, i) => i % 4 !== 3 && byte !== 0));
  });

  await t.test('the status line hides and comes back', async (t) => {
    const server = share(t, [scene, '--frames', '30']);
    const { page } = await openViewer(browser, await server.url);
    await waitForState(page, 'live');
    await page.waitForFunction(() => /fps/.test(document.getElementById('status-figures').textContent), { timeout: 5000, polling: 100 });
    assert.match(await page.$eval('#status-figures', (node) => node.textContent), /\d+ fps · \d+ kbit\/s · latency \d+ ms/);
    await page.click('#status-hide');
    assert.equal(await page.$eval('#status', (node) => node.hidden), true);
    await page.click('#status-show');
    assert.equal(await page.$eval('#status', (node) => node.hidden), false);
  });

  assert.ok(fs.existsSync(scene));
});
