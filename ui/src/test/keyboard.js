// Key values and codes of a US keyboard, for tests that dispatch key presses.
const SHIFTED = { 1: '!', 2: '@', 3: '#', 4: '$', 5: '%', 6: '^', 7: '&', 8: '*', 9: '(', 0: ')', '[': '{', ']': '}', ',': '<', '.': '>' };
const CODES = { '[': 'BracketLeft', ']': 'BracketRight', ',': 'Comma', '.': 'Period' };

/** The `key` and `code` of a press of the given key ("k", "1", "[", "ArrowDown"), with Shift or without. */
export function keyboard(key, shifted = false) {
  if (/^[a-z]$/.test(key)) return { key: shifted ? key.toUpperCase() : key, code: `Key${key.toUpperCase()}` };
  if (/^[0-9]$/.test(key)) return { key: shifted ? SHIFTED[key] : key, code: `Digit${key}` };
  if (key in CODES) return { key: shifted ? SHIFTED[key] : key, code: CODES[key] };
  return { key, code: key };
}

/** A key press with the command modifier off macOS: Ctrl+Shift, and Alt for the rows that need Shift on macOS. */
export function commandKey(key, { alt = false } = {}) {
  return new KeyboardEvent('keydown', { ...keyboard(key, true), ctrlKey: true, shiftKey: true, altKey: alt, bubbles: true, cancelable: true });
}
