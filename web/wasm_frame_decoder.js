// One stream's decoder as the C++ decoder compiled to WebAssembly
// (wasm/viewer_decoder.cpp): the same frames, word for word, as
// `deskcodec decode`. JPEG payloads are decoded by the caller's image decoder
// and staged for the C++ decoder, which draws them where it draws its own;
// so are the VP9 frames of region streams (region_video.js), as planes that
// the C++ decoder turns into pixels.
import { RegionVideo } from './region_video.js';

const HEADER_BYTES = 16;
const PAYLOAD_JPEG = 1;
const DESKCODEC_BAD_PACKET = 3;  // deskcodec.h: a half that did not decode, or no packet

export class WasmFrameDecoder {
  // `createModule` is the emscripten factory of wasm/viewer_decoder.js and
  // `wasmBinary` the bytes of wasm/viewer_decoder.wasm. `decodeImage(bytes,
  // width, rows)` gives a JPEG's RGBA pixels at that size, top row first;
  // `decodeBitmap(bytes)`, where given, gives a whole-frame JPEG as a
  // bitmap to draw as it is (it is never kept as a reference, so its pixels
  // need not be read back).
  static async create(createModule, wasmBinary, stream, { decodeImage, decodeBitmap = null } = {}) {
    const module = await createModule({ wasmBinary, print: () => {}, printErr: () => {} });
    return new WasmFrameDecoder(module, stream, decodeImage, decodeBitmap);
  }

  constructor(module, { width, height, wholeFrame }, decodeImage, decodeBitmap) {
    this.module = module;
    this.width = width;
    this.height = height;
    this.wholeFrame = Boolean(wholeFrame);
    this.decodeImage = decodeImage;
    this.decodeBitmap = decodeBitmap;
    this.handle = module._viewer_create(width, height, this.wholeFrame ? 1 : 0);
    if (!this.handle) throw new Error(`cannot decode a ${width}x${height} stream`);
    this.bitmap = null;
    this.regions = new RegionVideo();
  }

  // The decoder's frame: B, G, R, X bytes, bottom row first (a view into the
  // module's memory, valid until the next call).
  get frame() {
    const at = this.module._viewer_frame(this.handle);
    return new Uint8Array(this.module.HEAPU8.buffer, at, this.width * this.height * 4);
  }

  // Decodes the next packet. Resolves to true when every half decoded; a
  // half that does not decode keeps its picture. Throws for bytes that are
  // not a packet (nothing is changed).
  async decode(packet) {
    if (this.wholeFrame && packet.length > 0 && packet[0] === 0xff && this.decodeBitmap) {
      try {
        this.bitmap = await this.decodeBitmap(packet);
      } catch {
        return false;
      }
      this.module._viewer_canvas_stale(this.handle);
      return true;
    }
    const jpegs = this.jpegPayloads(packet);
    const images = await Promise.all(jpegs.map(({ offset, length, rows }) =>
      this.decodeImage(packet.subarray(offset, offset + length), this.width, rows).catch(() => null)));
    const videos = await this.regions.decode(packet, this.wholeFrame);
    const { module, handle } = this;
    // Memory may grow in each call: its view is taken after it.
    const packetAt = module._viewer_packet(handle, packet.length);
    module.HEAPU8.set(packet, packetAt);
    for (const [index, image] of images.entries()) {
      if (!image) continue;  // not staged: the C++ decoder refuses the half
      const { offset, length, rows } = jpegs[index];
      const imageAt = module._viewer_scratch(handle, image.length);
      module.HEAPU8.set(image, imageAt);
      if (!module._viewer_stage_jpeg(handle, offset, length, this.width, rows)) throw new Error('out of memory');
    }
    for (const { offset, length, width, height, planes } of videos) {
      const planesAt = module._viewer_scratch(handle, planes.length);
      module.HEAPU8.set(planes, planesAt);
      if (!module._viewer_stage_video(handle, offset, length, width, height)) throw new Error('out of memory');
    }
    const status = module._viewer_decode(handle);
    if (status === 0) return true;
    if (status === DESKCODEC_BAD_PACKET) return false;
    throw new Error(`the decoder refused the packet (status ${status})`);
  }

  // The JPEG payloads of a packet, where the C++ decoder will look for them.
  jpegPayloads(packet) {
    if (this.wholeFrame) return packet.length > 0 && packet[0] === 0xff ? [{ offset: 0, length: packet.length, rows: this.height }] : [];
    if (packet.length < HEADER_BYTES) throw new Error(`packet of ${packet.length} bytes is shorter than its header`);
    const view = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
    const first = view.getUint32(0, true);
    const second = view.getUint32(8, true);
    if (HEADER_BYTES + first + second > packet.length) {
      throw new Error(`packet of ${packet.length} bytes announces ${HEADER_BYTES + first + second}`);
    }
    const rows = this.height >> 1;
    const found = [];
    if (view.getUint32(4, true) === PAYLOAD_JPEG) found.push({ offset: HEADER_BYTES, length: first, rows });
    if (view.getUint32(12, true) === PAYLOAD_JPEG) found.push({ offset: HEADER_BYTES + first, length: second, rows });
    return found;
  }

  // What to draw for the packet just decoded: a bitmap of the whole frame,
  // or `rows` rows of canvas pixels (R, G, B, 255) from row `top` (top row
  // 0), a view into the module's memory valid until the next call; rows 0
  // when nothing changed.
  present() {
    if (this.bitmap) {
      const bitmap = this.bitmap;
      this.bitmap = null;
      return { bitmap };
    }
    const { module, handle, width } = this;
    const rows = module._viewer_present(handle);
    const top = module._viewer_changed_top(handle);
    const at = module._viewer_canvas(handle) + top * width * 4;
    return { top, rows, pixels: new Uint8ClampedArray(module.HEAPU8.buffer, at, rows * width * 4) };
  }

  close() {
    this.regions.close();
    if (this.handle) this.module._viewer_destroy(this.handle);
    this.handle = 0;
  }
}
