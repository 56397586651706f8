// FastLZ level-2 blocks, decoded with every read checked against the block's
// end and every write against the output's capacity. The first byte's top
// three bits are ignored: the first instruction is always a literal run.

export const FASTLZ_TRUNCATED = -1;  // a run, length or distance byte past the block's end
export const FASTLZ_OVERFLOW = -2;   // output past the capacity
export const FASTLZ_BAD_DISTANCE = -3;  // a match from before the output's start
export const FASTLZ_EMPTY = -4;

const NEAR_OFFSETS = 8191;

// Decodes `length` bytes of `input` from `start` into `output` (at most
// `capacity` bytes); returns the count produced or one of the codes above.
export function fastlz2Decompress(input, start, length, output, capacity) {
  if (length <= 0) return FASTLZ_EMPTY;
  let ip = start;
  const ipEnd = start + length;
  let op = 0;
  let control = input[ip++] & 31;
  for (;;) {
    if (control < 32) {
      const run = control + 1;
      if (ipEnd - ip < run) return FASTLZ_TRUNCATED;
      if (capacity - op < run) return FASTLZ_OVERFLOW;
      output.set(input.subarray(ip, ip + run), op);
      ip += run;
      op += run;
    } else {
      let matchLength = (control >> 5) + 2;
      let offset = (control & 31) << 8;
      if (matchLength === 9) {
        for (;;) {
          if (ip >= ipEnd) return FASTLZ_TRUNCATED;
          const more = input[ip++];
          matchLength += more;
          if (matchLength > capacity - op) return FASTLZ_OVERFLOW;
          if (more !== 255) break;
        }
      }
      if (ip >= ipEnd) return FASTLZ_TRUNCATED;
      offset += input[ip++];
      if (offset === NEAR_OFFSETS) {
        if (ipEnd - ip < 2) return FASTLZ_TRUNCATED;
        offset += (input[ip] << 8) | input[ip + 1];
        ip += 2;
      }
      const distance = offset + 1;
      if (distance > op) return FASTLZ_BAD_DISTANCE;
      if (capacity - op < matchLength) return FASTLZ_OVERFLOW;
      copyMatch(output, op, distance, matchLength);
      op += matchLength;
    }
    if (ip >= ipEnd) break;
    control = input[ip++];
  }
  return op;
}

// The result of a byte-by-byte forward copy from `distance` bytes back.
function copyMatch(output, op, distance, length) {
  if (distance === 1) {
    output.fill(output[op - 1], op, op + length);
  } else if (distance >= length) {
    output.copyWithin(op, op - distance, op - distance + length);
  } else {
    // Overlapping: what is written so far repeats with the distance as its
    // period, so copy from a whole number of periods back, doubling the span.
    let done = 0;
    while (done < length) {
      const period = distance * Math.floor((distance + done) / distance);
      const count = Math.min(period, length - done);
      output.copyWithin(op + done, op + done - period, op + done - period + count);
      done += count;
    }
  }
}
