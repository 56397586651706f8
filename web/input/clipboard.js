// Clipboard text both ways, on the control link only. The shared display's
// clipboard becomes the viewer's (when the browser lets the page write it,
// and for the browser's own Copy); text the viewer pastes into the page
// becomes the display's.
import { clipboardMessage } from '../control_link.js';

export class Clipboard {
  constructor(document, send) {
    this.document = document;
    this.send = send;
    this.remoteText = null;  // the display's latest clipboard text
    this.sentText = null;
    this.listeners = {
      paste: (event) => this.onPaste(event),
      copy: (event) => this.onCopy(event),
    };
    for (const [name, listener] of Object.entries(this.listeners)) document.addEventListener(name, listener);
  }

  detach() {
    for (const [name, listener] of Object.entries(this.listeners)) this.document.removeEventListener(name, listener);
  }

  // The display's clipboard changed.
  received(text) {
    this.remoteText = text;
    this.sentText = text;
    const clipboard = this.document.defaultView?.navigator?.clipboard;
    if (clipboard?.writeText) clipboard.writeText(text).catch(() => {});
  }

  onPaste(event) {
    const text = event.clipboardData?.getData('text/plain');
    if (!text) return;
    event.preventDefault();
    this.offer(text);
  }

  onCopy(event) {
    if (this.remoteText === null || !event.clipboardData) return;
    event.clipboardData.setData('text/plain', this.remoteText);
    event.preventDefault();
  }

  offer(text) {
    if (text === this.sentText) return;
    const message = clipboardMessage(text);
    if (!message) return;
    this.sentText = text;
    this.send(message);
  }
}
