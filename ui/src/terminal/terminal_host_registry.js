// Root elements of the terminal panes by session id. A pane registers its element once its terminal is open
// and unregisters it when destroyed; the split layout view fetches it with get(sessionId), moves it into the
// leaf that shows the session and back into #terminal-host, and calls shown(sessionId) once it is in a shown
// leaf. Elements are moved, never recreated.
/** @type {Map<number, { element: HTMLElement, onShown: () => void }>} */
const panes = new Map();

// Panes waiting to open their terminals ahead of being shown, in the order they asked; one opens per idle moment,
// the next once the frame that drew it is over.
/** @type {Map<number, () => void>} */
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
  },
  /** Calls open() for the session's pane at an idle moment, unless the pane goes first. */
  openEarly(sessionId, open) {
    early.set(sessionId, open);
    if (pumping) return;
    pumping = true;
    whenIdle(pump);
  },
};
