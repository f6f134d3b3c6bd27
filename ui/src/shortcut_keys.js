// The command modifier and key matching of the shortcuts, without any store: ⌘ on macOS; elsewhere Ctrl+Shift,
// so that plain Ctrl always stays the terminal's, with Ctrl+Shift+Alt for the rows that take Shift on macOS.

export const IS_MAC = typeof navigator !== 'undefined' && navigator.platform.includes('Mac');

/** @param {KeyboardEvent} event */
export function isMetaPressed(event) {
  return IS_MAC ? event.metaKey : event.ctrlKey && event.shiftKey;
}

/** Whether the modifier of the rows that need Shift on macOS is held: Shift there, Alt elsewhere. */
export function isShiftedCommand(event) {
  return IS_MAC ? event.shiftKey : event.altKey;
}

const CODE_KEYS = { BracketLeft: '[', BracketRight: ']', Comma: ',', Period: '.' };

/**
 * The key of a press as the shortcut rows name it ("k", "1", "[", "ArrowDown"). Off macOS it comes from the
 * physical key, because Shift turns the key value of 1 into "!" and of [ into "{"; Caps Lock never matters.
 */
export function shortcutKey(event) {
  if (IS_MAC) return event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const code = event.code ?? '';
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  return CODE_KEYS[code] ?? code;
}

/**
 * @typedef {object} ShortcutKeys
 * @property {string} key the key as `shortcutKey` names it
 * @property {true} meta
 * @property {true} [shift] Shift must be held on macOS, Alt elsewhere; absent: it must not be
 * @property {true} [alt] Alt must be held; absent: not looked at
 * @property {string} label
 * @property {'navigation' | 'sessions' | 'terminal'} category
 */

/** The keys of the window's shortcut rows, in table order; their actions are the shortcuts module's. */
export const SHORTCUT_ROWS = Object.freeze([
  { key: 'k', meta: true, label: 'Command palette', category: 'navigation' },
  { key: 'p', meta: true, label: 'Quick switch', category: 'navigation' },
  { key: 'b', meta: true, label: 'Toggle sidebar', category: 'navigation' },
  { key: '.', meta: true, label: 'Toggle detail panel', category: 'navigation' },
  { key: 'a', meta: true, shift: true, label: 'Agents & Pipelines', category: 'navigation' },
  { key: ',', meta: true, label: 'Settings', category: 'navigation' },
  { key: 'n', meta: true, label: 'New session', category: 'sessions' },
  { key: 'w', meta: true, label: 'Close session', category: 'sessions' },
  { key: 'd', meta: true, label: 'Split horizontal', category: 'terminal' },
  { key: 'd', meta: true, shift: true, label: 'Split vertical', category: 'terminal' },
  { key: ']', meta: true, label: 'Focus next pane', category: 'terminal' },
  { key: '[', meta: true, label: 'Focus previous pane', category: 'terminal' },
  { key: 'ArrowDown', meta: true, label: 'Next session', category: 'sessions' },
  { key: 'ArrowUp', meta: true, label: 'Previous session', category: 'sessions' },
]);

/**
 * The row of `SHORTCUT_ROWS` a key press with the command modifier takes, if any.
 * @returns {ShortcutKeys | undefined}
 */
export function shortcutRowFor(event) {
  const key = shortcutKey(event);
  const shifted = isShiftedCommand(event);
  return SHORTCUT_ROWS.find((r) => r.key === key && !!r.shift === shifted && (!r.alt || event.altKey));
}

/** Whether the window's handler takes this key press: the digits, Escape and the rows of the table. */
export function isShortcut(event) {
  if (!isMetaPressed(event)) return false;
  const key = shortcutKey(event);
  if (key === 'Escape') return true;
  if (/^[0-9]$/.test(key)) return !isShiftedCommand(event);
  return shortcutRowFor(event) !== undefined;
}

const KEY_NAMES = { ArrowDown: 'Down', ArrowUp: 'Up', Escape: 'Esc' };

/** The shortcut as shown: "⌘K", "⌘⇧A" on macOS; "Ctrl+Shift+K", "Ctrl+Shift+Alt+A" elsewhere. */
export function shortcutLabel(key, shift = false) {
  if (IS_MAC) return '⌘' + (shift ? '⇧' : '') + key.toUpperCase();
  return 'Ctrl+Shift+' + (shift ? 'Alt+' : '') + (KEY_NAMES[key] ?? key.toUpperCase());
}

/**
 * Ctrl+Shift+C and Ctrl+Shift+V off macOS: "copy" and "paste" for the terminal, the counterparts of ⌘C and ⌘V,
 * which the browser itself handles on macOS.
 */
export function clipboardAction(event) {
  if (IS_MAC || event.type !== 'keydown' || !isMetaPressed(event) || event.altKey) return null;
  const key = shortcutKey(event);
  return key === 'c' ? 'copy' : key === 'v' ? 'paste' : null;
}
