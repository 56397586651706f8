// The share's protocol, and only it: the WebSocket at TOKEN/stream, its
// messages, acknowledgements and reconnecting. It draws nothing; the page
// (or a headless driver) gives it a handler per event.
//
//   server -> viewer, text    {"type":"hello", width, height, wholeFrame,
//                              lossless, fps, name, serverTime}    first
//                             {"type":"end", frames}   the input has ended
//   server -> viewer, binary  u32 frame number, u32 encode time (us),
//                             f64 capture time (ms since 1970, server
//                             clock), all little-endian; then one packet
//   server -> viewer, text    {"type":"cursor"|"pointer"|"clipboard", ...}
//                             a live display's cursor shape, pointer
//                             position and (control links) clipboard text
//   viewer -> server, text    "ack" once a packet is drawn
//   viewer -> server, binary  input, on a control link (control_link.js)
//   close codes               1001 the share was stopped, 1008 and 1013
//                             this viewer was turned away
//
// States, told apart by what the server said:
//   connecting, live
//   ended     the server said the input ended, or closed saying it stopped
//   refused   the server turned this viewer away (retrying)
//   gone      the connection dropped without a word (retrying)
//   invalid   the server answers 403 to this link: a restarted share has a
//             new token (no more retrying)
export const PREFIX_BYTES = 16;
const CLOSE_STOPPED = 1001;
const CLOSE_POLICY = 1008;
const CLOSE_TRY_LATER = 1013;
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 10000;
const DESKTOP_MESSAGES = new Set(['cursor', 'pointer', 'clipboard']);

export function streamUrl(pageUrl) {
  const url = new URL('stream', pageUrl);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.search = '';
  url.hash = '';
  return url.href;
}

export class ShareClient {
  // `pageUrl`: the share's link (TOKEN/ in its path). Handlers, each
  // optional: onHello(hello); onPacket({frameNumber, encodeMicros,
  // captureMs, packet, bytes}), whose promise is awaited before the packet is
  // acknowledged; onState(state, detail) with detail {reason, retryMs};
  // onDesktop(message) for cursor, pointer and clipboard messages, which
  // are not held up behind decoding.
  constructor(pageUrl, { onHello, onPacket, onState, onDesktop } = {}) {
    this.pageUrl = pageUrl;
    this.onDesktop = onDesktop || (() => {});
    this.onHello = onHello || (() => {});
    this.onPacket = onPacket || (async () => {});
    this.onState = onState || (() => {});
    this.state = 'idle';
    this.hello = null;
    this.connectAttempts = 0;
    this.retryMs = RETRY_FIRST_MS;
    this.socket = null;
    this.timer = null;
    this.stopped = false;
  }

  start() {
    this.stopped = false;
    this.connect();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    this.socket?.close();
  }

  // Sends a binary message (a control link's input) when connected.
  send(bytes) {
    if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(bytes);
  }

  setState(state, detail = {}) {
    this.state = state;
    this.onState(state, detail);
  }

  connect() {
    ++this.connectAttempts;
    this.setState('connecting');
    const socket = new WebSocket(streamUrl(this.pageUrl));
    this.socket = socket;
    socket.binaryType = 'arraybuffer';
    let opened = false;
    let ended = false;
    let work = Promise.resolve();
    socket.onopen = () => {
      opened = true;
    };
    const handle = async (data) => {
      if (typeof data === 'string') {
        const message = JSON.parse(data);
        if (message.type === 'hello') {
          this.hello = message;
          this.retryMs = RETRY_FIRST_MS;
          await this.onHello(message);
          this.setState('live');
        } else if (message.type === 'end') {
          ended = true;
          this.setState('ended', { reason: 'input ended' });
        }
        return;
      }
      if (!this.hello || data.byteLength < PREFIX_BYTES) return;
      const prefix = new DataView(data, 0, PREFIX_BYTES);
      await this.onPacket({
        frameNumber: prefix.getUint32(0, true),
        encodeMicros: prefix.getUint32(4, true),
        captureMs: prefix.getFloat64(8, true),
        packet: new Uint8Array(data, PREFIX_BYTES),
        bytes: data.byteLength,
      });
      if (socket.readyState === WebSocket.OPEN) socket.send('ack');
    };
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') {
        const message = JSON.parse(event.data);
        if (DESKTOP_MESSAGES.has(message.type)) {
          this.onDesktop(message);
          return;
        }
      }
      work = work.then(() => handle(event.data));
    };
    socket.onclose = (event) => {
      work.then(() => this.closed(event, { opened, ended }));
    };
  }

  async closed(event, { opened, ended }) {
    if (this.stopped) return;
    if (event.code === CLOSE_STOPPED) {
      this.setState('ended', { reason: 'stopped' });
      return;
    }
    if (ended) return;  // the input had ended: nothing more will come
    if (event.code === CLOSE_TRY_LATER || event.code === CLOSE_POLICY) {
      this.setState('refused', { reason: event.reason || 'no reason given', retryMs: this.retryMs });
    } else if (!opened && (await this.linkRefused())) {
      this.setState('invalid');
      return;
    } else {
      this.setState('gone', { retryMs: this.retryMs });
    }
    this.timer = setTimeout(() => this.connect(), this.retryMs);
    this.retryMs = Math.min(RETRY_MAX_MS, this.retryMs * 2);
  }

  // A WebSocket that never opened tells nothing of why; the page's own link
  // does: 403 once the share no longer knows its token.
  async linkRefused() {
    try {
      const response = await fetch(this.pageUrl, { method: 'HEAD', cache: 'no-store' });
      return response.status === 403;
    } catch {
      return false;  // no answer: the server is not there
    }
  }
}
