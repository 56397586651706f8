// A real X display for the live tests: Xvfb on a display number it picks
// itself, programs on it started until their window shows, and what
// xdotool says of windows and the pointer.
import { execFileSync, spawn } from 'node:child_process';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Waits are bounded by time, not by attempts: on a loaded two-core machine
// xterm alone can take more than ten seconds to show its window.
export const WAIT_MS = 45000;

// Starts Xvfb; resolves to ":N".
export function startDisplay(t, width, height) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  t.after(() => xvfb.kill());
  return new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited (${code})`)));
  });
}

// Starts `command` and resolves to its window's id once a window of
// `windowClass` shows. A program that exits before that (xterm does, once
// in a while, on a loaded machine) is started again, up to three times, and
// what it said is reported.
export async function startWindow(t, env, command, args, windowClass, { known = [] } = {}) {
  const failures = [];
  for (let attempt = 0; attempt < 3; ++attempt) {
    const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => {
      errors += chunk;
    });
    t.after(() => child.kill());
    const running = () => child.exitCode === null && child.signalCode === null;
    const deadline = Date.now() + WAIT_MS;
    while (running() && Date.now() < deadline) {
      const found = findWindows(env, windowClass).filter((id) => !known.includes(id));
      if (found.length) return found[0];
      await sleep(100);
    }
    if (running()) throw new Error(`no ${windowClass} window appeared in ${WAIT_MS / 1000} s`);
    failures.push(`exit ${child.exitCode ?? child.signalCode}: ${errors.trim()}`);
  }
  throw new Error(`${command} exited before showing a window, three times: ${failures.join('; ')}`);
}

export function findWindows(env, windowClass) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--class', windowClass], { env, encoding: 'utf8' })
      .split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// {x, y, width, height} of a window on the screen (xwininfo: xdotool counts
// a window manager's frame twice).
export function windowGeometry(env, id) {
  const text = execFileSync('xwininfo', ['-id', id], { env, encoding: 'utf8' });
  const value = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)[1]);
  return { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height') };
}

export function pointerLocation(env) {
  const text = execFileSync('xdotool', ['getmouselocation', '--shell'], { env, encoding: 'utf8' });
  const value = (name) => Number(new RegExp(`^${name}=(-?\\d+)`, 'm').exec(text)[1]);
  return { x: value('X'), y: value('Y') };
}

// Waits until `check()` is true; fails naming `what`.
export async function until(what, check, timeout = WAIT_MS) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await check()) return;
    await sleep(100);
  }
  throw new Error(`timed out after ${timeout / 1000} s waiting for ${what}`);
}
