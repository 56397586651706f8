// The shared display's cursor, from its own messages. A viewer in control
// gets it as the page's own mouse cursor over the canvas, so it follows
// the hand with no delay; a viewer who only watches sees it drawn where the
// display's pointer is.
export class CursorView {
  // `display`: where the picture is (display.js), for its size and place.
  constructor(display, overlay) {
    this.display = display;
    this.screen = display.canvas;
    this.overlay = overlay;
    // The picture scaled (fitted, the window resized): the cursor follows.
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.place()).observe(this.screen);
    this.shape = null;
    this.position = null;
    this.local = false;
  }

  // true: the viewer's own mouse pointer is the display's.
  setLocal(local) {
    this.local = local;
    this.apply();
  }

  setShape({ width, height, hotX, hotY, rgba }) {
    const bytes = Uint8ClampedArray.from(atob(rgba), (c) => c.charCodeAt(0));
    if (bytes.length !== width * height * 4) return;
    this.overlay.width = width;
    this.overlay.height = height;
    this.overlay.getContext('2d').putImageData(new ImageData(bytes, width, height), 0, 0);
    this.shape = { width, height, hotX, hotY, url: this.overlay.toDataURL() };
    this.apply();
  }

  setPosition(x, y) {
    this.position = { x, y };
    this.place();
  }

  apply() {
    this.screen.style.cursor = this.local && this.shape
      ? `url(${this.shape.url}) ${this.shape.hotX} ${this.shape.hotY}, default`
      : '';
    this.place();
  }

  place() {
    const visible = !this.local && this.shape && this.position;
    this.overlay.hidden = !visible;
    if (!visible) return;
    const box = this.screen.getBoundingClientRect();
    const scaleX = box.width / Math.max(1, this.display.width);
    const scaleY = box.height / Math.max(1, this.display.height);
    const corner = this.display.canvasToScreen(this.position.x - this.shape.hotX, this.position.y - this.shape.hotY);
    const { style } = this.overlay;
    style.width = `${this.shape.width * scaleX}px`;
    style.height = `${this.shape.height * scaleY}px`;
    style.left = `${corner.x + window.scrollX}px`;
    style.top = `${corner.y + window.scrollY}px`;
  }
}
