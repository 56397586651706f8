// The control link's messages to the server (binary, little-endian; the
// server checks each one): key, pointer move, button, wheel, clipboard.
const KEY = 1;
const MOVE = 2;
const BUTTON = 3;
const WHEEL = 4;
const CLIPBOARD = 5;
export const MAX_CLIPBOARD_BYTES = 256 * 1024;
export const MAX_WHEEL_NOTCHES = 10;

export function keyMessage(keysym, down) {
  const bytes = new Uint8Array(6);
  const view = new DataView(bytes.buffer);
  bytes[0] = KEY;
  bytes[1] = down ? 1 : 0;
  view.setUint32(2, keysym, true);
  return bytes;
}

export function moveMessage(x, y) {
  const bytes = new Uint8Array(6);
  const view = new DataView(bytes.buffer);
  bytes[0] = MOVE;
  view.setUint16(2, x, true);
  view.setUint16(4, y, true);
  return bytes;
}

export function buttonMessage(button, down) {
  return new Uint8Array([BUTTON, down ? 1 : 0, button]);
}

export function wheelMessage(dx, dy) {
  const bytes = new Uint8Array(6);
  const view = new DataView(bytes.buffer);
  bytes[0] = WHEEL;
  view.setInt16(2, dx, true);
  view.setInt16(4, dy, true);
  return bytes;
}

// null when the text is longer than the server takes.
export function clipboardMessage(text) {
  const utf8 = new TextEncoder().encode(text);
  if (utf8.length > MAX_CLIPBOARD_BYTES) return null;
  const bytes = new Uint8Array(1 + utf8.length);
  bytes[0] = CLIPBOARD;
  bytes.set(utf8, 1);
  return bytes;
}
