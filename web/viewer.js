// The viewer page: connects to the share's WebSocket, decodes every packet
// in order, draws it, and acknowledges it so the server sends the next one.
// The page sends nothing else: the share is view-only.
import { Display } from './display.js';
import { defaultKinds, FrameDecoder } from './frame_decoder.js';
import { StatusLine } from './status_line.js';
import { decompress } from './vendor/fzstd.js';

const PREFIX_BYTES = 16;
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 10000;

// What the page is doing, readable from the console (and by tests).
const view = {
  state: 'connecting',  // connecting, live, ended, gone, refused
  hello: null,
  frameNumber: 0,       // input frame number of the picture shown
  framesShown: 0,
  decodeErrors: 0,
  connectAttempts: 0,
  latenciesMs: [],      // capture to display, last few hundred frames
};
window.deskcodecViewer = view;

const display = new Display(document.getElementById('screen'));
const status = new StatusLine(document);
let retryMs = RETRY_FIRST_MS;

function streamUrl() {
  const url = new URL('stream', window.location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.search = '';
  url.hash = '';
  return url.href;
}

function setState(state, notice) {
  view.state = state;
  status.setState(state, notice);
}

function connect() {
  ++view.connectAttempts;
  setState('connecting');
  const socket = new WebSocket(streamUrl());
  socket.binaryType = 'arraybuffer';
  let decoder = null;
  let clockOffsetMs = 0;
  let work = Promise.resolve();

  async function handle(data) {
    if (typeof data === 'string') {
      const message = JSON.parse(data);
      if (message.type === 'hello') {
        view.hello = message;
        // Wall clocks of server and browser agree on one machine (and under
        // NTP); a clock that is off by seconds is measured against instead.
        const offset = Date.now() - message.serverTime;
        clockOffsetMs = Math.abs(offset) > 1000 ? offset : 0;
        decoder = new FrameDecoder(message, defaultKinds({ decompress }));
        display.resize(message.width, message.height);
        status.startStream(message);
        retryMs = RETRY_FIRST_MS;
        setState('live');
      } else if (message.type === 'end') {
        setState('ended', 'The share has ended. This is its last picture.');
      }
      return;
    }
    if (!decoder) return;
    const bytes = new Uint8Array(data);
    const prefix = new DataView(data, 0, PREFIX_BYTES);
    const frameNumber = prefix.getUint32(0, true);
    const captureMs = prefix.getFloat64(8, true);
    try {
      if (!(await decoder.decode(bytes.subarray(PREFIX_BYTES)))) ++view.decodeErrors;
    } catch (error) {
      ++view.decodeErrors;
      console.warn(`frame ${frameNumber}: ${error.message}`);
    }
    view.frameNumber = frameNumber;
    display.drawBottomUp(decoder.frame, decoder.changedRows);
    ++view.framesShown;
    if (socket.readyState === WebSocket.OPEN) socket.send('ack');
    const latencyMs = Date.now() - clockOffsetMs - captureMs;
    view.latenciesMs.push(latencyMs);
    if (view.latenciesMs.length > 600) view.latenciesMs.splice(0, view.latenciesMs.length - 600);
    status.frameShown(data.byteLength, latencyMs);
  }

  socket.onmessage = (event) => {
    work = work.then(() => handle(event.data));
  };
  socket.onclose = (event) => {
    work.then(() => {
      if (event.code === 1013 || event.code === 1008) {
        setState('refused', `The share turned this viewer away: ${event.reason || 'no reason given'}. Retrying…`);
      } else if (view.state === 'ended') {
        setState('gone', 'The share has ended and its server has stopped. Retrying…');
      } else {
        setState('gone', `The server has gone away. Retrying in ${Math.round(retryMs / 1000)} s…`);
      }
      setTimeout(connect, retryMs);
      retryMs = Math.min(RETRY_MAX_MS, retryMs * 2);
    });
  };
}

connect();
