import { describe, expect, it } from 'vitest';
import { dropActions, findDropTarget, paneZone } from './drop_target.js';

const rect = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height });

// A slide with a folder header, two rows (ids 2 and 3) and a row of the dragged session (1), both zones, and
// two panes of the terminal area side by side.
const scene = {
  folderHeaders: [{ id: 'folder-1', rect: rect(0, 100, 240, 30) }],
  rows: [
    { id: '1', rect: rect(0, 130, 240, 36) },
    { id: 'x', rect: rect(0, 166, 240, 36) },
    { id: '2', rect: rect(0, 202, 240, 36) },
    { id: '3', rect: rect(0, 300, 240, 36) },
  ],
  pinnedZone: rect(0, 100, 240, 150),
  unpinnedZone: rect(0, 290, 240, 400),
  allSpaces: false,
  spaceGroups: [],
  panes: [
    { id: 'left', rect: rect(250, 0, 400, 800) },
    { id: 'right', rect: rect(650, 0, 400, 800) },
  ],
};
const dragged = { id: 1, spaceId: 'default' };
const showsDragged = (paneId) => paneId === 'right';

describe('drop target at a point', () => {
  it.each([
    ['a folder header', 10, 110, { type: 'folder', id: 'folder-1' }],
    ['the upper half of a row', 10, 210, { type: 'before-session', id: 2 }],
    ['the middle of a row', 10, 220, { type: 'after-session', id: 2 }],
    ['the lower half of a row', 10, 235, { type: 'after-session', id: 2 }],
    ['the dragged session\'s own row', 10, 140, { type: 'pinned-zone', id: '' }],
    ['a row whose id is not a number', 10, 180, { type: 'pinned-zone', id: '' }],
    ['the empty part of the pinned zone', 10, 245, { type: 'pinned-zone', id: '' }],
    ['a row of the unpinned zone', 10, 330, { type: 'after-session', id: 3 }],
    ['the empty part of the unpinned zone', 10, 600, { type: 'unpinned-zone', id: '' }],
    ['nothing of the sidebar nor a pane', 10, 270, null],
    ['a pane near its left edge', 260, 400, { type: 'split-left', id: 'left' }],
    ['a pane near its right edge', 640, 400, { type: 'split-right', id: 'left' }],
    ['a pane near its top edge', 450, 20, { type: 'split-top', id: 'left' }],
    ['a pane near its bottom edge', 450, 790, { type: 'split-bottom', id: 'left' }],
    ['a pane\'s centre', 450, 400, { type: 'split-center', id: 'left' }],
    ['the pane that shows the dragged session', 660, 400, null],
  ])('%s', (_, x, y, target) => expect(findDropTarget(scene, x, y, dragged, showsDragged)).toEqual(target));

  it.each([
    ['all edges over a quarter away', 0.3, 0.7, 'split-center'],
    ['exactly a quarter from the left edge', 0.25, 0.5, 'split-left'],
    ['a tie of left and top', 0.1, 0.1, 'split-left'],
    ['a tie of right and bottom', 0.9, 0.9, 'split-right'],
    ['a tie of top and bottom', 0.5, 0.5, 'split-center'],
    ['a tie of left and bottom', 0.25, 0.75, 'split-left'],
    ['a tie of top and right', 0.75, 0.25, 'split-right'],
    ['near the bottom', 0.5, 0.95, 'split-bottom'],
  ])('a pane zone with %s', (_, fx, fy, type) => expect(paneZone(rect(100, 100, 200, 400), 100 + fx * 200, 100 + fy * 400)).toBe(type));

  it('in the all-spaces view targets another space\'s group and nothing beyond it', () => {
    const view = {
      ...scene,
      folderHeaders: [],
      rows: [{ id: '5', rect: rect(0, 40, 240, 36) }],
      pinnedZone: null,
      unpinnedZone: null,
      allSpaces: true,
      spaceGroups: [
        { id: 'default', rect: rect(0, 0, 240, 200) },
        { id: 'space-2', rect: rect(0, 200, 240, 200) },
      ],
    };
    expect(findDropTarget(view, 10, 50, dragged, showsDragged)).toEqual({ type: 'before-session', id: 5 });
    expect(findDropTarget(view, 10, 250, dragged, showsDragged)).toEqual({ type: 'space-group', id: 'space-2' });
    expect(findDropTarget(view, 10, 150, dragged, showsDragged)).toBeNull();
    expect(findDropTarget(view, 450, 400, dragged, showsDragged)).toBeNull();
  });
});

const session = (id, fields) => ({ id, spaceId: 'default', pinned: false, order: id * 10, ...fields });

describe('what a drop does', () => {
  const sessions = [
    session(1, { pinned: true, folderId: 'f1' }),
    session(2, { pinned: true, folderId: 'f1' }),
    session(3, { pinned: true, folderId: 'f1' }),
    session(4, { pinned: true }),
    session(5, {}),
    session(6, {}),
    session(7, { spaceId: 'space-2', pinned: true }),
  ];
  const context = {
    sessions,
    folders: [{ id: 'f1', collapsed: false }, { id: 'f2', collapsed: true }],
    activeSpaceId: 'default',
  };

  it.each([
    ['into an open folder', 5, { type: 'folder', id: 'f1' }, [['reorder', 5, null, { pinned: true, folderId: 'f1' }]]],
    ['into a collapsed folder, which opens', 5, { type: 'folder', id: 'f2' }, [['reorder', 5, null, { pinned: true, folderId: 'f2' }], ['toggle', 'f2']]],
    ['before a row of a folder', 5, { type: 'before-session', id: 2 }, [['reorder', 5, 2, { pinned: true, folderId: 'f1' }]]],
    ['after a row of a folder', 5, { type: 'after-session', id: 2 }, [['reorder', 5, 3, { pinned: true, folderId: 'f1' }]]],
    ['after the last row of a folder', 5, { type: 'after-session', id: 3 }, [['reorder', 5, null, { pinned: true, folderId: 'f1' }]]],
    ['after the row just before the dragged one', 2, { type: 'after-session', id: 1 }, [['reorder', 2, 3, { pinned: true, folderId: 'f1' }]]],
    ['after a pinned row without folder', 1, { type: 'after-session', id: 4 }, [['reorder', 1, null, { pinned: true, folderId: undefined }]]],
    ['after an unpinned row', 1, { type: 'after-session', id: 5 }, [['reorder', 1, 6, { pinned: false, folderId: undefined }]]],
    ['onto a row of another space', 1, { type: 'before-session', id: 7 }, [['moveToSpace', 1, 'space-2']]],
    ['onto the pinned zone', 5, { type: 'pinned-zone', id: '' }, [['reorder', 5, null, { pinned: true, folderId: undefined }]]],
    ['onto the unpinned zone', 2, { type: 'unpinned-zone', id: '' }, [['reorder', 2, null, { pinned: false, folderId: undefined }]]],
    ['onto another space\'s group', 5, { type: 'space-group', id: 'space-2' }, [['moveToSpace', 5, 'space-2']]],
    ['onto a pane\'s left edge', 5, { type: 'split-left', id: 'p' }, [['splitWithExistingSession', 'default', 'p', 'horizontal', 5, 'before'], ['activateShown', 'default', 5]]],
    ['onto a pane\'s right edge', 5, { type: 'split-right', id: 'p' }, [['splitWithExistingSession', 'default', 'p', 'horizontal', 5, 'after'], ['activateShown', 'default', 5]]],
    ['onto a pane\'s top edge', 5, { type: 'split-top', id: 'p' }, [['splitWithExistingSession', 'default', 'p', 'vertical', 5, 'before'], ['activateShown', 'default', 5]]],
    ['onto a pane\'s bottom edge', 5, { type: 'split-bottom', id: 'p' }, [['splitWithExistingSession', 'default', 'p', 'vertical', 5, 'after'], ['activateShown', 'default', 5]]],
    ['onto a pane\'s centre', 5, { type: 'split-center', id: 'p' }, [['replaceSessionInPane', 'default', 'p', 5], ['activateShown', 'default', 5]]],
    ['before a row that has vanished', 5, { type: 'before-session', id: 99 }, []],
    ['of a session that has vanished', 99, { type: 'pinned-zone', id: '' }, []],
  ])('%s', (_, id, target, actions) => expect(dropActions(id, target, context)).toEqual(actions));
});
