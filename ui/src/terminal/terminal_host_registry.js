// Root elements of the terminal panes by session id. A pane registers its element once its terminal is open
// and unregisters it when destroyed; the split layout view fetches it with get(sessionId), moves it into the
// leaf that shows the session and back into #terminal-host, and calls shown(sessionId) once it is in a shown
// leaf. Elements are moved, never recreated.
/** @type {Map<number, { element: HTMLElement, onShown: () => void }>} */
const panes = new Map();
/** @type {Set<(sessionId: number) => void>} */
const shownListeners = new Set();

export const terminalHostRegistry = {
  register(sessionId, element, onShown = () => {}) {
    panes.set(sessionId, { element, onShown });
  },
  unregister(sessionId) {
    panes.delete(sessionId);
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
};
