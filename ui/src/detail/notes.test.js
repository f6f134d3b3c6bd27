import { beforeEach, describe, expect, it, vi } from 'vitest';

const persisted = vi.hoisted(() => new Map());
vi.mock('../boot/persist.js', () => ({ persistItem: (key, value) => persisted.set(key, value) }));

let loads = 0;
async function freshStore(text) {
  localStorage.clear();
  persisted.clear();
  if (text !== undefined) localStorage.setItem('tavrin_notes', text);
  return (await import(/* @vite-ignore */ `./notes.svelte.js?fresh=${++loads}`)).notesStore;
}

let notesStore;
beforeEach(async () => {
  notesStore = await freshStore();
}, 60000);

const stored = () => JSON.parse(persisted.get('tavrin_notes'));

describe('notesStore', () => {
  it('creates nothing for blank text under a new key', () => {
    notesStore.upsert('~/app', 'cwd', '  \n ');
    expect(notesStore.notes).toEqual([]);
    expect(stored()).toEqual([]);
  });

  it('creates one note per key, with the fields in order, shared by every session of that directory', () => {
    notesStore.upsert('~/app', 'cwd', 'build with make');
    const [note] = stored();
    expect(Object.keys(note)).toEqual(['id', 'content', 'key', 'keyType', 'createdAt', 'updatedAt']);
    expect(note.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(note.createdAt).toBe(note.updatedAt);
    notesStore.upsert('~/app', 'cwd', 'build with ninja');
    expect(notesStore.notes).toHaveLength(1);
    expect(notesStore.getByKey('~/app').content).toBe('build with ninja');
    expect(notesStore.getByKey('/home/me/app')).toBeUndefined();
  });

  it('keeps an emptied note with empty content, a new updatedAt and its key type', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1000);
    notesStore.upsert('host', 'ssh', 'root only');
    Date.now.mockReturnValue(5000);
    notesStore.upsert('host', 'cwd', '');
    expect(stored()).toEqual([expect.objectContaining({ content: '', key: 'host', keyType: 'ssh', createdAt: 1000, updatedAt: 5000 })]);
    vi.restoreAllMocks();
  });

  it('loads the stored list and treats unparsable text as empty', async () => {
    let store = await freshStore(JSON.stringify([{ id: 'a', content: 'x', key: '~', keyType: 'cwd', createdAt: 1, updatedAt: 2 }]));
    expect(store.getByKey('~').content).toBe('x');
    store = await freshStore('[{');
    expect(store.notes).toEqual([]);
  });
});
