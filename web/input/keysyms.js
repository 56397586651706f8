// Browser key events to X keysyms, by table. A key that makes a character
// sends that character's keysym (Latin-1 as itself, anything else as
// Unicode, 0x01000000 + code point), so the layout of the viewer's keyboard
// decides what is typed; named keys and modifiers come from the tables.

// Modifiers by physical key, so left and right stay apart.
const BY_CODE = {
  ShiftLeft: 0xffe1, ShiftRight: 0xffe2,
  ControlLeft: 0xffe3, ControlRight: 0xffe4,
  AltLeft: 0xffe9, AltRight: 0xffea,
  MetaLeft: 0xffeb, MetaRight: 0xffec, OSLeft: 0xffeb, OSRight: 0xffec,
  CapsLock: 0xffe5, NumLock: 0xff7f, ScrollLock: 0xff14,
  NumpadEnter: 0xff8d,
};

// Keys that make no character, by the name the browser gives them.
const BY_NAME = {
  Backspace: 0xff08, Tab: 0xff09, Clear: 0xff0b, Enter: 0xff0d, Pause: 0xff13, Escape: 0xff1b,
  Delete: 0xffff, Home: 0xff50, ArrowLeft: 0xff51, ArrowUp: 0xff52, ArrowRight: 0xff53, ArrowDown: 0xff54,
  PageUp: 0xff55, PageDown: 0xff56, End: 0xff57, Insert: 0xff63, PrintScreen: 0xff61, ContextMenu: 0xff67,
  Help: 0xff6a, Compose: 0xff20, AltGraph: 0xfe03, Shift: 0xffe1, Control: 0xffe3, Alt: 0xffe9, Meta: 0xffeb,
};
for (let n = 1; n <= 24; ++n) BY_NAME[`F${n}`] = 0xffbe + n - 1;

// The keysym of one character (a code point).
export function characterKeysym(codePoint) {
  if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)) return codePoint;
  if (codePoint < 0x100 || (codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint > 0x10ffff) return 0;
  return 0x01000000 + codePoint;
}

// The keysym of a keydown or keyup, or 0 for keys that send nothing (dead
// keys and input methods compose first; their result comes as a character).
export function keysymFor(event) {
  if (event.key === 'AltGraph') return BY_NAME.AltGraph;
  if (BY_CODE[event.code]) return BY_CODE[event.code];
  if (BY_NAME[event.key]) return BY_NAME[event.key];
  const points = Array.from(event.key || '');
  if (points.length === 1) return characterKeysym(points[0].codePointAt(0));
  return 0;
}
