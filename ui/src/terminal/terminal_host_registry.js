// Root elements of the terminal panes by session id. A pane registers its element once its terminal is open
// and unregisters it when destroyed; the split layout view fetches it with get(sessionId), moves it into the
// leaf that shows the session and back into #terminal-host. Elements are moved, never recreated.
/** @type {Map<number, HTMLElement>} */
const elements = new Map();

export const terminalHostRegistry = {
  register(sessionId, element) {
    elements.set(sessionId, element);
  },
  unregister(sessionId) {
    elements.delete(sessionId);
  },
  /** @returns {HTMLElement | undefined} */
  get(sessionId) {
    return elements.get(sessionId);
  },
};
