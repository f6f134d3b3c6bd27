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
