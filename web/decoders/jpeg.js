// JPEG payloads: an image of the half, decoded by the browser's own image
// decoder and drawn over the half, which it then replaces as the reference
// (except in whole-frame mode, where a JPEG is shown but not kept).

// Decodes JPEG bytes to `width` x `rows` RGBA pixels, top row first, scaled
// nearest-neighbour when the image has another size.
export async function decodeImageInBrowser(bytes, width, rows) {
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }), {
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
  });
  try {
    const canvas = new OffscreenCanvas(width, rows);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.imageSmoothingEnabled = false;
    context.drawImage(bitmap, 0, 0, width, rows);
    return context.getImageData(0, 0, width, rows).data;
  } finally {
    bitmap.close();
  }
}

export class JpegPayload {
  constructor(decodeImage = decodeImageInBrowser) {
    this.decodeImage = decodeImage;
  }

  // False (the half untouched) when the image does not decode.
  async decode(half, payload) {
    let rgba;
    try {
      rgba = await this.decodeImage(payload, half.width, half.rows);
    } catch {
      return false;
    }
    const { width, rows, pixels } = half;
    const source = new Uint32Array(rgba.buffer, rgba.byteOffset, width * rows);
    // Picture row y is memory row rows - 1 - y: the half is stored bottom-up.
    for (let y = 0; y < rows; ++y) {
      const from = y * width;
      const to = (rows - 1 - y) * width;
      for (let x = 0; x < width; ++x) {
        const rgbaWord = source[from + x];
        pixels[to + x] = (0xff000000 | ((rgbaWord & 0xff) << 16) | (rgbaWord & 0xff00) | ((rgbaWord >>> 16) & 0xff)) >>> 0;
      }
    }
    half.touchedRows.fill(1);
    if (half.keepsJpegReference) half.reference.set(pixels);
    return true;
  }
}
