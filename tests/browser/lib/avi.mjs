// The packets of a session file, in order: the '00dc' chunks of its movi list.
import fs from 'node:fs';

export function readSessionPackets(file) {
  const bytes = fs.readFileSync(file);
  const tag = (at) => bytes.toString('latin1', at, at + 4);
  const packets = [];
  const walk = (start, end) => {
    for (let at = start; at + 8 <= end; ) {
      const id = tag(at);
      const size = bytes.readUInt32LE(at + 4);
      if (id === 'RIFF' || id === 'LIST') {
        walk(at + 12, Math.min(end, at + 8 + size));
      } else if (id === '00dc' || id === '00db') {
        packets.push(new Uint8Array(bytes.buffer, bytes.byteOffset + at + 8, size));
      }
      at += 8 + size + (size & 1);
    }
  };
  walk(0, bytes.length);
  return packets;
}
