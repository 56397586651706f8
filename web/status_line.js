// The small status line: state, frame rate, kbit/s and capture-to-display
// latency over the last second, the 1:1 / fit toggle, and the notice (which
// can be dismissed); hidden and shown again with its buttons.
const WINDOW_MS = 1000;
const STATE_TEXT = {
  connecting: 'connecting',
  live: 'live',
  ended: 'ended',
  gone: 'server gone, retrying',
  refused: 'turned away, retrying',
  invalid: 'link no longer valid',
};

export class StatusLine {
  constructor(document, display) {
    const byId = (id) => document.getElementById(id);
    this.line = byId('status');
    this.state = byId('status-state');
    this.figures = byId('status-figures');
    this.notice = byId('notice');
    this.noticeText = byId('notice-text');
    this.display = display;
    const show = byId('status-show');
    byId('status-hide').addEventListener('click', () => {
      this.line.hidden = true;
      show.hidden = false;
    });
    show.addEventListener('click', () => {
      this.line.hidden = false;
      show.hidden = true;
    });
    byId('notice-close').addEventListener('click', () => {
      this.notice.hidden = true;
    });
    const fit = byId('status-fit');
    fit.addEventListener('click', () => {
      display.setFit(!display.fit);
      fit.textContent = display.fit ? 'fit' : '1:1';
      fit.title = display.fit ? 'Fitted to the window: show 1:1' : 'Shown 1:1: fit to the window';
    });
    // Full screen; there the browser's own shortcuts (Escape, Ctrl+W, ...)
    // are kept for the page where the browser allows it (the Keyboard Lock API).
    byId('status-full').addEventListener('click', async () => {
      if (document.fullscreenElement) {
        await document.exitFullscreen();
        return;
      }
      await document.documentElement.requestFullscreen().catch(() => {});
      await document.defaultView.navigator.keyboard?.lock?.().catch(() => {});
    });
    this.recent = [];  // {at, bytes, latencyMs}
    this.name = '';
    document.defaultView.setInterval(() => this.render(), 500);
  }

  startStream(hello, engine) {
    this.name = `${hello.name} ${hello.width}×${hello.height}${engine === 'js' ? ' (JavaScript decoder)' : ''}`;
    this.recent = [];
    this.render();
  }

  setState(state, notice) {
    this.line.className = state;
    this.state.textContent = STATE_TEXT[state] || state;
    this.noticeText.textContent = notice || '';
    this.notice.hidden = !notice;
  }

  // A lasting notice over the state's own (a share this browser cannot show).
  showNotice(notice) {
    this.noticeText.textContent = notice;
    this.notice.hidden = false;
  }

  frameShown(bytes, latencyMs) {
    this.recent.push({ at: performance.now(), bytes, latencyMs });
  }

  render() {
    const now = performance.now();
    this.recent = this.recent.filter((entry) => now - entry.at <= WINDOW_MS);
    if (this.line.className !== 'live') {
      this.figures.textContent = this.name;
      return;
    }
    const frames = this.recent.length;
    const kbit = (this.recent.reduce((sum, entry) => sum + entry.bytes, 0) * 8) / 1000;
    const latencies = this.recent.map((entry) => entry.latencyMs).sort((a, b) => a - b);
    const latency = frames ? `${Math.round(latencies[Math.floor(frames / 2)])} ms` : '–';
    this.figures.textContent = `${this.name} · ${frames} fps · ${Math.round(kbit)} kbit/s · latency ${latency}`;
  }
}
