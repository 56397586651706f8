// The only code that touches the screen: draws decoded frames 1:1 on a
// canvas, top row at the top, fully opaque.
export class Display {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d', { alpha: false });
    this.image = null;
  }

  resize(width, height) {
    this.canvas.width = width;
    this.canvas.height = height;
    this.image = this.context.createImageData(width, height);
  }

  // `frame` holds B, G, R, X words with the bottom row first; only the rows
  // marked in `changedRows` (memory rows; all when absent) are drawn again.
  drawBottomUp(frame, changedRows = null) {
    const { width, height } = this.image;
    const source = new Uint32Array(frame.buffer, frame.byteOffset, width * height);
    const target = new Uint32Array(this.image.data.buffer);
    let top = height;
    let bottom = -1;
    for (let y = 0; y < height; ++y) {
      const row = height - 1 - y;
      if (changedRows && !changedRows[row]) continue;
      top = Math.min(top, y);
      bottom = y;
      const from = row * width;
      const to = y * width;
      for (let x = 0; x < width; ++x) {
        const word = source[from + x];
        target[to + x] = 0xff000000 | ((word & 0xff) << 16) | (word & 0xff00) | ((word >>> 16) & 0xff);
      }
    }
    if (bottom >= top) this.context.putImageData(this.image, 0, 0, 0, top, width, bottom - top + 1);
  }
}
