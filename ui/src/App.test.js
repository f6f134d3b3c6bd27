import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { commandKey } from './test/keyboard.js';

const calls = vi.hoisted(() => ({ invoke: [], panes: [] }));

vi.mock('./platform/core.js', () => ({
  invoke: (cmd, args) => {
    calls.invoke.push([cmd, args]);
    return Promise.resolve(cmd.startsWith('list_') ? [] : null);
  },
}));
// Panes record their mounts; the real one needs a rendering terminal.
vi.mock('./terminal/TerminalPane.svelte', () => ({
  default: (_anchor, props) => {
    calls.panes.push(props.sessionId);
  },
}));

let app;
let stores;
let flushSync;
let unmount;

async function start(stored = {}) {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  vi.resetModules();
  // One module at a time: concurrent imports of modules that import each other can stall the loader.
  const svelte = await import('svelte');
  const { default: App } = await import('./App.svelte');
  const sessions = await import('./terminal/sessions.svelte.js');
  const spaces = await import('./stores/spaces.svelte.js');
  const ui = await import('./stores/ui.svelte.js');
  const split = await import('./terminal/split_layout.svelte.js');
  stores = {
    sessions: sessions.sessionsStore,
    spaces: spaces.spacesStore,
    ui: ui.uiStore,
    split: split.splitLayoutStore,
  };
  ({ flushSync, unmount } = svelte);
  app = svelte.mount(App, { target: document.body });
  flushSync();
}

const $ = (selector) => document.querySelector(selector);
// The layout follows the active session just after the flush that saw it change.
async function settle() {
  flushSync();
  await Promise.resolve();
  flushSync();
}

const TWO_SPACES = JSON.stringify([
  { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
  { id: 'space-2', name: 'Two', color: '#3B82F6', order: 1 },
]);

// Sessions 1 and 2 in the default space, 2 shown there; session 3 in "space-2", active.
async function startWithTwoSpaces() {
  await start({ tavrin_spaces: TWO_SPACES });
  stores.sessions.create({ name: 'two' });
  await settle();
  stores.sessions.create({ name: 'three', spaceId: 'space-2' });
  await settle();
  // creating it showed its space
  stores.spaces.activate('default');
  stores.sessions.activateForSpace('default');
  await settle();
}

beforeEach(() => {
  localStorage.clear();
  calls.invoke.length = 0;
  calls.panes.length = 0;
});
afterEach(async () => {
  if (app) unmount(app);
  app = undefined;
  document.body.innerHTML = '';
  // writes still waiting for a frame land now, not in the next test's storage
  await (await import('./boot/persist.js')).flushPersistedStores();
});

// Each test loads the page's modules afresh, which takes a while in jsdom; the first load also compiles them, so it
// happens once before the tests, on a loaded machine too.
beforeAll(() => import('./App.svelte'), 120000);

describe('App', { timeout: 20000 }, () => {
  it('opens one active session "terminal" on a first start, in a pane of the layout', async () => {
    await start();
    expect(stores.sessions.sessions.map((s) => [s.id, s.name])).toEqual([[1, 'terminal']]);
    expect(stores.sessions.activeSessionId).toBe(1);
    expect(stores.split.getLayout('default')).toMatchObject({ type: 'leaf', sessionId: 1 });
    expect(calls.panes).toEqual([1]);
    expect($('.empty-state')).toBeNull();
    expect($('.app #terminal-host')).not.toBeNull();
  });

  it('shows the empty state once the last session is killed; its cards open the dialogs', async () => {
    await start();
    stores.sessions.kill(1);
    flushSync();
    expect(stores.split.getLayout('default')).toBeNull();
    expect($('.empty-state .nav-light')).not.toBeNull();
    const [newSession, palette] = document.querySelectorAll('.empty-state .card');
    expect(newSession.textContent).toContain('New Session');
    newSession.click();
    expect(stores.ui.activeOverlay).toBe('new-session');
    palette.click();
    expect(stores.ui.activeOverlay).toBe('command-palette');
  });

  it.each([
    ['#7C3AED', 'background: color-mix(in srgb, #7C3AED 15%, var(--tavrin-sidebar-bg));'],
    [undefined, null],
  ])('tints the window with the space colour %s', async (bgColor, style) => {
    const spaces = [{ id: 'default', name: 'Default', color: '#8B5CF6', order: 0, bgColor }];
    await start({ tavrin_spaces: JSON.stringify(spaces) });
    expect($('.app').getAttribute('style')).toBe(style);
  });

  it('keeps the panes alive while the agents workspace replaces the layout', async () => {
    await start();
    stores.sessions.create({ name: 'two' });
    flushSync();
    stores.ui.openOverlay('agents');
    flushSync();
    expect($('.main')).toBeNull();
    stores.ui.closeOverlay();
    flushSync();
    expect($('.main')).not.toBeNull();
    expect(calls.panes).toEqual([1, 2]);
  });

  it('handles window shortcuts and shows the reveal strip while the sidebar is hidden', async () => {
    await start();
    expect($('.sidebar-reveal')).toBeNull();
    window.dispatchEvent(commandKey('b'));
    flushSync();
    expect(stores.ui.sidebarHidden).toBe(true);
    $('.sidebar-reveal').click();
    flushSync();
    expect(stores.ui.sidebarHidden).toBe(false);
    $('.detail-button').click();
    flushSync();
    expect($('.main').classList.contains('with-detail')).toBe(true);
    expect($('.detail-button').classList.contains('active')).toBe(true);
  });

  it('shows the session last activated in the focused pane, and none of another space', async () => {
    await startWithTwoSpaces();
    expect(stores.split.getVisibleSessionIds('default')).toEqual([2]);
    stores.sessions.activate(1);
    flushSync();
    stores.sessions.activate(2);
    await settle();
    expect(stores.split.getVisibleSessionIds('default')).toEqual([2]);
    stores.sessions.activate(1);
    await settle();
    expect(stores.split.getVisibleSessionIds('default')).toEqual([1]);
    expect($('.space-view.shown [data-pane-id]')).not.toBeNull();
    // 2 is active no longer when its turn comes: a session of another space came after it
    stores.sessions.activate(2);
    flushSync();
    stores.sessions.activate(3);
    await settle();
    expect(stores.split.getVisibleSessionIds('default')).toEqual([1]);
  });

  it('drops a session that moved to another space from the layout of the space shown', async () => {
    await start({ tavrin_spaces: TWO_SPACES });
    stores.split.split('default', 'horizontal');
    flushSync();
    expect(stores.split.getVisibleSessionIds('default')).toEqual([1, 2]);
    stores.sessions.moveToSpace(2, 'space-2');
    flushSync();
    expect(stores.split.getVisibleSessionIds('default')).toEqual([1]);
  });

  it.each([
    ['its only shown session moves to another space', () => stores.sessions.moveToSpace(2, 'space-2'), [1]],
    ['its only shown session is killed', () => stores.sessions.kill(2), [1]],
    ['its layout is removed', () => stores.split.removeSession('default', 2), [2]],
  ])('keeps a layout for the space shown when %s', async (_, change, shown) => {
    await startWithTwoSpaces();
    expect(stores.split.getVisibleSessionIds('default')).toEqual([2]);
    change();
    await settle();
    expect(stores.split.getVisibleSessionIds('default')).toEqual(shown);
    expect(document.querySelectorAll('.space-view.shown [data-pane-id]').length).toBe(1);
  });

  it('shows the last session of the space, active, once the active one moves to another space', async () => {
    await start({ tavrin_spaces: TWO_SPACES });
    stores.sessions.create({ name: 'two' });
    stores.sessions.create({ name: 'three' });
    await settle();
    stores.sessions.activate(2);
    await settle();
    expect(stores.split.getVisibleSessionIds('default')).toEqual([2]);
    stores.sessions.moveToSpace(2, 'space-2');
    await settle();
    expect(stores.sessions.activeSessionId).toBe(3);
    expect(stores.split.getVisibleSessionIds('default')).toEqual([3]);
  });

  it('keeps a view per space shown, out of sight but for the active one; focus leaves a hidden one', async () => {
    await startWithTwoSpaces();
    stores.spaces.activate('default');
    await settle();
    const views = () =>
      [...document.querySelectorAll('.space-view')].map((v) => [v.dataset.viewSpace, v.classList.contains('shown')]);
    const defaultView = $('[data-view-space="default"]');
    const field = defaultView.appendChild(document.createElement('input'));
    field.focus();
    stores.spaces.activate('space-2');
    await settle();
    expect(views()).toEqual([['default', false], ['space-2', true]]);
    expect(document.activeElement).not.toBe(field);
    field.focus();
    expect(document.activeElement).not.toBe(field);
    stores.spaces.activate('default');
    await settle();
    expect($('[data-view-space="default"]')).toBe(defaultView);
    expect(views()).toEqual([['default', true], ['space-2', false]]);
    stores.spaces.remove('space-2');
    flushSync();
    expect(views()).toEqual([['default', true]]);
  });

  it('starts the account store once on mount and shows the settings dialog while its overlay is open', async () => {
    await start();
    expect(calls.invoke.filter(([cmd]) => cmd === 'keychain_load')).toEqual([['keychain_load', { key: 'auth_tokens' }]]);
    expect($('[role="dialog"][aria-label="Settings"]')).toBeNull();
    stores.ui.openOverlay('settings');
    flushSync();
    expect($('[role="dialog"][aria-label="Settings"]')).not.toBeNull();
    stores.ui.closeOverlay();
    flushSync();
    expect($('[role="dialog"][aria-label="Settings"]')).toBeNull();
  });

  it('checks for updates 3 s after mounting and every 10 minutes, until unmounted', async () => {
    await start();
    vi.useFakeTimers();
    try {
      unmount(app);
      app = (await import('svelte')).mount((await import('./App.svelte')).default, { target: document.body });
      flushSync();
      const checks = () => calls.invoke.filter(([cmd]) => cmd === 'plugin:updater|check').length;
      vi.advanceTimersByTime(2999);
      expect(checks()).toBe(0);
      vi.advanceTimersByTime(1);
      expect(checks()).toBe(1);
      vi.advanceTimersByTime(600000 - 3000);
      expect(checks()).toBe(2);
      vi.advanceTimersByTime(600000);
      expect(checks()).toBe(3);
      unmount(app);
      app = undefined;
      vi.advanceTimersByTime(3 * 600000);
      expect(checks()).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
