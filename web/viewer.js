// The viewer page: connects to the share's WebSocket, decodes every packet
// in order, draws it, and acknowledges it so the server sends the next one.
// On a control link (the hello says so) it also sends the viewer's keyboard,
// mouse and clipboard; on a view link it sends nothing else.
import { CursorView } from './cursor_view.js';
import { Display } from './display.js';
import { Clipboard } from './input/clipboard.js';
import { Keyboard } from './input/keyboard.js';
import { Pointer } from './input/pointer.js';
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
  control: false,       // this page sends input
  pointer: null,        // the display's pointer, {x, y}
  clipboard: null,      // the display's clipboard text, on a control link
};
window.deskcodecViewer = view;

const screen = document.getElementById('screen');
const display = new Display(screen);
const cursor = new CursorView(screen, document.getElementById('cursor'));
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
  let input = [];
  let clipboard = null;
  const send = (bytes) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(bytes);
  };

  function startInput() {
    clipboard = new Clipboard(document, send);
    input = [new Keyboard(window, send), new Pointer(screen, send), clipboard];
    screen.tabIndex = 0;
    screen.focus();
  }

  function stopInput() {
    for (const part of input) part.detach();
    input = [];
    clipboard = null;
  }

  // Cursor, pointer and clipboard messages are not held up behind decoding.
  function handleDesktop(message) {
    if (message.type === 'cursor') cursor.setShape(message);
    else if (message.type === 'pointer') {
      view.pointer = { x: message.x, y: message.y };
      cursor.setPosition(message.x, message.y);
    } else if (message.type === 'clipboard' && clipboard) {
      view.clipboard = message.text;
      clipboard.received(message.text);
    } else return false;
    return true;
  }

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
        view.control = message.control === true;
        cursor.setLocal(view.control);
        if (view.control && !input.length) startInput();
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
    if (typeof event.data === 'string' && event.data.charCodeAt(0) === 123 && handleDesktop(JSON.parse(event.data))) return;
    work = work.then(() => handle(event.data));
  };
  socket.onclose = (event) => {
    stopInput();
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
