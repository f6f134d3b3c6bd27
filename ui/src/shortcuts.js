// Window-wide keyboard shortcuts: every one needs the command modifier (⌘ on macOS, Ctrl+Shift elsewhere).
import { IS_MAC, SHORTCUT_ROWS, isMetaPressed, isShiftedCommand, shortcutKey, shortcutLabel, shortcutRowFor } from './shortcut_keys.js';
import { ALL_SPACES_ID, spacesStore } from './stores/spaces.svelte.js';
import { uiStore } from './stores/ui.svelte.js';
import { sessionsStore } from './terminal/sessions.svelte.js';
import { splitLayoutStore } from './terminal/split_layout.svelte.js';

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

// The action of each row of the key table, by its label.
const ACTIONS = {
  'Command palette': () => uiStore.toggleOverlay('command-palette'),
  'Quick switch': () => uiStore.toggleOverlay('quick-switcher'),
  'Toggle sidebar': () => uiStore.toggleSidebar(),
  'Toggle detail panel': () => uiStore.toggleDetailPanel(),
  'Agents & Pipelines': () => uiStore.openOverlay('agents'),
  Settings: () => uiStore.openOverlay('settings'),
  'New session': () => uiStore.openOverlay('new-session'),
  'Close session': closePaneOrSession,
  'Split horizontal': () => splitActive('horizontal'),
  'Split vertical': () => splitActive('vertical'),
  'Focus next pane': () => splitLayoutStore.focusNext(spacesStore.activeSpaceId),
  'Focus previous pane': () => splitLayoutStore.focusPrev(spacesStore.activeSpaceId),
  'Next session': () => stepSession(1),
  'Previous session': () => stepSession(-1),
};

/** @type {(import('./shortcut_keys.js').ShortcutKeys & { action: () => void })[]} */
export const shortcutTable = SHORTCUT_ROWS.map((row) => ({ ...row, action: ACTIONS[row.label] }));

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
  const row = shortcutRowFor(event);
  if (!row) return;
  event.preventDefault();
  ACTIONS[row.label]();
}
