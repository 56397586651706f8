// The control link's page side under node: browser key events to X keysyms
// by table, the binary messages the server checks, and the keyboard's
// rules (a key is released with the keysym it was pressed with; every key
// held goes up when the page loses focus; a paste shortcut's key follows
// the paste event).
import assert from 'node:assert/strict';
import test from 'node:test';
import { buttonMessage, clipboardMessage, keyMessage, MAX_CLIPBOARD_BYTES, moveMessage, wheelMessage } from '../../web/control_link.js';
import { Keyboard } from '../../web/input/keyboard.js';
import { characterKeysym, keysymFor } from '../../web/input/keysyms.js';

test('key events become X keysyms', () => {
  const cases = [
    [{ key: 'a', code: 'KeyA' }, 0x61],
    [{ key: 'A', code: 'KeyA' }, 0x41],
    [{ key: '>', code: 'Period' }, 0x3e],
    [{ key: 'é', code: 'Digit2' }, 0xe9],                 // Latin-1 as itself
    [{ key: 'ž', code: 'KeyY' }, 0x0100017e],             // Unicode above it
    [{ key: 'л', code: 'KeyK' }, 0x0100043b],
    [{ key: '😀', code: '' }, 0x0101f600],                // past the BMP: one character, two UTF-16 units
    [{ key: 'Enter', code: 'Enter' }, 0xff0d],
    [{ key: 'Enter', code: 'NumpadEnter' }, 0xff8d],
    [{ key: 'Backspace', code: 'Backspace' }, 0xff08],
    [{ key: 'ArrowLeft', code: 'ArrowLeft' }, 0xff51],
    [{ key: 'F1', code: 'F1' }, 0xffbe],
    [{ key: 'F12', code: 'F12' }, 0xffc9],
    [{ key: 'Shift', code: 'ShiftLeft' }, 0xffe1],
    [{ key: 'Shift', code: 'ShiftRight' }, 0xffe2],
    [{ key: 'Control', code: 'ControlRight' }, 0xffe4],
    [{ key: 'AltGraph', code: 'AltRight' }, 0xfe03],     // not Alt_R
    [{ key: 'Alt', code: 'AltRight' }, 0xffea],
    [{ key: 'Meta', code: 'MetaLeft' }, 0xffeb],
    [{ key: 'Dead', code: 'BracketLeft' }, 0],            // composed first
    [{ key: 'Process', code: 'KeyA' }, 0],                // an input method's
    [{ key: 'Unidentified', code: '' }, 0],
  ];
  for (const [event, keysym] of cases) assert.equal(keysymFor(event), keysym, JSON.stringify(event));
  assert.equal(characterKeysym(0x0d), 0, 'control characters are keys, not characters');
  assert.equal(characterKeysym(0x7f), 0);
  assert.equal(characterKeysym(0xd800), 0);
});

test('messages are laid out as the server reads them', () => {
  assert.deepEqual([...keyMessage(0x0100043b, true)], [1, 1, 0x3b, 0x04, 0x00, 0x01]);
  assert.deepEqual([...keyMessage(0xff0d, false)], [1, 0, 0x0d, 0xff, 0, 0]);
  assert.deepEqual([...moveMessage(1919, 1079)], [2, 0, 0x7f, 0x07, 0x37, 0x04]);
  assert.deepEqual([...buttonMessage(3, true)], [3, 1, 3]);
  assert.deepEqual([...wheelMessage(-1, 2)], [4, 0, 0xff, 0xff, 2, 0]);
  assert.deepEqual([...clipboardMessage('ž')], [5, 0xc5, 0xbe]);
  assert.equal(clipboardMessage('x'.repeat(MAX_CLIPBOARD_BYTES)).length, 1 + MAX_CLIPBOARD_BYTES);
  assert.equal(clipboardMessage('x'.repeat(MAX_CLIPBOARD_BYTES + 1)), null);
});

class FakeTarget {
  constructor() {
    this.listeners = {};
  }
  addEventListener(name, listener) {
    this.listeners[name] = listener;
  }
  removeEventListener(name) {
    delete this.listeners[name];
  }
  fire(name, fields = {}) {
    const event = { preventDefault() { this.prevented = true; }, ...fields };
    this.listeners[name]?.(event);
    return event;
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 5));
const decode = (bytes) => `${bytes[1] ? 'down' : 'up'} ${new DataView(bytes.buffer).getUint32(2, true).toString(16)}`;

test('the keyboard releases what it pressed, and all of it when focus goes', async () => {
  const target = new FakeTarget();
  const sent = [];
  const keyboard = new Keyboard(target, (bytes) => sent.push(decode(bytes)));
  assert.equal(target.fire('keydown', { key: 'Shift', code: 'ShiftLeft', shiftKey: true }).prevented, true);
  target.fire('keydown', { key: 'A', code: 'KeyA', shiftKey: true });
  target.fire('keyup', { key: 'Shift', code: 'ShiftLeft' });
  target.fire('keyup', { key: 'a', code: 'KeyA' });          // Shift let go first: still "A" released
  target.fire('keydown', { key: 'x', code: 'KeyX' });
  target.fire('keydown', { key: 'Control', code: 'ControlLeft', ctrlKey: true });
  target.fire('blur');                                        // the tab loses focus with both held
  target.fire('keyup', { key: 'x', code: 'KeyX' });           // nothing more: already released
  target.fire('keydown', { key: 'Dead', code: 'BracketLeft' });
  assert.deepEqual(sent, ['down ffe1', 'down 41', 'up ffe1', 'up 41', 'down 78', 'down ffe3', 'up 78', 'up ffe3']);

  // Ctrl+V: the browser's paste (and its clipboard message) comes first.
  sent.length = 0;
  target.fire('keydown', { key: 'Control', code: 'ControlLeft', ctrlKey: true });
  const paste = target.fire('keydown', { key: 'v', code: 'KeyV', ctrlKey: true });
  assert.equal(paste.prevented, undefined, 'the paste shortcut is left to the browser');
  target.fire('keyup', { key: 'v', code: 'KeyV', ctrlKey: true });
  sent.push('paste event');
  await flush();
  assert.deepEqual(sent, ['down ffe3', 'paste event', 'down 76', 'up 76']);

  // Composed text is typed character by character.
  sent.length = 0;
  target.fire('compositionend', { data: 'ж!' });
  assert.deepEqual(sent, ['down 1000436', 'up 1000436', 'down 21', 'up 21']);
  keyboard.detach();
  assert.deepEqual(Object.keys(target.listeners), []);
});
