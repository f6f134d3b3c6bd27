// The terminal pane's calls to the native side: its pseudo-terminal session, the session's output and the files
// dropped on the window.
import { invoke } from '../platform/core.js';
import { listen } from '../platform/event.js';
import { getCurrentWindow } from '../platform/window.js';

/** The bytes of a Base64 text, one byte per character of the standard decoding; throws on invalid input. */
export function decodeBase64(text) {
  if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Starts the session's pseudo-terminal: { sessionId, cols, rows, command, cwd, envVars }. */
export const createPty = (args) => invoke('create_pty', args);

/** Types the text into the session. */
export const writePty = (sessionId, data) => invoke('write_pty', { sessionId, data });

/**
 * Tells the native side that `bytes` more of the session's output are in its terminal: its reader sends at most
 * OUTPUT_BUDGET bytes that are not acknowledged, and reads on as they are.
 */
export const ackPty = (sessionId, bytes) => invoke('ack_pty', { sessionId, bytes });

/** Sets the session's terminal size. */
export const resizePty = (sessionId, cols, rows) => invoke('resize_pty', { sessionId, cols, rows });

/**
 * Calls `onBytes` with the bytes of each output chunk of the session, in arrival order; resolves with the function
 * that stops it. A payload that is not Base64 throws inside the handler and only that chunk is lost.
 */
export const listenOutput = (sessionId, onBytes) =>
  listen(`pty-output-${sessionId}`, (event) => onBytes(decodeBase64(event.payload)));

// Every pane hears the window's drag-and-drop events through one subscription: one of its own would cost each
// pane four native listeners.
const dropHandlers = new Set();
let dropSubscription = null;

/** Calls `handler` with the window's drag-and-drop events; resolves with the function that stops it. */
export async function listenDragDrop(handler) {
  dropSubscription ??= getCurrentWindow()
    .onDragDropEvent((event) => {
      for (const each of dropHandlers) each(event);
    })
    .catch((error) => {
      dropSubscription = null;
      throw error;
    });
  await dropSubscription;
  dropHandlers.add(handler);
  return () => dropHandlers.delete(handler);
}
