// The viewer page: a ShareClient for the protocol, a decoding worker, the
// display and the status line, wired together; on a control link (the hello
// says so) also the viewer's keyboard, mouse and clipboard, sent to the
// server, and on a live display its cursor. Nothing runs on import:
// startViewer() starts it (main.js does, for the page the share serves).
import { CursorView } from './cursor_view.js';
import { Display } from './display.js';
import { Clipboard } from './input/clipboard.js';
import { Keyboard } from './input/keyboard.js';
import { Pointer } from './input/pointer.js';
import { REGION_REFUSAL, regionSupport } from './region_video.js';
import { ShareClient } from './share_client.js';
import { StatusLine } from './status_line.js';
import { StreamDecoder } from './stream_decoder.js';

const KEPT_FIGURES = 600;

function noticeFor(state, { reason, retryMs } = {}) {
  const retry = retryMs ? ` Retrying in ${Math.round(retryMs / 1000)} s…` : '';
  switch (state) {
    case 'ended':
      return reason === 'stopped' ? 'The share was stopped. This is its last picture.' : 'The share has ended. This is its last picture.';
    case 'refused':
      return `The share turned this viewer away: ${reason}.${retry}`;
    case 'gone':
      return `The server has gone away.${retry}`;
    case 'invalid':
      return 'This link is no longer valid: the share was started again or stopped. Ask for its new link.';
    default:
      return '';
  }
}

// Starts the viewer in `document`, for the share at `url` (the page's own
// address by default; `?decoder=js` in it asks for the JavaScript decoders,
// as `javascript` does). Returns the live figures (also
// window.deskcodecViewer) with the client, the display and stop().
export function startViewer(document, { url = document.location.href, javascript = false } = {}) {
  javascript ||= new URL(url).searchParams.get('decoder') === 'js';
  const window = document.defaultView;
  const view = {
    state: 'connecting',
    hello: null,
    regionRefusal: '',  // why this browser cannot show the share's video regions
    engine: '',          // 'wasm' or 'js': which decoder the worker runs
    engineNote: '',      // why not WebAssembly, when not
    frameNumber: 0,      // input frame number of the picture shown
    framesShown: 0,
    decodeErrors: 0,
    connectAttempts: 0,
    latenciesMs: [],     // capture to display, last few hundred frames
    shownAtMs: [],       // performance.now() when each was shown, the same frames
    drawMs: [],          // packet received to picture drawn, the same frames
    partsMs: [],         // [decode, canvas pixels (and drawing, in the worker), drawing in the page] of the same frames
    bytesShown: [],      // bytes of each message, the same frames
    control: false,      // this page sends input
    pointer: null,       // the display's pointer, {x, y}
    clipboard: null,     // the display's clipboard text, on a control link
  };
  window.deskcodecViewer = view;
  const display = new Display(document.getElementById('screen'), window);
  const status = new StatusLine(document, display);
  const decoder = new StreamDecoder({ canvas: display.handOver() });
  let clockOffsetMs = 0;
  const screen = document.getElementById('screen');
  const cursor = new CursorView(display, document.getElementById('cursor'));
  let input = [];
  let clipboard = null;
  const send = (bytes) => client.send(bytes);
  const startInput = () => {
    clipboard = new Clipboard(document, send);
    const toScreen = (clientX, clientY) => display.screenToCanvas(clientX, clientY);
    input = [new Keyboard(window, send), new Pointer(screen, send, toScreen), clipboard];
    screen.focus();
  };
  const stopInput = () => {
    for (const part of input) part.detach();
    input = [];
    clipboard = null;
  };

  const keep = (list, value) => {
    list.push(value);
    if (list.length > KEPT_FIGURES) list.splice(0, list.length - KEPT_FIGURES);
  };

  const client = new ShareClient(url, {
    async onHello(hello) {
      view.hello = hello;
      // Wall clocks of server and browser agree on one machine (and under
      // NTP); a clock that is off by seconds is measured against instead.
      const offset = Date.now() - hello.serverTime;
      clockOffsetMs = Math.abs(offset) > 1000 ? offset : 0;
      const { engine, note } = await decoder.start(hello, { javascript });
      view.engine = engine;
      view.engineNote = note;
      if (note) console.info(`deskcodec viewer: decoding in JavaScript: ${note}`);
      display.resize(hello.width, hello.height);
      status.startStream(hello, engine);
      view.control = hello.control === true;
      cursor.setLocal(view.control);
      if (view.control && !input.length) startInput();
      view.regionRefusal = hello.mixed ? await regionSupport(hello.width, hello.height) : '';
      if (view.regionRefusal) status.showNotice(view.regionRefusal);
    },
    async onPacket({ frameNumber, captureMs, packet, bytes }) {
      const received = performance.now();
      const result = await decoder.decode(packet);
      if (!result.ok) {
        ++view.decodeErrors;
        console.warn(`frame ${frameNumber}: ${result.error}`);
        if (result.error.startsWith(REGION_REFUSAL)) {
          view.regionRefusal = result.error;
          status.showNotice(result.error);
        }
      }
      view.frameNumber = frameNumber;
      const drawStart = performance.now();
      if (result.picture) {
        display.draw(result.picture);
        decoder.recycle(result.picture);
      }
      keep(view.partsMs, [result.decodeMs, result.presentMs, performance.now() - drawStart]);
      ++view.framesShown;
      const latencyMs = Date.now() - clockOffsetMs - captureMs;
      keep(view.latenciesMs, latencyMs);
      keep(view.drawMs, performance.now() - received);
      keep(view.shownAtMs, performance.now());
      keep(view.bytesShown, bytes);
      status.frameShown(bytes, latencyMs);
    },
    onDesktop(message) {
      if (message.type === 'cursor') {
        cursor.setShape(message);
      } else if (message.type === 'pointer') {
        view.pointer = { x: message.x, y: message.y };
        cursor.setPosition(message.x, message.y);
      } else if (message.type === 'clipboard' && clipboard) {
        view.clipboard = message.text;
        clipboard.received(message.text);
      }
    },
    onState(state, detail) {
      if (state !== 'live') stopInput();
      view.state = state;
      view.connectAttempts = client.connectAttempts;
      status.setState(state, noticeFor(state, detail));
      if (state === 'live' && view.regionRefusal) status.showNotice(view.regionRefusal);
    },
  });
  client.start();
  return {
    view,
    client,
    display,
    // The pixels on the canvas (RGBA, top row first), wherever they are drawn.
    pixels: () => (display.handedOver ? decoder.pixels() : display.pixels()),
    stop() {
      client.stop();
      decoder.close();
    },
  };
}
