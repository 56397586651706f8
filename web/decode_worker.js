// The decoding worker: one stream's decoder at a time, the C++ decoder as
// WebAssembly where the browser runs WebAssembly with SIMD, else the
// JavaScript decoders. Given the page's canvas (an OffscreenCanvas) it draws
// each picture itself, straight from the decoder's memory; otherwise it
// hands the pictures to the page. Messages (see stream_decoder.js):
//   in   {type: 'canvas', canvas: OffscreenCanvas}
//        {type: 'start', stream: {width, height, wholeFrame}, javascript}
//        {type: 'packet', packet: ArrayBuffer}
//        {type: 'spare', buffer: ArrayBuffer}   a picture's pixels, drawn
//        {type: 'pixels'}
//   out  {type: 'started', engine: 'wasm' | 'js', note}
//        {type: 'decoded', ok, error, picture, decodeMs, presentMs}   one per packet;
//                                   picture null when drawn here
//        {type: 'pixels', pixels}   the canvas's RGBA pixels, top row first
import { decodeImageInBrowser } from './decoders/jpeg.js';
import { defaultKinds, FrameDecoder } from './frame_decoder.js';
import { WasmFrameDecoder } from './wasm_frame_decoder.js';

let wasm = null;  // a promise of {createModule, wasmBinary}
let decoder = null;
let canvas = null;
let context = null;
// Buffers of pictures the page has drawn and handed back: a picture is copied
// into one rather than into a new buffer, which costs more than the copy.
const spares = [];

// The picture in a buffer of its own, to hand over to the page.
function ownPicture(picture) {
  if (picture.bitmap) return { picture, transfer: [picture.bitmap] };
  const bytes = picture.pixels.byteLength;
  const at = spares.findIndex((buffer) => buffer.byteLength >= bytes);
  // Made for the whole frame, so that it fits every picture that follows.
  const buffer = at >= 0 ? spares.splice(at, 1)[0] : new ArrayBuffer(decoder.width * decoder.height * 4);
  const pixels = new Uint8ClampedArray(buffer, 0, bytes);
  pixels.set(picture.pixels);
  return { picture: { top: picture.top, rows: picture.rows, pixels }, transfer: [buffer] };
}

function draw(picture) {
  if (picture.bitmap) {
    context.imageSmoothingEnabled = false;
    context.drawImage(picture.bitmap, 0, 0, canvas.width, canvas.height);
    picture.bitmap.close();
  } else if (picture.rows > 0) {
    context.putImageData(new ImageData(picture.pixels, canvas.width, picture.rows), 0, picture.top);
  }
}

function loadWasm() {
  wasm ??= (async () => {
    if (typeof WebAssembly !== 'object') throw new Error('this browser has no WebAssembly');
    const response = await fetch(new URL('wasm/viewer_decoder.wasm', import.meta.url));
    if (!response.ok) throw new Error('this share was built without the WebAssembly decoder');
    const wasmBinary = new Uint8Array(await response.arrayBuffer());
    if (!WebAssembly.validate(wasmBinary)) throw new Error('this browser does not run WebAssembly with SIMD');
    const { default: createModule } = await import('./wasm/viewer_decoder.js');
    return { createModule, wasmBinary };
  })();
  return wasm;
}

const decodeBitmap = (bytes) => createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));

async function start(stream, javascript) {
  decoder?.close?.();
  decoder = null;
  spares.length = 0;
  if (canvas) {
    // Resizing clears the canvas: the picture stays until a stream of
    // another size starts.
    if (canvas.width !== stream.width || canvas.height !== stream.height) {
      canvas.width = stream.width;
      canvas.height = stream.height;
    }
    context = canvas.getContext('2d', { alpha: false });
  }
  try {
    if (javascript) throw new Error('the page asked for the JavaScript decoders');
    const { createModule, wasmBinary } = await loadWasm();
    decoder = await WasmFrameDecoder.create(createModule, wasmBinary, stream, { decodeImage: decodeImageInBrowser, decodeBitmap });
    return { engine: 'wasm', note: '' };
  } catch (error) {
    const { decompress } = await import('./vendor/fzstd.js');
    decoder = new FrameDecoder(stream, defaultKinds({ decompress }));
    return { engine: 'js', note: error.message };
  }
}

async function decode(packet) {
  const started = performance.now();
  let ok = false;
  let error = '';
  try {
    ok = await decoder.decode(new Uint8Array(packet));
    if (!ok) error = 'a half did not decode';
  } catch (caught) {
    error = caught.message;
  }
  const decoded = performance.now();
  const shown = decoder.present();
  let picture = null;
  let transfer = [];
  if (context) {
    draw(shown);
  } else {
    ({ picture, transfer } = ownPicture(shown));
  }
  return { result: { ok, error, picture, decodeMs: decoded - started, presentMs: performance.now() - decoded }, transfer };
}

// Every message that asks for an answer gets one, even when handling it
// fails, so that the page never waits for good.
const failed = {
  start: (error) => ({ type: 'started', engine: 'none', note: error.message }),
  packet: (error) => ({ type: 'decoded', ok: false, error: error.message, picture: null, decodeMs: 0, presentMs: 0 }),
  pixels: () => ({ type: 'pixels', pixels: new Uint8ClampedArray(0) }),
};

async function handle(data) {
  if (data.type === 'canvas') {
    canvas = data.canvas;
  } else if (data.type === 'start') {
    self.postMessage({ type: 'started', ...(await start(data.stream, data.javascript)) });
  } else if (data.type === 'packet') {
    const { result, transfer } = await decode(data.packet);
    self.postMessage({ type: 'decoded', ...result }, transfer);
  } else if (data.type === 'spare') {
    spares.push(data.buffer);
    if (spares.length > 3) spares.shift();
  } else if (data.type === 'pixels') {
    const pixels = context ? context.getImageData(0, 0, canvas.width, canvas.height).data : new Uint8ClampedArray(0);
    self.postMessage({ type: 'pixels', pixels }, [pixels.buffer]);
  }
}

let work = Promise.resolve();
self.onmessage = ({ data }) => {
  work = work.then(() => handle(data)).catch((error) => {
    if (failed[data.type]) self.postMessage(failed[data.type](error));
  });
};
