import { beforeEach, describe, expect, it, vi } from 'vitest';
import { loadFolders } from './folders.svelte.js';

const persisted = vi.hoisted(() => new Map());
vi.mock('../boot/persist.js', () => ({ persistItem: (key, value) => persisted.set(key, value) }));

let loads = 0;
async function freshStore(text) {
  localStorage.clear();
  persisted.clear();
  if (text !== undefined) localStorage.setItem('tavrin_folders', text);
  return (await import(/* @vite-ignore */ `./folders.svelte.js?fresh=${++loads}`)).foldersStore;
}

const stored = () => JSON.parse(persisted.get('tavrin_folders'));
const folder = (id, spaceId, order, extra = {}) => ({ id, name: id, spaceId, order, collapsed: false, ...extra });

describe('loading', () => {
  it.each([
    ['absent', null, []],
    ['not JSON', '[{', []],
    ['not a list', '{"id":"folder-1"}', []],
    ['a list of folders, as stored', JSON.stringify([folder('a', 'default', 0, { extra: 1 })]), [folder('a', 'default', 0, { extra: 1 })]],
    ['entries that are no folder records dropped', JSON.stringify([null, 3, 'x', { id: 7 }, folder('b', 's', 1), { name: 'n', spaceId: 's', order: 0 }]), [folder('b', 's', 1)]],
  ])('%s', (_, text, folders) => expect(loadFolders(text)).toEqual(folders));
});

describe('foldersStore', () => {
  let store;
  beforeEach(async () => {
    store = await freshStore();
  }, 60000);

  it('creates folders with the fields in order, counting the space\'s folders for the order', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000);
    const first = store.create('New Folder', 'default');
    const other = store.create('Elsewhere', 'space-1');
    const second = store.create('Second', 'default');
    vi.restoreAllMocks();
    expect(Object.keys(first)).toEqual(['id', 'name', 'spaceId', 'order', 'collapsed']);
    expect(first).toEqual({ id: 'folder-1700000000000', name: 'New Folder', spaceId: 'default', order: 0, collapsed: false });
    expect([other.order, second.order]).toEqual([0, 1]);
    expect(new Set([first.id, other.id, second.id]).size).toBe(3);
    expect(stored()).toEqual([first, other, second]);
  });

  it('lists a space\'s folders by order, equal orders in creation order', async () => {
    store = await freshStore(JSON.stringify([folder('c', 'd', 2), folder('a', 'd', 1), folder('x', 'e', 0), folder('b', 'd', 1)]));
    expect(store.getBySpace('d').map((f) => f.id)).toEqual(['a', 'b', 'c']);
    expect(store.getBySpace('none')).toEqual([]);
  });

  it('renames, toggles and removes by id and writes each change; unknown ids write nothing', () => {
    const { id } = store.create('One', 'default');
    store.rename(id, 'Renamed');
    store.toggle(id);
    expect(stored()).toEqual([expect.objectContaining({ id, name: 'Renamed', collapsed: true })]);
    store.toggle(id);
    expect(store.folders[0].collapsed).toBe(false);
    persisted.clear();
    store.rename('folder-0', 'x');
    store.toggle('folder-0');
    store.remove('folder-0');
    expect(persisted.size).toBe(0);
    store.remove(id);
    expect(stored()).toEqual([]);
  });
});
