import { describe, expect, it } from 'vitest';
import { folderChoices, otherSpaces, renamedTo } from './row_menu.js';

const folders = [
  { id: 'f1', name: 'One', spaceId: 'default', order: 0 },
  { id: 'f2', name: 'Two', spaceId: 'default', order: 1 },
  { id: 'f3', name: 'Other', spaceId: 'space-2', order: 0 },
];

describe('session row menu', () => {
  it.each([
    ['a session outside folders sees its space\'s folders', { spaceId: 'default', pinned: false }, ['f1', 'f2']],
    ['a session in a folder does not see that folder', { spaceId: 'default', pinned: true, folderId: 'f2' }, ['f1']],
    ['an unpinned session naming a folder may go back into it', { spaceId: 'default', pinned: false, folderId: 'f2' }, ['f1', 'f2']],
    ['a row of another space sees that space\'s folders', { spaceId: 'space-2', pinned: false }, ['f3']],
    ['a session already in its space\'s only folder sees none', { spaceId: 'space-2', pinned: true, folderId: 'f3' }, []],
  ])('%s', (_, session, ids) => expect(folderChoices(session, folders).map((f) => f.id)).toEqual(ids));

  it('offers no other space when there is a single space', () => {
    expect(otherSpaces({ spaceId: 'default' }, [{ id: 'default' }])).toEqual([]);
    expect(otherSpaces({ spaceId: 'b' }, [{ id: 'a' }, { id: 'b' }, { id: 'c' }]).map((s) => s.id)).toEqual(['a', 'c']);
  });

  it.each([
    ['  api  ', 'api'],
    ['', 'old'],
    ['   ', 'old'],
    ['\t\n', 'old'],
  ])('renaming to %j gives %j', (text, name) => expect(renamedTo(text, 'old')).toBe(name));
});
