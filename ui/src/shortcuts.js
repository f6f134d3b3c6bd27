// Window-wide keyboard shortcuts: every one needs the command modifier (⌘ on macOS, Ctrl elsewhere).
import { ALL_SPACES_ID, spacesStore } from './stores/spaces.svelte.js';
import { uiStore } from './stores/ui.svelte.js';
import { sessionsStore } from './terminal/sessions.svelte.js';
import { splitLayoutStore } from './terminal/split_layout.svelte.js';

/**
 * @typedef {object} ShortcutBinding
 * @property {string} key the event's key value, letters in lower case
 * @property {true} meta
 * @property {true} [shift] Shift must be held; absent: it must not be
 * @property {true} [alt] Alt must be held; absent: not looked at
 * @property {() => void} action
 * @property {string} label
 * @property {'navigation' | 'sessions' | 'terminal'} category
 */

export const IS_MAC = typeof navigator !== 'undefined' && navigator.platform.includes('Mac');

/** @param {KeyboardEvent} event */
export function isMetaPressed(event) {
  return IS_MAC ? event.metaKey : event.ctrlKey;
}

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

/** @param {KeyboardEvent} event */
export function handleGlobalKeydown(event) {
  if (!isMetaPressed(event)) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    uiStore.closeOverlay();
    return;
  }
  if (isTextField(event.target)) return;
  if (event.key === '0' && !event.shiftKey) {
    event.preventDefault();
    showSpace(ALL_SPACES_ID);
    return;
  }
  if (/^[1-9]$/.test(event.key) && !event.shiftKey) {
    const space = spacesStore.spaces[Number(event.key) - 1];
    if (space) {
      event.preventDefault();
      showSpace(space.id);
      return;
    }
  }
  // Off macOS, Shift turns a letter's key value into upper case (Ctrl+Shift+D reports "D").
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const row = shortcutTable.find((r) => r.key === key && !!r.shift === event.shiftKey && (!r.alt || event.altKey));
  if (!row) return;
  event.preventDefault();
  row.action();
}

/** The shortcut as shown: "⌘K", "⌘⇧A"; "CtrlK" off macOS. */
export function shortcutLabel(key, shift = false) {
  return (IS_MAC ? '⌘' : 'Ctrl') + (shift ? '⇧' : '') + key.toUpperCase();
}
