// Root elements of the terminal panes by session id. A pane registers its element once its terminal is open
// and unregisters it when destroyed; the split layout view fetches it with get(sessionId), moves it into the
// leaf that shows the session and back into #terminal-host, and calls shown(sessionId) once it is in a shown
// leaf. Elements are moved, never recreated.
/** @type {Map<number, { element: HTMLElement, onShown: () => void }>} */
const panes = new Map();
/** @type {Set<(sessionId: number) => void>} */
const shownListeners = new Set();

// Work done ahead of being needed (a pane opening its terminal, a space's view made), in the order asked: one task
// per idle moment, the next once the frame after it is over.
/** @type {Map<number | string, () => void>} */
const early = new Map();
let pumping = false;
const whenIdle = (callback) =>
  typeof requestIdleCallback === 'function' ? requestIdleCallback(callback, { timeout: 1000 }) : setTimeout(callback, 16);

function pump() {
  const next = early.entries().next();
  if (next.done) {
    pumping = false;
    return;
  }
  const [sessionId, open] = next.value;
  early.delete(sessionId);
  open();
  requestAnimationFrame(() => setTimeout(() => whenIdle(pump)));
}

export const terminalHostRegistry = {
  register(sessionId, element, onShown = () => {}) {
    panes.set(sessionId, { element, onShown });
  },
  unregister(sessionId) {
    panes.delete(sessionId);
    early.delete(sessionId);
  },
  /** @returns {HTMLElement | undefined} */
  get(sessionId) {
    return panes.get(sessionId)?.element;
  },
  shown(sessionId) {
    panes.get(sessionId)?.onShown();
    for (const listener of shownListeners) listener(sessionId);
  },
  /** Calls `listener(sessionId)` whenever a shown leaf has taken a session's element; returns what stops it. */
  listenShown(listener) {
    shownListeners.add(listener);
    return () => shownListeners.delete(listener);
  },
  /** Runs task at an idle moment; a key asked for again keeps its place and takes the new task. */
  whenIdle(key, task) {
    early.set(key, task);
    if (pumping) return;
    pumping = true;
    whenIdle(pump);
  },
};
