// The page's side of the decoding worker (decode_worker.js): start a stream,
// then decode packets one after another, each answered once it is drawn (or
// with what to draw, when the page draws).
export class StreamDecoder {
  // `canvas`, an OffscreenCanvas, is handed to the worker, which then draws.
  constructor({ canvas = null, workerUrl = new URL('decode_worker.js', import.meta.url) } = {}) {
    this.worker = new Worker(workerUrl, { type: 'module' });
    this.waiting = [];
    this.worker.onmessage = ({ data }) => this.waiting.shift()?.(data);
    this.worker.onerror = (event) => {
      for (const resolve of this.waiting.splice(0)) resolve({ type: 'failed', ok: false, error: event.message || 'the decoding worker failed' });
    };
    if (canvas) this.worker.postMessage({ type: 'canvas', canvas }, [canvas]);
  }

  request(message, transfer = []) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.worker.postMessage(message, transfer);
    });
  }

  // Resolves to {engine: 'wasm' | 'js', note}: which decoder runs, and why
  // not WebAssembly when not. `javascript` asks for the JavaScript decoders.
  start(stream, { javascript = false } = {}) {
    const { width, height, wholeFrame } = stream;
    return this.request({ type: 'start', stream: { width, height, wholeFrame }, javascript });
  }

  // `packet` (a Uint8Array) is handed over to the worker. Resolves to {ok,
  // error, picture, decodeMs, presentMs}; `picture` is null when the worker
  // drew it, else {bitmap} or {top, rows, pixels} for the page to draw.
  decode(packet) {
    const bytes = packet.byteOffset === 0 && packet.byteLength === packet.buffer.byteLength ? packet.buffer : packet.slice().buffer;
    return this.request({ type: 'packet', packet: bytes }, [bytes]);
  }

  // Hands a drawn picture's pixels back to the worker to fill again.
  recycle(picture) {
    if (picture?.pixels) this.worker.postMessage({ type: 'spare', buffer: picture.pixels.buffer }, [picture.pixels.buffer]);
  }

  // The pixels of the canvas the worker draws on (RGBA, top row first).
  async pixels() {
    return (await this.request({ type: 'pixels' })).pixels;
  }

  close() {
    this.worker.terminate();
  }
}
