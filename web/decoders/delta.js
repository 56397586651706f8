// Delta payloads: one FastLZ level-2 block holding the half's delta stream.
import { fastlz2Decompress } from './fastlz2.js';
import { deltaStreamRoom, unpackDelta } from './delta_stream.js';

export class DeltaPayload {
  // Decodes into `half`; false (the half untouched) for a block that does
  // not decode or gives fewer bytes than the half has pixels.
  decode(half, payload) {
    const n = half.pixelCount;
    const scratch = half.scratch(deltaStreamRoom(n));
    const produced = fastlz2Decompress(payload, 0, payload.length, scratch, n * 4);
    if (produced < n) return false;
    // A stream too short for its entries reads zeros (unchanged pixels),
    // never what an earlier frame left in the scratch buffer.
    const room = deltaStreamRoom(n);
    if (produced < room) scratch.fill(0, produced, room);
    unpackDelta(half.pixels, scratch, half.reference, n, half.touchedRows, half.width);
    return true;
  }
}
