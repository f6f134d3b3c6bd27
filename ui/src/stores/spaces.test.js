import { beforeEach, describe, expect, test, vi } from 'vitest';
import {
  ALL_SPACES_ID,
  SPACE_COLORS,
  colorForPosition,
  loadSpaces,
  nextSpaceId,
  previousSpaceId,
  reorderSpaces,
} from './spaces.svelte.js';

const persisted = vi.hoisted(() => []);
vi.mock('../boot/persist.js', () => ({
  // a function stands for the text written after the frame
  persistItem: (key, value) => persisted.push([key, typeof value === 'function' ? value() : value]),
  removePersistedItem: (key) => persisted.push([key, null]),
}));

const DEFAULT = { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 };
const space = (id, order) => ({ id, name: id, color: '#3B82F6', order });

let loads = 0;
/** A new instance of the store module, loaded from the given browser storage. */
async function freshStore(stored = {}) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  const { spacesStore } = await import(/* @vite-ignore */ `./spaces.svelte.js?fresh=${++loads}`);
  persisted.length = 0;
  return spacesStore;
}

describe('loading', () => {
  test.each([
    ['absent storage', null, null, [DEFAULT], 'default'],
    ['empty text', '', 'space-1', [DEFAULT], 'default'],
    ['not JSON', '{oops', 'space-1', [DEFAULT], 'default'],
    ['not a list', '{"id":"default"}', 'space-1', [DEFAULT], 'default'],
    ['list of non-records', '[null, 3]', 'space-1', [DEFAULT], 'space-1'],
    ['list without the default space', JSON.stringify([space('space-1', 0)]), 'space-1', [DEFAULT, space('space-1', 0)], 'space-1'],
    ['list with the default space later', JSON.stringify([space('space-1', 0), DEFAULT]), '', [space('space-1', 0), DEFAULT], 'default'],
    ['active id of a vanished space', JSON.stringify([DEFAULT]), 'space-9', [DEFAULT], 'space-9'],
  ])('%s', (_, spacesText, activeText, spaces, activeSpaceId) => {
    const loaded = loadSpaces(spacesText, activeText, null);
    expect(loaded.spaces).toEqual(spaces);
    expect(loaded.activeSpaceId).toBe(activeSpaceId);
  });

  test.each([
    [null, {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['null', {}],
    ['{"default":4}', { default: 4 }],
  ])('active-session map from %j', (text, map) => {
    expect(loadSpaces(null, null, text).activeSessions).toEqual(map);
  });

  test('first start shows Default and writes nothing until the first change', async () => {
    const store = await freshStore();
    expect(store.spaces).toEqual([DEFAULT]);
    expect(store.activeSpace).toEqual(DEFAULT);
    store.activate('default');
    expect(persisted).toEqual([]);
    expect(localStorage.length).toBe(0);
  });

  test('an active id naming no space shows the first space', async () => {
    const store = await freshStore({
      tavrin_spaces: JSON.stringify([space('space-1', 0), DEFAULT]),
      tavrin_active_space: 'space-gone',
    });
    expect(store.activeSpaceId).toBe('space-gone');
    expect(store.activeSpace.id).toBe('space-1');
  });
});

describe('colour assignment by position', () => {
  test.each([
    [0, '#8B5CF6'],
    [1, '#3B82F6'],
    [9, '#A855F7'],
    [10, '#8B5CF6'],
    [13, '#F59E0B'],
  ])('position %i gets %s', (position, color) => {
    expect(colorForPosition(position)).toBe(color);
  });

  test('create uses the number of spaces before it, and a given colour wins', async () => {
    const store = await freshStore();
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000);
    const first = store.create('Work');
    vi.restoreAllMocks();
    expect(first).toEqual({ id: 'space-1700000000000', name: 'Work', color: '#3B82F6', order: 1 });
    expect(JSON.parse(persisted[0][1])[1]).toEqual(first);
    for (let i = 2; i < 10; i++) store.create(`S${i}`);
    expect(store.create('Eleventh').color).toBe(SPACE_COLORS[0]);
    expect(store.create('Red', '#EF4444', 'profile-1', '#DC2626', '~/src').color).toBe('#EF4444');
    expect(store.spaces.at(-1)).toMatchObject({ profileId: 'profile-1', bgColor: '#DC2626', directory: '~/src' });
    expect(store.activeSpaceId).toBe('default');
  });
});

describe('persisting', () => {
  test.each([
    ['activate', (store) => store.activate('space-1'), [['tavrin_active_space', 'space-1']]],
    ['setActiveSession', (store) => store.setActiveSession('space-1', 4), [['tavrin_space_sessions', '{"space-1":4}']]],
    ['update', (store) => store.update('space-1', { name: 'B' }), [['tavrin_spaces', JSON.stringify([DEFAULT, { ...space('space-1', 1), name: 'B' }])]]],
    ['remove of the active space', (store) => (store.activate('space-1'), store.remove('space-1')), [
      ['tavrin_active_space', 'space-1'],
      ['tavrin_spaces', JSON.stringify([DEFAULT])],
      ['tavrin_active_space', 'default'],
      ['tavrin_space_sessions', '{}'],
    ]],
  ])('%s writes the keys it changes, the active id as plain text', async (_, act, written) => {
    const store = await freshStore({ tavrin_spaces: JSON.stringify([DEFAULT, space('space-1', 1)]) });
    act(store);
    expect(persisted).toEqual(written);
  });

  test('optional values given no value are absent from the stored JSON', async () => {
    const store = await freshStore();
    store.create('Plain');
    expect(Object.keys(JSON.parse(persisted[0][1])[1])).toEqual(['id', 'name', 'color', 'order']);
  });

  test('active sessions are remembered per space and dropped with the space', async () => {
    const store = await freshStore({ tavrin_spaces: JSON.stringify([DEFAULT, space('space-1', 1)]) });
    store.setActiveSession('space-1', 4);
    store.setActiveSession(ALL_SPACES_ID, 2);
    expect(store.getActiveSession('space-1')).toBe(4);
    expect(store.getActiveSession('default')).toBeNull();
    store.remove('space-1');
    expect(store.getActiveSession('space-1')).toBeNull();
    expect(JSON.parse(persisted.at(-1)[1])).toEqual({ [ALL_SPACES_ID]: 2 });
  });
});

describe('switching along All Spaces, first, …, last', () => {
  const line = [DEFAULT, space('A', 1), space('B', 2)];
  test.each([
    ['next', 'B', null],
    ['next', 'A', 'B'],
    ['next', ALL_SPACES_ID, 'default'],
    ['next', 'unknown', 'default'],
    ['previous', 'B', 'A'],
    ['previous', 'A', 'default'],
    ['previous', 'default', ALL_SPACES_ID],
    ['previous', ALL_SPACES_ID, null],
    ['previous', 'unknown', null],
  ])('%s from %s goes to %s', (direction, from, to) => {
    expect((direction === 'next' ? nextSpaceId : previousSpaceId)(line, from)).toBe(to);
  });

  test('the store walks back to All Spaces, stays there, and steps forward to Default', async () => {
    const store = await freshStore({ tavrin_spaces: JSON.stringify(line), tavrin_active_space: 'B' });
    store.switchToNext();
    expect(persisted).toEqual([]);
    const seen = [];
    for (let i = 0; i < 4; i++) {
      store.switchToPrevious();
      seen.push(store.activeSpaceId);
    }
    expect(seen).toEqual(['A', 'default', ALL_SPACES_ID, ALL_SPACES_ID]);
    expect(store.isHyperspace).toBe(true);
    expect(store.activeSpace).toEqual({ id: ALL_SPACES_ID, name: 'All Spaces', color: '#9898A8', order: -1 });
    store.switchToNext();
    expect(store.activeSpaceId).toBe('default');
    expect(persisted.filter(([key]) => key === 'tavrin_active_space').map(([, v]) => v)).toEqual([
      'A', 'default', ALL_SPACES_ID, 'default',
    ]);
  });

  test.each([
    ['the active space', 'B', false],
    ['an unknown id', 'space-x', false],
    ['another space', 'A', true],
    ['All Spaces', ALL_SPACES_ID, true],
  ])('activate of %s writes: %s', async (_, id, writes) => {
    const store = await freshStore({ tavrin_spaces: JSON.stringify(line), tavrin_active_space: 'B' });
    store.activate(id);
    expect(persisted.length > 0).toBe(writes);
    expect(store.activeSpaceId).toBe(writes ? id : 'B');
  });
});

describe('reorder and remove', () => {
  const three = [DEFAULT, space('A', 1), space('B', 2)];
  test.each([
    [0, 2, ['A', 'B', 'default']],
    [2, 0, ['B', 'default', 'A']],
    [1, 1, null],
    [0, 3, null],
    [-1, 0, null],
  ])('reorder (%i, %i)', (from, to, ids) => {
    const result = reorderSpaces(three, from, to);
    if (ids === null) return expect(result).toBeNull();
    expect(result.map((s) => s.id)).toEqual(ids);
    expect(result.map((s) => s.order)).toEqual([0, 1, 2]);
  });

  test('update merges changes and ignores unknown ids', async () => {
    const store = await freshStore({ tavrin_spaces: JSON.stringify(three) });
    store.update('A', { name: 'Renamed', bgColor: '#0D9488' });
    store.update('space-x', { name: 'Nobody' });
    expect(store.spaces[1]).toEqual({ ...space('A', 1), name: 'Renamed', bgColor: '#0D9488' });
    expect(persisted.length).toBe(1);
  });

  test.each([
    ['the active space', 'A', 'A', ['default', 'B'], 'default'],
    ['another space', 'A', 'B', ['default', 'A'], 'A'],
    ['the default space', 'A', 'default', ['default', 'A', 'B'], 'A'],
    ['an unknown space', 'A', 'space-x', ['default', 'A', 'B'], 'A'],
  ])('remove of %s', async (_, active, removed, ids, activeAfter) => {
    const store = await freshStore({ tavrin_spaces: JSON.stringify(three), tavrin_active_space: active });
    store.remove(removed);
    expect(store.spaces.map((s) => s.id)).toEqual(ids);
    expect(store.activeSpaceId).toBe(activeAfter);
  });
});

beforeEach(() => {
  persisted.length = 0;
});
