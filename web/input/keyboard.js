// The viewer's keyboard, sent as X keysyms. A key is released with the
// keysym it was pressed with (Shift let go before the letter still releases
// "A"), and every key held is released when the page loses focus, so no key
// stays down on the shared display. Text an input method composes is typed
// character by character.
import { characterKeysym, keysymFor } from './keysyms.js';
import { keyMessage } from '../control_link.js';

// Ctrl+V and Shift+Insert: the browser's paste event carries the viewer's
// clipboard, which goes first, so the key that pastes it follows it.
function isPasteShortcut(event) {
  return ((event.ctrlKey || event.metaKey) && !event.altKey && (event.key === 'v' || event.key === 'V')) ||
    (event.shiftKey && event.key === 'Insert');
}

export class Keyboard {
  constructor(target, send) {
    this.target = target;
    this.send = send;
    this.down = new Map();  // KeyboardEvent.code -> keysym sent
    this.deferred = new Set();  // codes whose press waits for the paste event
    this.listeners = {
      keydown: (event) => this.onKeyDown(event),
      keyup: (event) => this.onKeyUp(event),
      blur: () => this.releaseAll(),
      compositionend: (event) => this.type(event.data || ''),
    };
    for (const [name, listener] of Object.entries(this.listeners)) target.addEventListener(name, listener);
  }

  detach() {
    this.releaseAll();
    for (const [name, listener] of Object.entries(this.listeners)) this.target.removeEventListener(name, listener);
  }

  onKeyDown(event) {
    if (event.isComposing) return;
    const keysym = keysymFor(event);
    if (!keysym) return;
    const code = event.code || event.key;
    if (isPasteShortcut(event)) {
      this.deferred.add(code);
      setTimeout(() => {
        this.deferred.delete(code);
        this.press(code, keysym);
      }, 0);
      return;
    }
    event.preventDefault();
    this.press(code, keysym);
  }

  press(code, keysym) {
    const held = this.down.get(code);
    if (held !== undefined && held !== keysym) this.send(keyMessage(held, false));
    this.down.set(code, keysym);
    this.send(keyMessage(keysym, true));
  }

  onKeyUp(event) {
    const code = event.code || event.key;
    if (this.deferred.has(code)) {
      // The press is still to come: the release follows it.
      setTimeout(() => this.release(code), 0);
      return;
    }
    if (this.down.has(code)) event.preventDefault();
    this.release(code);
  }

  release(code) {
    const keysym = this.down.get(code);
    if (keysym === undefined) return;
    this.down.delete(code);
    this.send(keyMessage(keysym, false));
  }

  releaseAll() {
    for (const keysym of this.down.values()) this.send(keyMessage(keysym, false));
    this.down.clear();
  }

  type(text) {
    for (const character of text) {
      const keysym = characterKeysym(character.codePointAt(0));
      if (!keysym) continue;
      this.send(keyMessage(keysym, true));
      this.send(keyMessage(keysym, false));
    }
  }
}
