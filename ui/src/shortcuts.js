// Window-wide keyboard shortcuts: every one needs the command modifier (⌘ on macOS, Ctrl+Shift elsewhere).
import { IS_MAC, isMetaPressed, isShiftedCommand, shortcutKey, shortcutLabel } from './shortcut_keys.js';
import { ALL_SPACES_ID, spacesStore } from './stores/spaces.svelte.js';
import { uiStore } from './stores/ui.svelte.js';
import { sessionsStore } from './terminal/sessions.svelte.js';
import { splitLayoutStore } from './terminal/split_layout.svelte.js';

/**
 * @typedef {object} ShortcutBinding
 * @property {string} key the event's key value, letters in lower case
 * @property {true} meta
 * @property {true} [shift] Shift must be held on macOS, Alt elsewhere; absent: it must not be
 * @property {true} [alt] Alt must be held; absent: not looked at
 * @property {() => void} action
 * @property {string} label
 * @property {'navigation' | 'sessions' | 'terminal'} category
 */

export { IS_MAC, isMetaPressed, shortcutLabel };

function closePaneOrSession() {
  const spaceId = spacesStore.activeSpaceId;
  if (splitLayoutStore.hasSplits(spaceId)) splitLayoutStore.closeFocusedPane(spaceId);
  else if (sessionsStore.activeSessionId !== null) sessionsStore.kill(sessionsStore.activeSessionId);
}

function splitActive(direction) {
  if (!spacesStore.isHyperspace) splitLayoutStore.split(spacesStore.activeSpaceId, direction);
}

function stepSession(step) {
  const sessions = sessionsStore.sessions;
  const index = sessions.findIndex((s) => s.id === sessionsStore.activeSessionId);
  const next = index < 0 ? (step > 0 ? sessions[0] : undefined) : sessions[index + step];
  if (next) sessionsStore.activate(next.id);
}

/** @type {ShortcutBinding[]} */
export const shortcutTable = [
  { key: 'k', meta: true, action: () => uiStore.toggleOverlay('command-palette'), label: 'Command palette', category: 'navigation' },
  { key: 'p', meta: true, action: () => uiStore.toggleOverlay('quick-switcher'), label: 'Quick switch', category: 'navigation' },
  { key: 'b', meta: true, action: () => uiStore.toggleSidebar(), label: 'Toggle sidebar', category: 'navigation' },
  { key: '.', meta: true, action: () => uiStore.toggleDetailPanel(), label: 'Toggle detail panel', category: 'navigation' },
  { key: 'a', meta: true, shift: true, action: () => uiStore.openOverlay('agents'), label: 'Agents & Pipelines', category: 'navigation' },
  { key: ',', meta: true, action: () => uiStore.openOverlay('settings'), label: 'Settings', category: 'navigation' },
  { key: 'n', meta: true, action: () => uiStore.openOverlay('new-session'), label: 'New session', category: 'sessions' },
  { key: 'w', meta: true, action: closePaneOrSession, label: 'Close session', category: 'sessions' },
  { key: 'd', meta: true, action: () => splitActive('horizontal'), label: 'Split horizontal', category: 'terminal' },
  { key: 'd', meta: true, shift: true, action: () => splitActive('vertical'), label: 'Split vertical', category: 'terminal' },
  { key: ']', meta: true, action: () => splitLayoutStore.focusNext(spacesStore.activeSpaceId), label: 'Focus next pane', category: 'terminal' },
  { key: '[', meta: true, action: () => splitLayoutStore.focusPrev(spacesStore.activeSpaceId), label: 'Focus previous pane', category: 'terminal' },
  { key: 'ArrowDown', meta: true, action: () => stepSession(1), label: 'Next session', category: 'sessions' },
  { key: 'ArrowUp', meta: true, action: () => stepSession(-1), label: 'Previous session', category: 'sessions' },
];

// A text field of the page; the terminal's own hidden text field lies inside its .xterm element.
function isTextField(target) {
  return (
    target instanceof Element &&
    (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA') &&
    target.closest('.xterm') === null
  );
}

function showSpace(spaceId) {
  spacesStore.activate(spaceId);
  sessionsStore.activateForSpace(spaceId);
}

/** The row of `shortcutTable` a key press with the command modifier takes, if any. */
function rowFor(event) {
  const key = shortcutKey(event);
  const shifted = isShiftedCommand(event);
  return shortcutTable.find((r) => r.key === key && !!r.shift === shifted && (!r.alt || event.altKey));
}

/** Whether the window's handler takes this key press: the digits, Escape and the rows of the table. */
export function isShortcut(event) {
  if (!isMetaPressed(event)) return false;
  const key = shortcutKey(event);
  if (key === 'Escape') return true;
  if (/^[0-9]$/.test(key)) return !isShiftedCommand(event);
  return rowFor(event) !== undefined;
}

/** @param {KeyboardEvent} event */
export function handleGlobalKeydown(event) {
  if (!isMetaPressed(event)) return;
  const key = shortcutKey(event);
  if (key === 'Escape') {
    event.preventDefault();
    uiStore.closeOverlay();
    return;
  }
  if (isTextField(event.target)) return;
  const shifted = isShiftedCommand(event);
  if (key === '0' && !shifted) {
    event.preventDefault();
    showSpace(ALL_SPACES_ID);
    return;
  }
  if (/^[1-9]$/.test(key) && !shifted) {
    const space = spacesStore.spaces[Number(key) - 1];
    if (space) {
      event.preventDefault();
      showSpace(space.id);
      return;
    }
  }
  const row = rowFor(event);
  if (!row) return;
  event.preventDefault();
  row.action();
}
