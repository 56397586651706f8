// Headless Chromium (Debian's /usr/bin/chromium) and Firefox (Debian's
// firefox-esr, over WebDriver BiDi) driven with puppeteer-core, which the
// test runner installs from npm into the build folder.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

export const chromiumPath = process.env.DESKCODEC_CHROMIUM || '/usr/bin/chromium';
export const firefoxPath = process.env.DESKCODEC_FIREFOX || '/usr/bin/firefox-esr';

function loadPuppeteer() {
  const modules = process.env.DESKCODEC_NODE_MODULES;
  if (!modules) throw new Error('DESKCODEC_NODE_MODULES is not set (the runner installs puppeteer-core there)');
  return createRequire(path.join(modules, 'index.js'))('puppeteer-core');
}

export async function launchBrowser(t, extraArgs = []) {
  const puppeteer = loadPuppeteer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'deskcodec-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--force-color-profile=srgb',
    `--user-data-dir=${profile}`,
    ...extraArgs,
  ];
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath, headless: true, args, pipe: true });
  t.after(async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  return browser;
}

// Headless Firefox (Debian's firefox-esr) over WebDriver BiDi, or null when
// it is not installed. Its clipboard may be written and read by the page
// without a click, as the control test's paste needs.
export async function launchFirefox(t) {
  if (!fs.existsSync(firefoxPath)) return null;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'deskcodec-firefox-'));
  const browser = await loadPuppeteer().launch({
    browser: 'firefox',
    executablePath: firefoxPath,
    headless: true,
    userDataDir: profile,
    extraPrefsFirefox: { 'dom.events.asyncClipboard.readText': true, 'dom.events.testing.asyncClipboard': true },
  });
  t.after(async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  return browser;
}

// Opens the viewer at `url` in a page of the picture's size.
export async function openViewer(browser, url, { width = 1920, height = 1080, deviceScaleFactor = 1, beforeLoad } = {}) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('requestfailed', (request) => {
    if (!request.url().endsWith('/stream')) problems.push(`request failed: ${request.url()}`);
  });
  await page.setViewport({ width, height, deviceScaleFactor });
  if (beforeLoad) await page.evaluateOnNewDocument(beforeLoad);
  const response = await page.goto(url);
  return { page, response, problems };
}

export async function waitForState(page, state, timeout = 30000) {
  await page.waitForFunction((wanted) => window.deskcodecViewer && window.deskcodecViewer.state === wanted, { timeout, polling: 100 }, state);
}

// The canvas's pixels as a person's screen shows them: RGBA, top row first.
export async function canvasPixels(page) {
  const base64 = await page.evaluate(async () => {
    const data = await window.deskcodecPage.pixels();
    let text = '';
    for (let at = 0; at < data.length; at += 0x8000) text += String.fromCharCode(...data.subarray(at, at + 0x8000));
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

// Compares RGBA canvas pixels with B, G, R, X frame pixels, after `mask`
// (the colour bits the codec may set) is ORed into the frame's colours.
export function comparePicture(rgba, bgrx, mask = 0) {
  let exact = 0;
  let squaredError = 0;
  let absolute = 0;
  const pixels = bgrx.length / 4;
  for (let i = 0; i < pixels; ++i) {
    const b = bgrx[4 * i] | (mask & 0xff);
    const g = bgrx[4 * i + 1] | ((mask >> 8) & 0xff);
    const r = bgrx[4 * i + 2] | ((mask >> 16) & 0xff);
    const dr = rgba[4 * i] - r;
    const dg = rgba[4 * i + 1] - g;
    const db = rgba[4 * i + 2] - b;
    if (dr === 0 && dg === 0 && db === 0) ++exact;
    squaredError += dr * dr + dg * dg + db * db;
    absolute += Math.abs(dr) + Math.abs(dg) + Math.abs(db);
  }
  const mse = squaredError / (pixels * 3);
  return {
    exactShare: exact / pixels,
    meanAbsolute: absolute / (pixels * 3),
    psnr: mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse),
  };
}
