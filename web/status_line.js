// The small status line: state, frame rate, kbit/s and capture-to-display
// latency over the last second; hidden and shown again with its buttons.
const WINDOW_MS = 1000;
const STATE_TEXT = { connecting: 'connecting', live: 'live', ended: 'ended', gone: 'server gone', refused: 'refused' };

export class StatusLine {
  constructor(document) {
    this.line = document.getElementById('status');
    this.state = document.getElementById('status-state');
    this.figures = document.getElementById('status-figures');
    this.notice = document.getElementById('notice');
    const show = document.getElementById('status-show');
    document.getElementById('status-hide').addEventListener('click', () => {
      this.line.hidden = true;
      show.hidden = false;
    });
    show.addEventListener('click', () => {
      this.line.hidden = false;
      show.hidden = true;
    });
    this.recent = [];  // {at, bytes, latencyMs}
    this.name = '';
    setInterval(() => this.render(), 500);
  }

  startStream(hello) {
    this.name = `${hello.name} ${hello.width}×${hello.height}`;
    this.recent = [];
    this.render();
  }

  setState(state, notice) {
    this.line.className = state;
    this.state.textContent = STATE_TEXT[state] || state;
    this.notice.textContent = notice || '';
    this.notice.hidden = !notice;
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
