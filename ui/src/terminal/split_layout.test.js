import { beforeEach, describe, expect, test, vi } from 'vitest';
import { ALL_SPACES_ID, spacesStore } from '../stores/spaces.svelte.js';
import { sessionsStore } from './sessions.svelte.js';
import { paneIds, paneSessionIds, splitPane } from './split_tree.js';

const bridge = vi.hoisted(() => ({ persisted: [] }));
vi.mock('../boot/persist.js', () => ({
  persistItem: (key, value) => bridge.persisted.push([key, value]),
  removePersistedItem: (key) => bridge.persisted.push([key, null]),
  persistLater: () => {},
}));
vi.mock('../platform/core.js', () => ({ invoke: () => Promise.resolve(null) }));

const leaf = (id, sessionId) => ({ type: 'leaf', id, sessionId });
const branch = (id, direction, ratio, first, second) => ({ type: 'branch', id, direction, ratio, children: [first, second] });

let loads = 0;
/** A new store instance loaded from the given stored texts (objects are written as JSON). */
async function load(splits, focus) {
  localStorage.clear();
  if (splits !== undefined) localStorage.setItem('tavrin_splits', typeof splits === 'string' ? splits : JSON.stringify(splits));
  if (focus !== undefined) localStorage.setItem('tavrin_splits_focus', typeof focus === 'string' ? focus : JSON.stringify(focus));
  const { splitLayoutStore } = await import(/* @vite-ignore */ `./split_layout.svelte.js?fresh=${++loads}`);
  bridge.persisted.length = 0;
  return splitLayoutStore;
}

const written = () => bridge.persisted.map(([key]) => key).filter((key) => key.startsWith('tavrin_splits'));
const lastWritten = (key) => JSON.parse(bridge.persisted.filter(([k]) => k === key).at(-1)[1]());

/** Sessions in the default space (created in order, the last one active). */
function sessions(count, fields = {}) {
  return Array.from({ length: count }, (_, i) => sessionsStore.create({ name: `s${i}`, spaceId: 'default', cwd: `/w/${i}`, ...fields }).id);
}

beforeEach(() => {
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  spacesStore.activate('default');
  bridge.persisted.length = 0;
});

describe('loading', () => {
  test.each([
    ['absent', undefined, {}],
    ['not JSON', '{oops', {}],
    ['an array', '[1]', {}],
    ['valid entries', { default: leaf('a', 1) }, { default: leaf('a', 1) }],
    [
      'invalid entries dropped on their own',
      { default: leaf('a', 1), bad: leaf('b', 0), text: leaf('c', '3'), half: leaf('d', 2.5) },
      { default: leaf('a', 1) },
    ],
    [
      'ratios clamped',
      { default: branch('b', 'horizontal', 0.95, leaf('a', 1), leaf('c', 2)) },
      { default: branch('b', 'horizontal', 0.85, leaf('a', 1), leaf('c', 2)) },
    ],
  ])('layouts: %s', async (_, stored, expected) => {
    const store = await load(stored);
    expect(store.layouts).toEqual(expected);
  });

  test.each([
    ['absent', undefined, null],
    ['not JSON', '{oops', null],
    ['null', 'null', null],
    ['an entry', { default: 'c' }, 'c'],
  ])('focus: %s', async (_, stored, focusedC) => {
    const store = await load({ default: branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 2)) }, stored);
    expect(store.focusedPaneForSpace('default')).toBe(focusedC ?? 'a');
  });
});

describe('focus resolution', () => {
  const twoPanes = { default: branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 2)) };
  test.each([
    ['no layout', 'other', {}, null],
    ['a stored leaf', 'default', { default: 'c' }, 'c'],
    ['a pane no longer in the tree', 'default', { default: 'gone' }, 'a'],
    ['a branch id', 'default', { default: 'b' }, 'a'],
    ['no entry', 'default', {}, 'a'],
  ])('%s', async (_, spaceId, focus, expected) => {
    const store = await load(twoPanes, focus);
    expect(store.focusedPaneForSpace(spaceId)).toBe(expected);
  });

  test('focusedPaneId follows the active space', async () => {
    const other = spacesStore.create('Other');
    const store = await load({ default: leaf('a', 1), [other.id]: leaf('x', 2) });
    expect(store.focusedPaneId).toBe('a');
    spacesStore.activate(other.id);
    expect(store.focusedPaneId).toBe('x');
    spacesStore.remove(other.id);
  });

  test('getLayout, hasSplits and getVisibleSessionIds', async () => {
    const tree = branch('b', 'vertical', 0.5, leaf('a', 4), leaf('c', 2));
    const store = await load({ default: tree, single: leaf('s', 3) });
    expect([store.getLayout('default'), store.getLayout('none')]).toEqual([tree, null]);
    expect([store.hasSplits('default'), store.hasSplits('single'), store.hasSplits('none')]).toEqual([true, false, false]);
    expect(store.getVisibleSessionIds('default')).toEqual([4, 2]);
    expect(store.getVisibleSessionIds('none')).toEqual([]);
  });
});

describe('ensureLayout', () => {
  test('shows the remembered session of the space', async () => {
    const [first] = sessions(3);
    spacesStore.setActiveSession('default', first);
    const store = await load();
    store.ensureLayout('default');
    expect(store.getLayout('default')).toMatchObject({ type: 'leaf', sessionId: first });
    expect(store.focusedPaneForSpace('default')).toBe(store.getLayout('default').id);
    expect(lastWritten('tavrin_splits_focus')).toEqual({ default: store.getLayout('default').id });
    expect(written()).toEqual(['tavrin_splits', 'tavrin_splits_focus']);
  });

  test('falls back to the last session when the remembered one is elsewhere', async () => {
    const ids = sessions(2);
    spacesStore.setActiveSession('default', 999);
    const store = await load();
    store.ensureLayout('default');
    expect(store.getLayout('default').sessionId).toBe(ids[1]);
  });

  test.each([
    ['a space with a layout', { default: leaf('a', 1) }],
    ['a space without sessions', {}],
  ])('does nothing for %s', async (_, stored) => {
    const store = await load(stored);
    store.ensureLayout('default');
    expect(store.layouts).toEqual(stored);
    expect(written()).toEqual([]);
  });
});

describe('ensureSession', () => {
  const tree = branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 2));
  test.each([
    ['no layout', {}, {}, 5, leaf(expect.any(String), 5), 'new', true],
    ['a leaf already shows it', { default: tree }, { default: 'a' }, 2, tree, 'c', false],
    ['a single leaf', { default: leaf('a', 1) }, {}, 5, leaf('a', 5), 'a', true],
    ['a stored focus entry', { default: tree }, { default: 'c' }, 5, branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 5)), 'c', true],
    ['no stored focus entry', { default: tree }, {}, 5, tree, 'a', false],
    ['a stale focus entry', { default: tree }, { default: 'gone' }, 5, tree, 'a', false],
  ])('%s', async (_, layouts, focus, sessionId, expectedTree, expectedFocus, writes) => {
    const store = await load(layouts, focus);
    store.ensureSession('default', sessionId);
    expect(store.getLayout('default')).toEqual(expectedTree);
    const focused = store.focusedPaneForSpace('default');
    expect(focused).toBe(expectedFocus === 'new' ? store.getLayout('default').id : expectedFocus);
    expect(written()).toEqual(writes ? ['tavrin_splits', 'tavrin_splits_focus'] : []);
  });
});

describe('split', () => {
  test('adds a new terminal session after the focused pane', async () => {
    const [a, c] = sessions(2);
    const store = await load({ default: branch('b', 'horizontal', 0.5, leaf('a', a), leaf('c', c)) }, { default: 'a' });
    store.split('default', 'vertical');
    const created = sessionsStore.activeSession;
    expect(created).toMatchObject({ name: 'terminal', spaceId: 'default', cwd: '/w/0' });
    const tree = store.getLayout('default');
    expect(paneSessionIds(tree)).toEqual([a, created.id, c]);
    expect(tree.children[0]).toMatchObject({ type: 'branch', direction: 'vertical', ratio: 0.5 });
    expect(tree.children[0].children[0].id).toBe('a');
    expect(store.focusedPaneForSpace('default')).toBe(tree.children[0].children[1].id);
    expect(lastWritten('tavrin_splits')).toEqual({ default: tree });
    expect(lastWritten('tavrin_splits_focus')).toEqual({ default: tree.children[0].children[1].id });
  });

  test('does nothing at 16 panes or without a layout', async () => {
    const ids = sessions(16);
    let full = leaf('p', ids[0]);
    for (const id of ids.slice(1)) full = splitPane(full, paneIds(full).at(-1), 'horizontal', id).tree;
    const store = await load({ default: full });
    store.split('default', 'horizontal');
    store.split('other', 'horizontal');
    expect(sessionsStore.sessions).toHaveLength(16);
    expect(store.getLayout('default')).toEqual(full);
    expect(store.getLayout('other')).toBeNull();
    expect(written()).toEqual([]);
  });
});

describe('closeFocusedPane', () => {
  test('closing the right pane leaves the left one with its id, active', async () => {
    const [a, c] = sessions(2);
    const store = await load({ default: branch('b', 'horizontal', 0.5, leaf('a', a), leaf('c', c)) }, { default: 'c' });
    store.closeFocusedPane('default');
    expect(store.getLayout('default')).toEqual(leaf('a', a));
    expect(sessionsStore.sessions.map((s) => s.id)).toEqual([a]);
    expect(sessionsStore.activeSessionId).toBe(a);
    expect(store.focusedPaneForSpace('default')).toBe('a');
    expect(lastWritten('tavrin_splits_focus')).toEqual({ default: 'a' });
  });

  test('focuses the first remaining pane', async () => {
    const [a, b, c] = sessions(3);
    const tree = branch('r', 'horizontal', 0.5, branch('l', 'vertical', 0.5, leaf('a', a), leaf('b', b)), leaf('c', c));
    const store = await load({ default: tree }, { default: 'a' });
    sessionsStore.activate(c);
    store.closeFocusedPane('default');
    expect(paneIds(store.getLayout('default'))).toEqual(['b', 'c']);
    expect(store.focusedPaneForSpace('default')).toBe('b');
    expect(sessionsStore.activeSessionId).toBe(b);
  });

  test('does nothing on a single pane', async () => {
    const [a] = sessions(1);
    const store = await load({ default: leaf('a', a) });
    store.closeFocusedPane('default');
    store.closeFocusedPane('other');
    expect(store.getLayout('default')).toEqual(leaf('a', a));
    expect(sessionsStore.sessions).toHaveLength(1);
    expect(written()).toEqual([]);
  });
});

describe('focus moves', () => {
  const three = { default: branch('r', 'horizontal', 0.5, leaf('a', 0), branch('l', 'vertical', 0.5, leaf('b', 0), leaf('c', 0))) };
  async function loadThree(focus) {
    const ids = sessions(3);
    const tree = structuredClone(three.default);
    tree.children[0].sessionId = ids[0];
    tree.children[1].children[0].sessionId = ids[1];
    tree.children[1].children[1].sessionId = ids[2];
    return { store: await load({ default: tree }, focus), ids };
  }

  test.each([
    ['focusNext', 'a', 'b', 1],
    ['focusNext', 'c', 'a', 0],
    ['focusPrev', 'a', 'c', 2],
    ['focusPrev', 'b', 'a', 0],
  ])('%s from %s goes to %s', async (method, from, to, sessionIndex) => {
    const { store, ids } = await loadThree({ default: from });
    store[method]('default');
    expect(store.focusedPaneForSpace('default')).toBe(to);
    expect(sessionsStore.activeSessionId).toBe(ids[sessionIndex]);
    expect(written()).toEqual([]);
  });

  test.each(['focusNext', 'focusPrev'])('%s does nothing with one pane', async (method) => {
    const [a, b] = sessions(2);
    const store = await load({ default: leaf('a', a) });
    store[method]('default');
    store[method]('other');
    expect(sessionsStore.activeSessionId).toBe(b);
  });

  test('focusPane sets the focus of the active space only, unwritten', async () => {
    const { store } = await loadThree({});
    store.focusPane('c');
    expect(store.focusedPaneForSpace('default')).toBe('c');
    store.focusPane('r');
    store.focusPane('nowhere');
    expect(store.focusedPaneForSpace('default')).toBe('c');
    expect(written()).toEqual([]);
    store.persistLayout('default');
    expect(lastWritten('tavrin_splits_focus')).toEqual({ default: 'c' });
  });
});

describe('ratios', () => {
  test.each([
    [0.3, 0.3],
    [0.05, 0.15],
    [1.2, 0.85],
  ])('setRatio %d changes memory only; persistLayout writes both maps', async (ratio, expected) => {
    const store = await load({ default: branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 2)), other: leaf('x', 3) });
    store.setRatio('default', 'b', ratio);
    store.setRatio('none', 'b', ratio);
    expect(store.getLayout('default').ratio).toBe(expected);
    expect(written()).toEqual([]);
    store.persistLayout('default');
    expect(written()).toEqual(['tavrin_splits', 'tavrin_splits_focus']);
    expect(Object.keys(lastWritten('tavrin_splits'))).toEqual(['default', 'other']);
    expect(lastWritten('tavrin_splits').default.ratio).toBe(expected);
  });
});

describe('removeSession', () => {
  const tree = branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 2));
  test.each([
    ['the only pane', { default: leaf('a', 1) }, { default: 'a' }, 1, undefined, undefined, true],
    ['the focused pane', { default: tree }, { default: 'c' }, 2, leaf('a', 1), 'a', true],
    ['an unfocused pane', { default: tree }, { default: 'c' }, 1, leaf('c', 2), 'c', true],
    ['a session not shown', { default: tree }, { default: 'c' }, 9, tree, 'c', false],
  ])('%s', async (_, layouts, focus, sessionId, expectedTree, expectedFocus, writes) => {
    const store = await load(layouts, focus);
    store.removeSession('default', sessionId);
    store.removeSession('none', sessionId);
    expect(store.layouts.default).toEqual(expectedTree);
    expect(written()).toEqual(writes ? ['tavrin_splits', 'tavrin_splits_focus'] : []);
    if (writes) expect(lastWritten('tavrin_splits_focus').default).toBe(expectedFocus);
  });
});

describe('splitWithExistingSession', () => {
  test.each([
    ['after', 'horizontal', [1, 7, 2]],
    ['before', 'vertical', [7, 1, 2]],
  ])('%s', async (position, direction, order) => {
    const [active] = sessions(1);
    const store = await load({ default: branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 2)) });
    store.splitWithExistingSession('default', 'a', direction, 7, position);
    const tree = store.getLayout('default');
    expect(paneSessionIds(tree)).toEqual(order);
    expect(tree.children[0].direction).toBe(direction);
    const created = tree.children[0].children[position === 'before' ? 0 : 1];
    expect(store.focusedPaneForSpace('default')).toBe(created.id);
    expect(sessionsStore.activeSessionId).toBe(active);
    expect(written()).toEqual(['tavrin_splits', 'tavrin_splits_focus']);
  });

  test.each([
    ['no layout', 'other', 'a', 7],
    ['a branch id', 'default', 'b', 7],
    ['an unknown pane', 'default', 'zz', 7],
    ['a session already shown', 'default', 'a', 2],
  ])('refuses %s', async (_, spaceId, paneId, sessionId) => {
    const stored = { default: branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 2)) };
    const store = await load(stored);
    store.splitWithExistingSession(spaceId, paneId, 'horizontal', sessionId);
    expect(store.layouts).toEqual(stored);
    expect(written()).toEqual([]);
  });

  test('refuses a 17th pane', async () => {
    let full = leaf('p', 1);
    for (let id = 2; id <= 16; id += 1) full = splitPane(full, paneIds(full).at(-1), 'horizontal', id).tree;
    const store = await load({ default: full });
    store.splitWithExistingSession('default', 'p', 'horizontal', 40);
    expect(paneIds(store.getLayout('default'))).toHaveLength(16);
  });
});

describe('replaceSessionInPane', () => {
  const tree = branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 2));
  test.each([
    ['a pane', 'default', 'c', 7, branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 7)), true],
    ['a session already shown', 'default', 'c', 1, tree, false],
    ['a branch id', 'default', 'b', 7, tree, false],
    ['no layout', 'other', 'c', 7, tree, false],
  ])('%s', async (_, spaceId, paneId, sessionId, expected, writes) => {
    const store = await load({ default: tree });
    store.replaceSessionInPane(spaceId, paneId, sessionId);
    expect(store.getLayout('default')).toEqual(expected);
    if (writes) expect(store.focusedPaneForSpace('default')).toBe(paneId);
    expect(written()).toEqual(writes ? ['tavrin_splits', 'tavrin_splits_focus'] : []);
  });
});

describe('reset', () => {
  test('with an active session: one new pane showing it; the other sessions stay', async () => {
    const [a, c] = sessions(2);
    const store = await load({ default: branch('b', 'horizontal', 0.5, leaf('a', a), leaf('c', c)) }, { default: 'a' });
    store.reset('default');
    const tree = store.getLayout('default');
    expect(tree).toMatchObject({ type: 'leaf', sessionId: c });
    expect(tree.id).not.toMatch(/^[ac]$/);
    expect(store.focusedPaneForSpace('default')).toBe(tree.id);
    expect(sessionsStore.sessions).toHaveLength(2);
    expect(lastWritten('tavrin_splits_focus')).toEqual({ default: tree.id });
  });

  test('without an active session: the layout and focus entry go', async () => {
    const store = await load({ default: leaf('a', 1), other: leaf('x', 2) }, { default: 'a', other: 'x' });
    store.reset('default');
    expect(store.layouts).toEqual({ other: leaf('x', 2) });
    expect(lastWritten('tavrin_splits')).toEqual({ other: leaf('x', 2) });
    expect(lastWritten('tavrin_splits_focus')).toEqual({ other: 'x' });
  });
});

test('written nodes keep the field order of the record', async () => {
  const [a] = sessions(1);
  const store = await load();
  store.ensureSession('default', a);
  store.splitWithExistingSession('default', store.getLayout('default').id, 'horizontal', 77);
  const text = bridge.persisted.filter(([k]) => k === 'tavrin_splits').at(-1)[1]();
  expect(text).toMatch(/^\{"default":\{"type":"branch","id":"[0-9a-f]{8}","direction":"horizontal","ratio":0.5,"children":\[\{"type":"leaf","id":"[0-9a-f]{8}","sessionId":\d+\},\{"type":"leaf","id":"[0-9a-f]{8}","sessionId":77\}\]\}\}$/);
});

describe('keepLayout', () => {
  test.each([
    ['a space whose only shown session moved away gets one of its own', (ids) => sessionsStore.moveToSpace(ids[1], 'other'), [0]],
    ['a space whose shown session was killed gets another', (ids) => sessionsStore.kill(ids[1]), [0]],
    ['a space without sessions keeps no layout', (ids) => ids.forEach((id) => sessionsStore.kill(id)), []],
    ['a space whose layout is still good keeps it', () => {}, [1]],
  ])('%s', async (_, change, shownIndexes) => {
    const ids = sessions(2);
    const store = await load();
    store.ensureLayout('default');
    change(ids);
    store.keepLayout('default');
    expect(store.getVisibleSessionIds('default')).toEqual(shownIndexes.map((i) => ids[i]));
  });

  test('panes of sessions elsewhere leave a split, the pane ids of the rest stay', async () => {
    const ids = sessions(3);
    const store = await load({ default: branch('b', 'horizontal', 0.5, leaf('a', ids[0]), leaf('c', ids[2])) });
    sessionsStore.moveToSpace(ids[2], 'other');
    store.keepLayout('default');
    expect(store.getLayout('default')).toEqual(leaf('a', ids[0]));
  });

  test('leaves the all-spaces view alone', async () => {
    const store = await load({ [ALL_SPACES_ID]: leaf('h', 999) });
    store.keepLayout(ALL_SPACES_ID);
    expect(store.getLayout(ALL_SPACES_ID)).toEqual(leaf('h', 999));
  });
});
