// What each connected pane's terminal shows, read when asked.
const readers = new Map();

/** Registers the reader of a session's screen text; answers the function that removes it. */
export function registerScreen(sessionId, read) {
  readers.set(sessionId, read);
  return () => {
    if (readers.get(sessionId) === read) readers.delete(sessionId);
  };
}

/** The text the session's terminal shows now; empty without a pane. */
export function screenText(sessionId) {
  return readers.get(sessionId)?.() ?? '';
}

/** The last screen of an xterm.js buffer as text: trailing blanks of each line and blank lines at its end left out. */
export function lastScreen(buffer, rows) {
  const lines = [];
  for (let y = Math.max(0, buffer.length - rows); y < buffer.length; y++)
    lines.push(buffer.getLine(y)?.translateToString(true).trimEnd() ?? '');
  while (lines.length > 0 && lines.at(-1) === '') lines.pop();
  return lines.join('\n');
}
