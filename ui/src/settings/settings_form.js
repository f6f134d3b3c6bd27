// Rules of the settings screen's controls.

export const MIN_FONT_SIZE = 10;
export const MAX_FONT_SIZE = 24;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The font size one step up or down, kept within the limits. */
export function stepFontSize(size, delta) {
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size + delta));
}

/** The account form's validation message, or null when the form may be sent. */
export function accountFormError(mode, email, password) {
  if (!EMAIL_PATTERN.test(email)) return 'Please enter a valid email address';
  if (mode === 'register' && password.length < 8) return 'Password must be at least 8 characters';
  return null;
}

/** The fields of a display-name change: an empty name sends none. */
export function displayNameFields(text) {
  const name = text.trim();
  return name ? { displayName: name } : {};
}
