// Plain helpers of the terminal pane: its xterm.js options, the key filter, quoting and resuming.
import { IS_MAC, isMetaPressed, isShiftedCommand, isShortcut, shortcutKey } from '../shortcut_keys.js';

export const CURSOR_COLOR = '#8b5cf6';

export const TERMINAL_THEME = Object.freeze({
  background: '#0a0a0f',
  foreground: '#e8e8ed',
  // invisible until the session has printed something
  cursor: 'transparent',
  cursorAccent: '#0a0a0f',
  selectionBackground: 'rgba(139, 92, 246, 0.3)',
  selectionForeground: '#e8e8ed',
  black: '#1a1a25',
  brightBlack: '#6b6b80',
  red: '#ef4444',
  brightRed: '#f87171',
  green: '#10b981',
  brightGreen: '#34d399',
  yellow: '#f59e0b',
  brightYellow: '#fbbf24',
  blue: '#3b82f6',
  brightBlue: '#60a5fa',
  magenta: '#8b5cf6',
  brightMagenta: '#a78bfa',
  cyan: '#06b6d4',
  brightCyan: '#22d3ee',
  white: '#e8e8ed',
  brightWhite: '#f9fafb',
});

/** xterm.js options for a pane with the given font settings. */
export function terminalOptions({ fontSize, fontFamily }) {
  return {
    cursorBlink: true,
    cursorStyle: 'bar',
    scrollback: 5000,
    fontSize,
    fontFamily,
    allowProposedApi: true,
    theme: { ...TERMINAL_THEME },
  };
}

/**
 * xterm.js draws all the rows of its view again when the terminal loses the focus, although only the cursor's row
 * and selected text look different without it: a pane full of text was redrawn whole at every click outside it.
 * Without a selection, only the cursor's row is drawn again. `terminal` is open.
 */
export function redrawLessOnBlur(terminal) {
  const renderer = terminal._core._renderService._renderer.value;
  const handleBlur = renderer.handleBlur;
  renderer.handleBlur = () => {
    if (terminal.hasSelection()) return handleBlur.call(renderer);
    const renderRows = renderer.renderRows;
    const { baseY, cursorY, viewportY } = terminal.buffer.active;
    const row = baseY + cursorY - viewportY;
    renderer.renderRows = () => {
      if (row >= 0 && row < terminal.rows) renderRows.call(renderer, row, row);
    };
    try {
      handleBlur.call(renderer);
    } finally {
      renderer.renderRows = renderRows;
    }
  };
}

export const PACE_MS = 50;

/**
 * Paces a pane's output: each `output()` calls `write` at once while `hasKeyboard()` holds, else once PACE_MS
 * later for all the output that came meanwhile. `now()` writes what waits at once; `stop()` drops the wait.
 */
export function outputPacer({ hasKeyboard, write }) {
  let timer;
  const now = () => {
    clearTimeout(timer);
    timer = undefined;
    write();
  };
  return {
    output() {
      if (hasKeyboard()) now();
      else timer ??= setTimeout(now, PACE_MS);
    },
    now,
    stop() {
      clearTimeout(timer);
      timer = undefined;
    },
  };
}

// The native reader stops reading a session while this many bytes of its output are not acknowledged.
export const OUTPUT_BUDGET = 1024 * 1024;
// Acknowledged in steps well below the budget, so that the reader never waits for the page's last few bytes.
export const ACK_BYTES = OUTPUT_BUDGET / 8;

/**
 * Counts the output bytes the terminal has taken; calls `acknowledge(bytes)` for them once they reach ACK_BYTES.
 * Returns the counting function.
 */
export function outputAcknowledger(acknowledge) {
  let taken = 0;
  return (bytes) => {
    taken += bytes;
    if (taken < ACK_BYTES) return;
    acknowledge(taken);
    taken = 0;
  };
}

// The keys a terminal leaves to the application, with the command modifier alone and with it and Shift (Alt off
// macOS, where Shift is part of the modifier).
const APP_KEYS = new Set(['b', 'k', 'p', 'n', 'w', 'i', ',', 'd', ']', '[']);
const APP_SHIFTED_KEYS = new Set(['d', 'w', 'a']);

/**
 * True for the key events a terminal leaves to the application's shortcuts. Off macOS these are also the other
 * combinations the window's handler takes (digits, Escape, the detail panel, the arrows): held with Ctrl+Shift they
 * are no key of the shell's. Plain Ctrl with any key stays the terminal's.
 */
export function isAppShortcut(event) {
  if (!isMetaPressed(event)) return false;
  const key = shortcutKey(event);
  if ((isShiftedCommand(event) ? APP_SHIFTED_KEYS : APP_KEYS).has(key)) return true;
  return !IS_MAC && isShortcut(event);
}

/** Opens a link of the output: the window hands new-window requests to the system browser. */
export function openLink(_event, uri) {
  window.open(uri, '_blank', 'noopener');
}

const SHELL_SPECIAL = /[ '"\\(){}$!&|;<>?*#~`[\]]/;

/** A path as one shell word: single-quoted when it holds a character the shell would treat specially. */
export function shellQuote(path) {
  if (!SHELL_SPECIAL.test(path)) return path;
  return `'${path.replaceAll("'", "'\\''")}'`;
}

/**
 * The command a pane starts for a session: a restored Claude session that has printed before resumes its own
 * conversation. `restored` tells whether the session is in the store's restored set; `sessions` are all the
 * store's records. Without a known id, only the one such session of a directory continues the directory's last
 * conversation: several would all continue the same one, so they start afresh.
 */
export function startCommand(session, restored, sessions = [session]) {
  const command = session.command || null;
  if (!restored || !command) return command;
  if (!resumable(session)) return command;
  if (session.claudeSessionId) return `${command} --resume ${session.claudeSessionId}`;
  const idless = sessions.filter((s) => s.cwd === session.cwd && resumable(s) && !s.claudeSessionId);
  return idless.length === 1 && idless[0].id === session.id ? `${command} --continue` : command;
}

function resumable(session) {
  const command = session.command;
  return !!command && !!session.hasOutput && command.includes('claude') && !command.includes('--resume') &&
    !command.includes('--continue');
}
