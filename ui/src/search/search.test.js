import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { shortcutLabel } from '../shortcuts.js';
import { uiStore } from '../stores/ui.svelte.js';
import { sessionsStore } from '../terminal/sessions.svelte.js';
import { paletteSearch } from './palette_items.js';
import CommandPalette from './CommandPalette.svelte';
import SidebarSearch from './SidebarSearch.svelte';
import ResultList from './ResultList.svelte';

const killed = vi.hoisted(() => []);
// jsdom has no resize observers; this one reports a size when a test asks
const observers = [];
globalThis.ResizeObserver = class ResizeObserver {
  constructor(callback) {
    this.callback = callback;
  }
  observe(element) {
    this.element = element;
    observers.push(this);
  }
  disconnect() {
    observers.splice(observers.indexOf(this), 1);
  }
};
function resize(element, height) {
  Object.defineProperty(element, 'clientHeight', { value: height, configurable: true });
  for (const observer of observers) if (observer.element === element) observer.callback([]);
}
vi.mock('../boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({
  invoke: (cmd, args) => {
    if (cmd === 'kill_pty') killed.push(args.sessionId);
    return Promise.resolve(null);
  },
}));

let s1, s2, s3;
beforeEach(() => {
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  killed.length = 0;
  s1 = sessionsStore.create({ name: 'alpha' });
  s2 = sessionsStore.create({ name: 'the beta', command: 'ssh box' });
  s3 = sessionsStore.create({ name: 'my settings', command: 'claude' });
  uiStore.closeOverlay();
});
afterEach(cleanup);

const ids = (items) => items.map((item) => item.id.replace(/^session-(\d+)$/, (_, n) => `s${[s1, s2, s3].findIndex((s) => s.id === Number(n)) + 1}`));
const ALL_FULL = ['s1', 's2', 's3', 'new-session', 'kill-session', 'toggle-sidebar', 'toggle-detail', 'agents-pipelines', 'settings'];

describe('palette items', () => {
  const stores = { sessionsStore, uiStore };
  test.each([
    ['full', '', ALL_FULL],
    ['full', 'the', ['s2', 'settings']],
    ['full', 'fo', ['settings']],
    ['full', 'set', ['s3', 'settings']],
    ['full', ' ', ['s2', 's3', 'new-session', 'kill-session', 'toggle-sidebar', 'toggle-detail', 'agents-pipelines']],
    ['full', 'settingsx', []],
    ['full', 'ALPHA', ['s1']],
    ['sidebar', '', ['s1', 's2', 's3', 'new-session', 'kill-session', 'toggle-sidebar', 'toggle-detail', 'settings']],
    ['sidebar', 'the', ['s2']],
    ['sidebar', 'fo', []],
    ['sidebar', 'set', ['s3', 'settings']],
    ['sidebar', ' ', ['s2', 's3', 'new-session', 'kill-session', 'toggle-sidebar', 'toggle-detail']],
    ['sessions', '', ['s1', 's2', 's3']],
    ['sessions', 'settings', ['s3']],
    ['sessions', 'new', []],
  ])('%s, query %j', (target, query, expected) => {
    expect(ids(paletteSearch(sessionsStore.sessions, target, () => {}, stores)(query))).toEqual(expected);
  });

  test('labels, hints and categories', () => {
    const full = paletteSearch(sessionsStore.sessions, 'full', () => {}, stores)('');
    const row = (id) => full.find((item) => item.id === id);
    expect(row(`session-${s2.id}`)).toMatchObject({ label: 'Switch to the beta', hint: 'ssh', category: 'Sessions' });
    expect(row(`session-${s3.id}`).hint).toBe('agent');
    expect(row('new-session')).toMatchObject({ label: 'New session', hint: shortcutLabel('n'), category: 'Actions' });
    expect(row('toggle-detail').hint).toBe(shortcutLabel('.'));
    expect(row('agents-pipelines').label).toBe('Agents & Pipelines');
    expect(row('settings')).toMatchObject({ label: 'Settings', hint: shortcutLabel(','), category: 'Settings' });
    const sidebar = paletteSearch(sessionsStore.sessions, 'sidebar', () => {}, stores)('');
    expect(sidebar[0]).toMatchObject({ label: 'alpha', hint: 'terminal' });
  });
});

const rows = (container) => [...container.querySelectorAll('.row')];
const selectedId = (container) => container.querySelector('.row.selected')?.dataset.itemId;

describe('CommandPalette', () => {
  test('the selection stays within the list at both ends and returns to the top when the query changes', async () => {
    uiStore.openOverlay('quick-switcher');
    const { container, getByPlaceholderText } = render(CommandPalette, { mode: 'sessions' });
    const input = getByPlaceholderText('Search sessions...');
    expect(document.activeElement).toBe(input);
    expect(container.querySelector('[role="dialog"]').getAttribute('aria-label')).toBe('Command Palette');
    expect(selectedId(container)).toBe(`session-${s1.id}`);
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(selectedId(container)).toBe(`session-${s1.id}`);
    for (let i = 0; i < 4; i++) await fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(selectedId(container)).toBe(`session-${s3.id}`);
    await fireEvent.input(input, { target: { value: 'a' } });
    expect(selectedId(container)).toBe(`session-${s1.id}`);
    await fireEvent.mouseEnter(rows(container)[1]);
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(sessionsStore.activeSessionId).toBe(s2.id);
    expect(uiStore.activeOverlay).toBe('none');
  });

  test('headings stand before each change of category; an empty list says "No results found"', async () => {
    uiStore.openOverlay('command-palette');
    const { container, getByPlaceholderText } = render(CommandPalette);
    const headings = () => [...container.querySelectorAll('.heading')].map((h) => h.textContent);
    expect(headings()).toEqual(['Sessions', 'Actions', 'Settings']);
    await fireEvent.input(getByPlaceholderText('Type a command or session name...'), { target: { value: 'zzz' } });
    expect(rows(container)).toHaveLength(0);
    expect(container.textContent).toContain('No results found');
  });

  test('"Kill current session" with no active session only closes', async () => {
    sessionsStore.activateForSpace('no-such-space');
    expect(sessionsStore.activeSessionId).toBeNull();
    uiStore.openOverlay('command-palette');
    const { container } = render(CommandPalette);
    await fireEvent.click(container.querySelector('[data-item-id="kill-session"]'));
    expect(sessionsStore.sessions).toHaveLength(3);
    expect(killed).toEqual([]);
    expect(uiStore.activeOverlay).toBe('none');
  });

  test('kills the active session; opens another overlay; Escape and the backdrop close, the box does not', async () => {
    uiStore.openOverlay('command-palette');
    const { container, getByPlaceholderText } = render(CommandPalette);
    await fireEvent.click(container.querySelector('[data-item-id="kill-session"]'));
    expect(killed).toEqual([s3.id]);
    uiStore.openOverlay('command-palette');
    await fireEvent.click(container.querySelector('[data-item-id="settings"]'));
    expect(uiStore.activeOverlay).toBe('settings');
    uiStore.openOverlay('command-palette');
    await fireEvent.click(container.querySelector('.palette'));
    expect(uiStore.activeOverlay).toBe('command-palette');
    await fireEvent.click(container.querySelector('.backdrop'));
    expect(uiStore.activeOverlay).toBe('none');
    uiStore.openOverlay('command-palette');
    await fireEvent.keyDown(getByPlaceholderText('Type a command or session name...'), { key: 'Escape' });
    expect(uiStore.activeOverlay).toBe('none');
  });
});

test('a long list keeps only the rows about its view in the document, and the selected row among them', async () => {
  const items = Array.from({ length: 1000 }, (_, i) => ({ id: `i${i}`, label: `item ${i}`, category: i < 990 ? 'Sessions' : 'Actions', action() {} }));
  const { container, rerender } = render(ResultList, { items, selected: 0, empty: 'none', onhover() {} });
  const shown = () => rows(container).map((r) => r.dataset.itemId);
  expect(shown().length).toBeLessThan(60);
  resize(container, 24 + 28 * 10);
  flushSync();
  // the ten rows in view and those drawn beyond it
  expect(shown()).toEqual(items.slice(0, 19).map((item) => item.id));
  await rerender({ selected: 995 });
  expect(selectedId(container)).toBe('i995');
  expect(shown()).not.toContain('i0');
  expect([...container.querySelectorAll('.heading')].map((h) => h.textContent)).toEqual(['Actions']);

  container.scrollTop = 28 * 500;
  await fireEvent.scroll(container);
  expect(shown()).toContain('i500');
  expect(shown()).not.toContain('i995');
  await rerender({ items: items.slice(0, 3), selected: 0 });
  expect(shown()).toEqual(['i0', 'i1', 'i2']);
});

describe('SidebarSearch', () => {
  test('opens on focus, moves, runs a pressed row, says "No results", closes on Escape and outside presses', async () => {
    const { container, getByPlaceholderText } = render(SidebarSearch);
    const input = getByPlaceholderText('Search or command...');
    expect(container.querySelector('.shortcut').textContent).toBe(shortcutLabel('k'));
    await fireEvent.focus(input);
    expect(container.querySelector('.shortcut')).toBeNull();
    expect(rows(container).map((r) => r.dataset.itemId)).not.toContain('agents-pipelines');
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(selectedId(container)).toBe(`session-${s1.id}`);
    for (let i = 0; i < 20; i++) await fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(selectedId(container)).toBe('settings');

    await fireEvent.input(input, { target: { value: 'qq' } });
    expect(container.textContent).toContain('No results');
    await fireEvent.keyDown(input, { key: 'Escape' });
    expect(input.value).toBe('');
    expect(container.querySelector('.results')).toBeNull();

    input.focus();
    await fireEvent.focus(input);
    await fireEvent.input(input, { target: { value: 'beta' } });
    const pressed = await fireEvent.mouseDown(rows(container)[0]);
    expect(pressed).toBe(false); // default prevented: the input keeps the focus until the item closes it
    expect(sessionsStore.activeSessionId).toBe(s2.id);
    expect(container.querySelector('.results')).toBeNull();
    expect(document.activeElement).not.toBe(input);

    input.focus();
    await fireEvent.focus(input);
    await fireEvent.mouseDown(document.body);
    expect(container.querySelector('.results')).toBeNull();
  });

  test('a command that opens an overlay closes the search first', async () => {
    const { container, getByPlaceholderText } = render(SidebarSearch);
    const input = getByPlaceholderText('Search or command...');
    input.focus();
    await fireEvent.focus(input);
    await fireEvent.input(input, { target: { value: 'new' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(uiStore.activeOverlay).toBe('new-session');
    expect(container.querySelector('.results')).toBeNull();
  });

  test('takes over the command palette and the window-wide key while mounted', async () => {
    const { container, getByPlaceholderText } = render(SidebarSearch);
    const input = getByPlaceholderText('Search or command...');
    uiStore.openOverlay('command-palette');
    flushSync();
    expect(uiStore.activeOverlay).toBe('none');
    expect(document.activeElement).toBe(input);
    expect(container.querySelector('.results')).not.toBeNull();
    input.blur();
    uiStore.openOverlay('quick-switcher');
    flushSync();
    expect(uiStore.activeOverlay).toBe('quick-switcher');

    const plain = await fireEvent.keyDown(window, { key: 'k', code: 'KeyK' });
    expect(plain).toBe(true);
    expect(document.activeElement).not.toBe(input);
    const chord = new KeyboardEvent('keydown', { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true, metaKey: true, cancelable: true });
    window.dispatchEvent(chord);
    expect(chord.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(input);
  });
});
