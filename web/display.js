// The only code that touches the screen: sizes the canvas on the page,
// either 1:1 (one canvas pixel on one device pixel, whatever the page's zoom
// or the screen's density) or fitted to the window, and draws decoded
// pictures on it, or hands it over (as an OffscreenCanvas) to the decoding
// worker, which then draws. Pointer positions are mapped through
// screenToCanvas.
export class Display {
  constructor(canvas, window = globalThis.window) {
    this.canvas = canvas;
    this.window = window;
    this.context = null;
    this.handedOver = false;
    this.width = 0;
    this.height = 0;
    this.fit = false;
    window.addEventListener('resize', () => this.layout());
  }

  // The canvas for a worker to draw on, or null where the browser cannot
  // hand it over; the page then draws (draw()).
  handOver() {
    if (typeof this.canvas.transferControlToOffscreen !== 'function') return null;
    this.handedOver = true;
    return this.canvas.transferControlToOffscreen();
  }

  resize(width, height) {
    this.width = width;
    this.height = height;
    if (!this.handedOver) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    this.layout();
  }

  // `picture` from the decoder: {bitmap} (the whole frame) or {top, rows,
  // pixels} (canvas pixels of rows top .. top + rows - 1).
  draw(picture) {
    this.context ??= this.canvas.getContext('2d', { alpha: false });
    if (picture.bitmap) {
      this.context.imageSmoothingEnabled = false;
      this.context.drawImage(picture.bitmap, 0, 0, this.width, this.height);
      picture.bitmap.close();
    } else if (picture.rows > 0) {
      this.context.putImageData(new ImageData(picture.pixels, this.width, picture.rows), 0, picture.top);
    }
  }

  // The pixels drawn, where the page draws (RGBA, top row first).
  pixels() {
    this.context ??= this.canvas.getContext('2d', { alpha: false });
    return this.context.getImageData(0, 0, this.width, this.height).data;
  }

  setFit(fit) {
    this.fit = fit;
    this.layout();
  }

  // CSS pixels per canvas pixel.
  scale() {
    const { width, height } = this;
    if (!width || !height) return 1;
    if (!this.fit) return 1 / (this.window.devicePixelRatio || 1);
    return Math.min(this.window.innerWidth / width, this.window.innerHeight / height);
  }

  layout() {
    const scale = this.scale();
    const width = this.width * scale;
    const height = this.height * scale;
    const style = this.canvas.style;
    style.width = `${width}px`;
    style.height = `${height}px`;
    style.left = this.fit ? `${Math.max(0, (this.window.innerWidth - width) / 2)}px` : '0px';
    style.top = this.fit ? `${Math.max(0, (this.window.innerHeight - height) / 2)}px` : '0px';
    this.canvas.classList.toggle('fit', this.fit);
  }

  // A point of the canvas (its pixels) as client coordinates of the page.
  canvasToScreen(x, y) {
    const box = this.canvas.getBoundingClientRect();
    return { x: box.left + (x * box.width) / this.width, y: box.top + (y * box.height) / this.height };
  }

  // Client coordinates (a pointer event's clientX, clientY) as the canvas
  // pixel under them, or null outside the canvas.
  screenToCanvas(clientX, clientY) {
    const box = this.canvas.getBoundingClientRect();
    if (!box.width || !box.height) return null;
    const x = Math.floor(((clientX - box.left) * this.width) / box.width);
    const y = Math.floor(((clientY - box.top) * this.height) / box.height);
    if (x < 0 || y < 0 || x >= this.width || y >= this.height) return null;
    return { x, y };
  }
}
