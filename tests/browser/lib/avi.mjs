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

// A session file of `packets` with the headers of the session `template`
// (same size and kind), written without an index: `deskcodec repair` makes
// it whole.
export function writeUnindexedSession(file, template, packets) {
  const bytes = fs.readFileSync(template);
  const movi = bytes.indexOf('movi', 12, 'latin1');
  if (movi < 8) throw new Error(`${template} has no movi list`);
  const chunks = packets.map((packet) => {
    const head = Buffer.alloc(8);
    head.write('00dc', 0, 'latin1');
    head.writeUInt32LE(packet.length, 4);
    return Buffer.concat([head, Buffer.from(packet), Buffer.alloc(packet.length & 1)]);
  });
  const list = Buffer.concat(chunks);
  const listHead = Buffer.alloc(12);
  listHead.write('LIST', 0, 'latin1');
  listHead.writeUInt32LE(4 + list.length, 4);
  listHead.write('movi', 8, 'latin1');
  const out = Buffer.concat([bytes.subarray(0, movi - 8), listHead, list]);
  out.writeUInt32LE(out.length - 8, 4);
  fs.writeFileSync(file, out);
}
