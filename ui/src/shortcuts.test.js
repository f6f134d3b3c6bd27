import { afterAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { ALL_SPACES_ID, spacesStore } from './stores/spaces.svelte.js';
import { uiStore } from './stores/ui.svelte.js';
import { sessionsStore } from './terminal/sessions.svelte.js';
import { splitLayoutStore } from './terminal/split_layout.svelte.js';
import { paneIds, paneSessionIds } from './terminal/split_tree.js';
import { IS_MAC, handleGlobalKeydown, isMetaPressed, shortcutLabel, shortcutTable } from './shortcuts.js';

vi.mock('./boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {} }));
vi.mock('./platform/core.js', () => ({ invoke: () => Promise.resolve(null) }));

window.addEventListener('keydown', handleGlobalKeydown);

/** Dispatches a key press on the target; true when the handler prevented its default. */
function press(key, { ctrl = true, shift = false, alt = false, meta = false, target = document.body } = {}) {
  const event = new KeyboardEvent('keydown', { key, ctrlKey: ctrl, shiftKey: shift, altKey: alt, metaKey: meta, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

const extraSpaces = [];
function addSpace(name) {
  const space = spacesStore.create(name);
  extraSpaces.push(space.id);
  return space.id;
}

function newSession(spaceId = 'default') {
  return sessionsStore.create({ name: 't', spaceId }).id;
}

beforeEach(() => {
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  for (const id of extraSpaces.splice(0)) spacesStore.remove(id);
  spacesStore.activate('default');
  splitLayoutStore.reset('default');
  uiStore.closeOverlay();
  document.body.innerHTML = '';
});
afterAll(() => window.removeEventListener('keydown', handleGlobalKeydown));

test('the table in its order', () => {
  expect(shortcutTable.map((r) => [r.key, !!r.shift, r.label, r.category])).toEqual([
    ['k', false, 'Command palette', 'navigation'],
    ['p', false, 'Quick switch', 'navigation'],
    ['b', false, 'Toggle sidebar', 'navigation'],
    ['.', false, 'Toggle detail panel', 'navigation'],
    ['a', true, 'Agents & Pipelines', 'navigation'],
    [',', false, 'Settings', 'navigation'],
    ['n', false, 'New session', 'sessions'],
    ['w', false, 'Close session', 'sessions'],
    ['d', false, 'Split horizontal', 'terminal'],
    ['d', true, 'Split vertical', 'terminal'],
    [']', false, 'Focus next pane', 'terminal'],
    ['[', false, 'Focus previous pane', 'terminal'],
    ['ArrowDown', false, 'Next session', 'sessions'],
    ['ArrowUp', false, 'Previous session', 'sessions'],
  ]);
  expect(shortcutTable.every((r) => r.meta === true && !r.alt)).toBe(true);
});

describe('overlays and panels', () => {
  test('Ctrl+K toggles the palette; Ctrl+P switches to the quick switcher', () => {
    expect(press('k')).toBe(true);
    expect(uiStore.activeOverlay).toBe('command-palette');
    press('k');
    expect(uiStore.activeOverlay).toBe('none');
    press('k');
    press('p');
    expect(uiStore.activeOverlay).toBe('quick-switcher');
  });

  test.each([
    ['A', { shift: true }, 'agents'],
    ['a', { shift: true }, 'agents'],
    [',', {}, 'settings'],
    ['n', {}, 'new-session'],
    ['k', { alt: true }, 'command-palette'],
  ])('%s %o opens %s', (key, mods, overlay) => {
    expect(press(key, mods)).toBe(true);
    expect(uiStore.activeOverlay).toBe(overlay);
  });

  test('Ctrl+B and Ctrl+. toggle the sidebar and the detail panel', () => {
    const [hidden, open] = [uiStore.sidebarHidden, uiStore.detailPanelOpen];
    press('b');
    press('.');
    expect([uiStore.sidebarHidden, uiStore.detailPanelOpen]).toEqual([!hidden, !open]);
    press('b');
    press('.');
    expect([uiStore.sidebarHidden, uiStore.detailPanelOpen]).toEqual([hidden, open]);
  });

  test.each([
    ['Escape alone', 'Escape', { ctrl: false }],
    ['Ctrl+A without Shift', 'a', {}],
    ['Ctrl+Shift+K', 'K', { shift: true }],
    ['Meta+K off macOS', 'k', { ctrl: false, meta: true }],
    ['an unbound key', 'x', {}],
  ])('%s is not handled', (_, key, mods) => {
    uiStore.openOverlay('settings');
    expect(press(key, mods)).toBe(false);
    expect(uiStore.activeOverlay).toBe('settings');
  });

  test('Ctrl+Escape closes the overlay', () => {
    uiStore.openOverlay('settings');
    expect(press('Escape')).toBe(true);
    expect(uiStore.activeOverlay).toBe('none');
  });
});

describe('text fields', () => {
  test.each(['input', 'textarea'])('Ctrl+K in a page %s is left to the field; Ctrl+Escape closes the overlay', (tag) => {
    const field = document.body.appendChild(document.createElement(tag));
    expect(press('k', { target: field })).toBe(false);
    expect(uiStore.activeOverlay).toBe('none');
    uiStore.openOverlay('new-session');
    expect(press('Escape', { target: field })).toBe(true);
    expect(uiStore.activeOverlay).toBe('none');
  });

  test("the terminal's hidden text field counts as the terminal", () => {
    document.body.innerHTML = '<div class="xterm"><div><textarea class="xterm-helper-textarea"></textarea></div></div>';
    expect(press('k', { target: document.querySelector('textarea') })).toBe(true);
    expect(uiStore.activeOverlay).toBe('command-palette');
  });
});

describe('spaces by digit', () => {
  test.each([
    ['3 with two spaces', '3', {}, false, 'default'],
    ['2 with two spaces', '2', {}, true, 'second'],
    ['1', '1', {}, true, 'default'],
    ['Shift+2', '2', { shift: true }, false, 'default'],
  ])('%s', (_, key, mods, prevented, expected) => {
    const second = addSpace('Second');
    expect(press(key, mods)).toBe(prevented);
    expect(spacesStore.activeSpaceId).toBe(expected === 'second' ? second : expected);
  });

  test('0 shows All Spaces with the session last active there, else the most recent', () => {
    const other = addSpace('Other');
    const a = newSession('default');
    const b = newSession(other);
    sessionsStore.update(a, { lastActivity: Date.now() + 1000 });
    spacesStore.activate(other);
    sessionsStore.activate(b);
    expect(press('0')).toBe(true);
    expect(spacesStore.activeSpaceId).toBe(ALL_SPACES_ID);
    expect(sessionsStore.activeSessionId).toBe(a);
    spacesStore.setActiveSession(ALL_SPACES_ID, b);
    spacesStore.activate('default');
    press('0');
    expect(sessionsStore.activeSessionId).toBe(b);
  });
});

describe('panes and sessions', () => {
  test('Ctrl+D and Ctrl+Shift+D split the focused pane; Ctrl+] and Ctrl+[ cycle the focus', () => {
    const first = newSession();
    splitLayoutStore.ensureSession('default', first);
    expect(press('d')).toBe(true);
    const layout = () => splitLayoutStore.getLayout('default');
    expect(layout()).toMatchObject({ direction: 'horizontal' });
    expect(press('D', { shift: true })).toBe(true);
    expect(layout().children[1]).toMatchObject({ direction: 'vertical' });
    const ids = paneIds(layout());
    expect(splitLayoutStore.focusedPaneForSpace('default')).toBe(ids[2]);
    press(']');
    expect(splitLayoutStore.focusedPaneForSpace('default')).toBe(ids[0]);
    expect(sessionsStore.activeSessionId).toBe(first);
    press('[');
    expect(splitLayoutStore.focusedPaneForSpace('default')).toBe(ids[2]);
  });

  test('Ctrl+D in All Spaces does nothing', () => {
    const first = newSession();
    splitLayoutStore.ensureSession(ALL_SPACES_ID, first);
    spacesStore.activate(ALL_SPACES_ID);
    press('d');
    expect(sessionsStore.sessions).toHaveLength(1);
    expect(splitLayoutStore.hasSplits(ALL_SPACES_ID)).toBe(false);
  });

  test('Ctrl+W with two panes closes the focused pane only; with one it kills the active session', () => {
    const first = newSession();
    splitLayoutStore.ensureSession('default', first);
    press('d');
    const second = sessionsStore.activeSessionId;
    expect(press('w')).toBe(true);
    expect(sessionsStore.sessions.map((s) => s.id)).toEqual([first]);
    expect(splitLayoutStore.getLayout('default')).toMatchObject({ type: 'leaf', sessionId: first });
    expect(second).not.toBe(first);
    press('w');
    expect(sessionsStore.sessions).toEqual([]);
    expect(press('w')).toBe(true);
  });

  test.each([
    ['ArrowDown from the last', 'ArrowDown', 2, 2],
    ['ArrowDown from the first', 'ArrowDown', 0, 1],
    ['ArrowDown with none active', 'ArrowDown', null, 0],
    ['ArrowUp from the second', 'ArrowUp', 1, 0],
    ['ArrowUp from the first', 'ArrowUp', 0, 0],
    ['ArrowUp with none active', 'ArrowUp', null, null],
  ])('%s', (_, key, from, to) => {
    const other = addSpace('Other');
    const ids = [newSession(), newSession(other), newSession()];
    if (from === null) sessionsStore.activateForSpace('nowhere');
    else sessionsStore.activate(ids[from]);
    expect(press(key)).toBe(true);
    expect(sessionsStore.activeSessionId).toBe(to === null ? null : ids[to]);
  });

  test('the split panes show the new sessions in pane order', () => {
    const first = newSession();
    splitLayoutStore.ensureSession('default', first);
    press('d');
    expect(paneSessionIds(splitLayoutStore.getLayout('default'))).toEqual(sessionsStore.sessions.map((s) => s.id));
  });
});

describe('platform', () => {
  test('off macOS: Control and "Ctrl" labels', () => {
    expect(IS_MAC).toBe(false);
    expect(isMetaPressed({ ctrlKey: true, metaKey: false })).toBe(true);
    expect(isMetaPressed({ ctrlKey: false, metaKey: true })).toBe(false);
    expect([shortcutLabel('n'), shortcutLabel('a', true), shortcutLabel('.')]).toEqual(['CtrlN', 'Ctrl⇧A', 'Ctrl.']);
  });

  test('on macOS: Command and "⌘" labels', async () => {
    const platform = Object.getOwnPropertyDescriptor(Navigator.prototype, 'platform');
    Object.defineProperty(window.navigator, 'platform', { value: 'MacIntel', configurable: true });
    try {
      const mac = await import(/* @vite-ignore */ './shortcuts.js?mac');
      expect(mac.IS_MAC).toBe(true);
      expect(mac.isMetaPressed({ ctrlKey: true, metaKey: false })).toBe(false);
      expect(mac.isMetaPressed({ ctrlKey: false, metaKey: true })).toBe(true);
      expect([mac.shortcutLabel('k'), mac.shortcutLabel('a', true)]).toEqual(['⌘K', '⌘⇧A']);
    } finally {
      delete window.navigator.platform;
      expect(Object.getOwnPropertyDescriptor(Navigator.prototype, 'platform')).toEqual(platform);
    }
  });
});
