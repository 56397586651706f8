// The viewer's mouse on the canvas, as pointer moves, buttons and wheel
// notches in the shared screen's pixels. `toScreen(clientX, clientY)` maps
// page coordinates to screen ones, {x, y} or null off the picture (the
// canvas may be scaled to fit).
import { buttonMessage, MAX_WHEEL_NOTCHES, moveMessage, wheelMessage } from '../control_link.js';

// Browser button numbers to X's: left, middle, right, back, forward.
const X_BUTTONS = [1, 2, 3, 8, 9];
const PIXELS_PER_NOTCH = 100;
const LINES_PER_NOTCH = 3;

export function canvasToScreen(canvas) {
  return (clientX, clientY) => {
    const box = canvas.getBoundingClientRect();
    const x = Math.floor(((clientX - box.left) * canvas.width) / Math.max(1, box.width));
    const y = Math.floor(((clientY - box.top) * canvas.height) / Math.max(1, box.height));
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return null;
    return { x, y };
  };
}

export class Pointer {
  constructor(canvas, send, toScreen = canvasToScreen(canvas)) {
    this.canvas = canvas;
    this.send = send;
    this.toScreen = toScreen;
    this.last = null;
    this.buttons = new Set();
    this.wheel = [0, 0];
    this.listeners = {
      pointermove: (event) => this.move(event),
      pointerdown: (event) => this.button(event, true),
      pointerup: (event) => this.button(event, false),
      wheel: (event) => this.onWheel(event),
      contextmenu: (event) => event.preventDefault(),
    };
    for (const [name, listener] of Object.entries(this.listeners)) {
      canvas.addEventListener(name, listener, name === 'wheel' ? { passive: false } : undefined);
    }
  }

  detach() {
    for (const button of this.buttons) this.send(buttonMessage(button, false));
    this.buttons.clear();
    for (const [name, listener] of Object.entries(this.listeners)) this.canvas.removeEventListener(name, listener);
  }

  move(event) {
    const point = this.toScreen(event.clientX, event.clientY);
    if (!point) return;  // off the picture (a drag held past its edge)
    const { x, y } = point;
    if (this.last && this.last[0] === x && this.last[1] === y) return;
    this.last = [x, y];
    this.send(moveMessage(x, y));
  }

  button(event, down) {
    const button = X_BUTTONS[event.button];
    if (!button) return;
    event.preventDefault();
    this.move(event);
    if (down) {
      this.canvas.focus?.();
      this.canvas.setPointerCapture?.(event.pointerId);
      this.buttons.add(button);
    } else {
      if (!this.buttons.has(button)) return;
      this.buttons.delete(button);
    }
    this.send(buttonMessage(button, down));
  }

  onWheel(event) {
    event.preventDefault();
    this.move(event);
    const unit = event.deltaMode === 1 ? LINES_PER_NOTCH : event.deltaMode === 2 ? 1 / 10 : PIXELS_PER_NOTCH;
    this.wheel[0] += event.deltaX / unit;
    this.wheel[1] += event.deltaY / unit;
    const notches = this.wheel.map((value) => Math.trunc(value));
    if (!notches[0] && !notches[1]) return;
    this.wheel = this.wheel.map((value, i) => value - notches[i]);
    const clamp = (value) => Math.max(-MAX_WHEEL_NOTCHES, Math.min(MAX_WHEEL_NOTCHES, value));
    this.send(wheelMessage(clamp(notches[0]), clamp(notches[1])));
  }
}
