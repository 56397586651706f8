// The page's side of the decoding worker (decode_worker.js): start a stream,
// then decode packets one after another, each answered with what to draw.
export class StreamDecoder {
  constructor(workerUrl = new URL('decode_worker.js', import.meta.url)) {
    this.worker = new Worker(workerUrl, { type: 'module' });
    this.waiting = [];
    this.worker.onmessage = ({ data }) => this.waiting.shift()?.(data);
    this.worker.onerror = (event) => {
      for (const resolve of this.waiting.splice(0)) resolve({ type: 'failed', ok: false, error: event.message || 'the decoding worker failed' });
    };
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
  // error, picture, decodeMs}; `picture` is {bitmap} or {top, rows, pixels}.
  decode(packet) {
    const bytes = packet.byteOffset === 0 && packet.byteLength === packet.buffer.byteLength ? packet.buffer : packet.slice().buffer;
    return this.request({ type: 'packet', packet: bytes }, [bytes]);
  }

  // Hands a drawn picture's pixels back to the worker to fill again.
  recycle(picture) {
    if (picture.pixels) this.worker.postMessage({ type: 'spare', buffer: picture.pixels.buffer }, [picture.pixels.buffer]);
  }

  close() {
    this.worker.terminate();
  }
}
