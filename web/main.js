// The page the share serves: the viewer, started on this document (and
// reachable from the console, and by tests, as window.deskcodecPage).
import { startViewer } from './viewer.js';

window.deskcodecPage = startViewer(document);
