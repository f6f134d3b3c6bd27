// A flood of output typed into a terminal session, its bytes counted in the page as they arrive.
const LINE = 100; // bytes a line, its newline included; the terminal sends each newline as "\r\n"

/** The bytes that reach the page of a flood of `size` bytes (a whole number of lines). */
export const arriving = (size) => size + size / LINE;

/**
 * Types into session `sessionId` a command that prints `size` bytes of lines of 99 characters between the lines
 * "FLOOD-BEGIN" and "FLOOD-END" (its echo shows them as "FLOOD-%s"), and counts in the page the bytes of the
 * session's output between the two, keeping nothing of the output but a marker's length. Resolves once the end has
 * arrived with { bytes, events, ms } (ms from the start marker), or with { error } after `limitMs`.
 */
export function countFlood(app, { sessionId, size, limitMs }) {
  if (size % LINE) throw new Error(`a flood is whole lines of ${LINE} bytes`);
  const command = `printf 'FLOOD-%s\\n' BEGIN; yes "$(printf '%099d' 0 | tr 0 f)" | head -c ${size}; printf 'FLOOD-%s\\n' END\r`;
  return app.driver.executeAsyncScript(`
    const [sessionId, limitMs, command, done] = arguments;
    const BEGIN = 'FLOOD-BEGIN\\r\\n', END = 'FLOOD-END';
    // positions count the output's bytes from the first event; the text searched is the last few bytes of the
    // earlier events followed by this event's
    let seen = 0, begin = -1, tail = '', events = 0, started = 0;
    const limit = setTimeout(() => finish({ error: 'no end marker after ' + limitMs / 1000 + ' s: ' +
      (begin < 0 ? 'no start marker' : seen - begin + ' bytes arrived') }), limitMs);
    const finish = (result) => {
      clearTimeout(limit);
      stop.then((unlisten) => unlisten());
      done(result);
    };
    const stop = window.__TAVRIN__.listen('pty-output-' + sessionId, (e) => {
      events++;
      const chunk = atob(e.payload);
      const text = tail + chunk;
      const base = seen - tail.length;
      seen += chunk.length;
      if (begin < 0) {
        const at = text.indexOf(BEGIN);
        if (at >= 0) {
          begin = base + at + BEGIN.length;
          started = performance.now();
        }
      }
      if (begin >= 0) {
        const end = text.indexOf(END, Math.max(0, begin - base));
        if (end >= 0) return finish({ bytes: base + end - begin, events, ms: performance.now() - started });
      }
      tail = text.slice(-BEGIN.length);
    });
    stop.then(() => window.__TAVRIN__.invoke('write_pty', { sessionId, data: command }));`, sessionId, limitMs, command);
}
