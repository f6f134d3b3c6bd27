import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { ALL_SPACES_ID, spacesStore } from './stores/spaces.svelte.js';
import { uiStore } from './stores/ui.svelte.js';
import { sessionsStore } from './terminal/sessions.svelte.js';
import { splitLayoutStore } from './terminal/split_layout.svelte.js';
import { paneIds, paneSessionIds } from './terminal/split_tree.js';
import { handleGlobalKeydown, shortcutTable } from './shortcuts.js';
import { isAppShortcut } from './terminal/terminal_pane.js';
import { keyboard } from './test/keyboard.js';

vi.mock('./boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('./platform/core.js', () => ({ invoke: () => Promise.resolve(null) }));

window.addEventListener('keydown', handleGlobalKeydown);

/**
 * Dispatches a key press on the target with the key value and code of a US keyboard; true when the handler
 * prevented its default. The command modifier off macOS is Ctrl+Shift, so both are held unless told otherwise.
 */
function press(key, { ctrl = true, shift = true, alt = false, meta = false, capsLock = false, target = document.body } = {}) {
  const event = new KeyboardEvent('keydown', { ...keyboard(key, shift !== capsLock), ctrlKey: ctrl, shiftKey: shift, altKey: alt, metaKey: meta, bubbles: true, cancelable: true });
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
  expect(shortcutTable.every((r) => r.meta === true && !r.alt && typeof r.action === 'function')).toBe(true);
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
    ['a', { alt: true }, 'agents'],
    [',', {}, 'settings'],
    ['n', {}, 'new-session'],
    ['n', { capsLock: true }, 'new-session'],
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
    ['Escape alone', 'Escape', { ctrl: false, shift: false }],
    ['Ctrl+K without Shift', 'k', { shift: false }],
    ['Ctrl+W without Shift', 'w', { shift: false }],
    ['Ctrl+[ without Shift', '[', { shift: false }],
    ['Ctrl+Escape without Shift', 'Escape', { shift: false }],
    ['Ctrl+Shift+Alt+K', 'k', { alt: true }],
    ['Ctrl+Shift+A', 'a', {}],
    ['Meta+Shift+K off macOS', 'k', { ctrl: false, meta: true }],
    ['an unbound key', 'x', {}],
    ['Ctrl+Shift+C, the copy key', 'c', {}],
    ['Ctrl+Shift+V, the paste key', 'v', {}],
  ])('%s is not handled', (_, key, mods) => {
    uiStore.openOverlay('settings');
    expect(press(key, mods)).toBe(false);
    expect(uiStore.activeOverlay).toBe('settings');
  });

  test('Ctrl+Shift+Escape closes the overlay', () => {
    uiStore.openOverlay('settings');
    expect(press('Escape')).toBe(true);
    expect(uiStore.activeOverlay).toBe('none');
  });
});

describe('text fields', () => {
  test.each(['input', 'textarea'])('Ctrl+Shift+K in a page %s is left to the field; Ctrl+Shift+Escape closes the overlay', (tag) => {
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
    ['Alt+2', '2', { alt: true }, false, 'default'],
    ['2 without Shift', '2', { shift: false }, false, 'default'],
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
  test('Ctrl+Shift+D and Ctrl+Shift+Alt+D split the focused pane; Ctrl+Shift+] and Ctrl+Shift+[ cycle the focus', () => {
    const first = newSession();
    splitLayoutStore.ensureSession('default', first);
    expect(press('d')).toBe(true);
    const layout = () => splitLayoutStore.getLayout('default');
    expect(layout()).toMatchObject({ direction: 'horizontal' });
    expect(press('d', { alt: true })).toBe(true);
    expect(layout().children[1]).toMatchObject({ direction: 'vertical' });
    const ids = paneIds(layout());
    expect(splitLayoutStore.focusedPaneForSpace('default')).toBe(ids[2]);
    press(']');
    expect(splitLayoutStore.focusedPaneForSpace('default')).toBe(ids[0]);
    expect(sessionsStore.activeSessionId).toBe(first);
    press('[');
    expect(splitLayoutStore.focusedPaneForSpace('default')).toBe(ids[2]);
  });

  test('Ctrl+Shift+D in All Spaces does nothing', () => {
    const first = newSession();
    splitLayoutStore.ensureSession(ALL_SPACES_ID, first);
    spacesStore.activate(ALL_SPACES_ID);
    press('d');
    expect(sessionsStore.sessions).toHaveLength(1);
    expect(splitLayoutStore.hasSplits(ALL_SPACES_ID)).toBe(false);
  });

  test('Ctrl+Shift+W with two panes closes the focused pane only; with one it kills the active session', () => {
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

describe('the terminal leaves exactly the shortcuts to the page', () => {
  const event = (key, mods = {}) => new KeyboardEvent('keydown', { ...keyboard(key, mods.shift ?? true), ctrlKey: true, shiftKey: true, ...mods });
  test('every row, the digits and Escape pass', () => {
    for (const row of shortcutTable) expect(isAppShortcut(event(row.key, { altKey: !!row.shift }))).toBe(true);
    for (const digit of '0123456789') expect(isAppShortcut(event(digit))).toBe(true);
    expect(isAppShortcut(event('Escape'))).toBe(true);
  });

  // The keys the terminal leaves to the application on macOS, in their form here.
  test.each([
    ...'bkpnwi,d]['.split('').map((k) => [`Ctrl+Shift+${k}`, k, {}]),
    ...'dwa'.split('').map((k) => [`Ctrl+Shift+Alt+${k}`, k, { altKey: true }]),
    ['Ctrl+Shift+I reported upper case', 'i', {}],
    ['Ctrl+Shift+Alt+W with Caps Lock', 'w', { altKey: true, shift: false }],
  ])('%s passes', (_, key, mods) => {
    expect(isAppShortcut(event(key, mods))).toBe(true);
  });

  test.each([
    ...'abcdefghijklmnopqrstuvwxyz[],.'.split('').map((k) => [`Ctrl+${k}`, k, { shiftKey: false, shift: false }]),
    ['Ctrl+Escape', 'Escape', { shiftKey: false, shift: false }],
    ...'cefghjlmoqrstuvxyz'.split('').map((k) => [`Ctrl+Shift+${k}`, k, {}]),
    ...'bcefghijklmnopqrstuvxyz,[]1'.split('').map((k) => [`Ctrl+Shift+Alt+${k}`, k, { altKey: true }]),
    ['Ctrl+Shift+a', 'a', {}],
    ['Shift+k', 'k', { ctrlKey: false }],
    ['Ctrl+Alt+w', 'w', { shiftKey: false, shift: false, altKey: true }],
  ])('%s stays with the terminal', (_, key, mods) => {
    expect(isAppShortcut(event(key, mods))).toBe(false);
  });
});

describe('on macOS', () => {
  let mac;
  beforeAll(async () => {
    Object.defineProperty(window.navigator, 'platform', { value: 'MacIntel', configurable: true });
    vi.resetModules();
    mac = {
      shortcuts: await import('./shortcuts.js'),
      ui: (await import('./stores/ui.svelte.js')).uiStore,
      pane: await import('./terminal/terminal_pane.js'),
    };
  });
  afterAll(() => {
    delete window.navigator.platform;
    vi.resetModules();
  });
  const macPress = (key, mods) => {
    const event = new KeyboardEvent('keydown', { key, code: keyboard(key.toLowerCase()).code, bubbles: true, cancelable: true, ...mods });
    mac.shortcuts.handleGlobalKeydown(event);
    return event.defaultPrevented;
  };

  test.each([
    ['⌘K', 'k', { metaKey: true }, 'command-palette'],
    ['⌘⇧A', 'a', { metaKey: true, shiftKey: true }, 'agents'],
    ['⌘⇧A reported upper case', 'A', { metaKey: true, shiftKey: true }, 'agents'],
    ['⌘⌥K (Alt is not looked at)', 'k', { metaKey: true, altKey: true }, 'command-palette'],
    ['Ctrl+K', 'k', { ctrlKey: true }, 'none'],
    ['Ctrl+Shift+K', 'K', { ctrlKey: true, shiftKey: true }, 'none'],
  ])('%s', (_, key, mods, overlay) => {
    mac.ui.closeOverlay();
    expect(macPress(key, mods)).toBe(overlay !== 'none');
    expect(mac.ui.activeOverlay).toBe(overlay);
  });

  test.each([
    ['⌘K', 'k', { metaKey: true }, true],
    ['⌘I', 'i', { metaKey: true }, true],
    ['⌘⇧W', 'W', { metaKey: true, shiftKey: true }, true],
    ['Ctrl+K', 'k', { ctrlKey: true }, false],
    ['Ctrl+W', 'w', { ctrlKey: true }, false],
    ['Ctrl+D', 'd', { ctrlKey: true }, false],
  ])('the terminal filter: %s -> %s', (_, key, mods, passes) => {
    expect(mac.pane.isAppShortcut(new KeyboardEvent('keydown', { key, ...mods }))).toBe(passes);
  });

  test('labels keep the ⌘ form', () => {
    expect([mac.shortcuts.shortcutLabel('k'), mac.shortcuts.shortcutLabel('a', true)]).toEqual(['⌘K', '⌘⇧A']);
  });
});
