// The keyboard's place while nothing else holds it on purpose: the terminal of the active space's focused pane.
// Buttons, rows and the page itself never keep it, so a click, a command or a switch leaves the user typing into
// the pane that looks focused rather than into nothing.
import { anyMenuOpen } from '../lib/open_menus.js';
import { shownView } from './shown_view.js';

// The terminals' text fields that took the keyboard since they were last looked at: only these can have lost it
// without a blur, and a search of the page for focused terminals walked every terminal's rows.
/** @type {Set<HTMLElement>} */
const hadFocus = new Set();
document.addEventListener(
  'focusin',
  (event) => {
    const field = event.target;
    if (field instanceof HTMLElement && field.classList.contains('xterm-helper-textarea')) hadFocus.add(field);
  },
  true,
);

/**
 * Whether the focus rests where the user put it: a text field, a dialog, or anywhere while a menu is open.
 * @param {Document} doc
 */
export function focusHeldOnPurpose(doc = document) {
  if (anyMenuOpen()) return true;
  const element = doc.activeElement;
  if (!(element instanceof HTMLElement) || element === doc.body || element.closest('.xterm')) return false;
  if (element.isContentEditable || element.matches('input, textarea, select')) return true;
  return element.closest('[role="dialog"]') !== null;
}

// Controls never keep the keyboard; a text field, a terminal or plain text (a selection) takes a press as ever.
const CONTROL = 'button, [role="button"], [role="tab"]';
const TAKES_KEYBOARD = '.xterm, input, textarea, select, [contenteditable]';

/**
 * For a press (mousedown) anywhere: a press on a control leaves the keyboard with the terminal that has it, where
 * the click would bring it back anyway. A shown terminal that loses the focus draws all its rows again, and taking
 * the keyboard away and back cost a click on a bare button at 500 sessions some 10 ms more than at 20.
 * @param {MouseEvent} event
 */
export function keepKeyboardOnPress(event) {
  const target = event.target;
  if (!(target instanceof Element) || !target.closest(CONTROL) || target.closest(TAKES_KEYBOARD)) return;
  if (target.ownerDocument.activeElement?.closest('.terminal-outer')) event.preventDefault();
}

/**
 * The terminal's text field in the pane `paneId` of the shown view of `spaceId`, or null when it is not there
 * (yet): the view or the terminal has not been drawn.
 */
export function paneKeyboardTarget(spaceId, paneId, doc = document) {
  const shown = shownView(doc);
  const view = shown?.dataset.viewSpace === spaceId ? shown : null;
  const leaf = view && [...view.querySelectorAll('[data-pane-id]')].find((l) => l instanceof HTMLElement && l.dataset.paneId === paneId);
  return leaf?.querySelector('.xterm-helper-textarea') ?? null;
}

/**
 * Gives the keyboard to the terminal of the pane `paneId` of `spaceId` unless an overlay is open or the focus is
 * held on purpose. True when that terminal has the keyboard afterwards.
 */
export function giveKeyboardToPane(spaceId, paneId, overlayOpen, doc = document) {
  const given = !overlayOpen && paneId !== null && !focusHeldOnPurpose(doc) && focusPane(spaceId, paneId, doc);
  settleLostFocus(doc);
  return given;
}

function focusPane(spaceId, paneId, doc) {
  const target = paneKeyboardTarget(spaceId, paneId, doc);
  if (!(target instanceof HTMLElement)) return false;
  if (doc.activeElement !== target) target.focus({ preventScroll: true });
  return doc.activeElement === target;
}

/**
 * A terminal whose element left the page with the focus lost it without a blur, and goes on drawing itself
 * focused (its bar cursor, its focus class): it is told.
 */
function settleLostFocus(doc) {
  for (const field of hadFocus) {
    if (field === doc.activeElement) continue;
    hadFocus.delete(field);
    if (field.closest('.xterm.focus')) field.dispatchEvent(new FocusEvent('blur'));
  }
}
