// The page the share serves: the viewer, started on this document.
import { startViewer } from './viewer.js';

startViewer(document);
