// Where a dragged session would land, and what landing there does. Plain functions over plain records: the
// sidebar measures the page into a scene, these decide.

/**
 * @typedef {{ left: number, top: number, right: number, bottom: number }} Rect
 * @typedef {import('../stores/drag.svelte.js').DropTarget} DropTarget
 *
 * @typedef {object} DropScene what the pointer can land on, measured from the page
 * @property {{ id: string, rect: Rect }[]} folderHeaders of the shown slide
 * @property {{ id: string, rect: Rect }[]} rows of the shown slide; ids as the attribute text
 * @property {Rect | null} pinnedZone
 * @property {Rect | null} unpinnedZone
 * @property {boolean} allSpaces the all-spaces view is shown
 * @property {{ id: string, rect: Rect }[]} spaceGroups of the all-spaces view grouped by space
 * @property {{ id: string, rect: Rect }[]} panes every terminal pane of the page
 */

const inside = (rect, x, y) => !!rect && x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;

const EDGE_TYPES = ['split-left', 'split-right', 'split-top', 'split-bottom'];
const CENTER_MARGIN = 0.25;

/** The zone of a pane under the point: its nearest edge, or the centre when every edge is over a quarter away. */
export function paneZone(rect, x, y) {
  const fx = (x - rect.left) / (rect.right - rect.left);
  const fy = (y - rect.top) / (rect.bottom - rect.top);
  const distances = [fx, 1 - fx, fy, 1 - fy];
  const nearest = Math.min(...distances);
  if (nearest > CENTER_MARGIN) return 'split-center';
  return EDGE_TYPES[distances.indexOf(nearest)];
}

/**
 * The drop target at (x, y) for a dragged session, or null.
 * @param {DropScene} scene
 * @param {{ id: number, spaceId: string }} dragged
 * @param {(paneId: string) => boolean} showsDragged whether the active layout's leaf of that id shows the dragged session
 * @returns {DropTarget | null}
 */
export function findDropTarget(scene, x, y, dragged, showsDragged) {
  const folder = scene.folderHeaders.find((f) => inside(f.rect, x, y));
  if (folder) return { type: 'folder', id: folder.id };

  for (const row of scene.rows) {
    const id = Number(row.id);
    if (row.id === '' || !Number.isFinite(id) || id === dragged.id || !inside(row.rect, x, y)) continue;
    const middle = (row.rect.top + row.rect.bottom) / 2;
    return { type: y < middle ? 'before-session' : 'after-session', id };
  }

  if (inside(scene.pinnedZone, x, y)) return { type: 'pinned-zone', id: '' };
  if (inside(scene.unpinnedZone, x, y)) return { type: 'unpinned-zone', id: '' };

  if (scene.allSpaces) {
    const group = scene.spaceGroups.find((g) => inside(g.rect, x, y));
    return group && group.id !== dragged.spaceId ? { type: 'space-group', id: group.id } : null;
  }

  const pane = scene.panes.find((p) => inside(p.rect, x, y));
  if (!pane || showsDragged(pane.id)) return null;
  return { type: paneZone(pane.rect, x, y), id: pane.id };
}

/**
 * @typedef {object} DropContext
 * @property {import('../terminal/sessions.svelte.js').Session[]} sessions
 * @property {import('./folders.svelte.js').Folder[]} folders the active space's
 * @property {string} activeSpaceId
 *
 * @typedef {[string, ...any[]]} DropAction a store method and its arguments:
 *   "reorder" / "moveToSpace" of the sessions store, "toggle" of the folders store,
 *   "splitWithExistingSession" / "replaceSessionInPane" of the split layout store, "activateShown" (spaceId,
 *   sessionId): the session becomes the active one when the space's layout shows it
 */

const byOrder = (a, b) => a.order - b.order;

// The sidebar list a session is shown in: its folder's, the pinned ones without a folder, or the unpinned ones.
function listOf(sessions, s) {
  return sessions
    .filter((o) =>
      o.spaceId === s.spaceId &&
      !!o.pinned === !!s.pinned &&
      (!s.pinned || (o.folderId || null) === (s.folderId || null)),
    )
    .sort(byOrder);
}

// What happens when D is dropped on the target; an empty list when nothing does.
/**
 * @param {number} draggedId
 * @param {DropTarget} target
 * @param {DropContext} context
 * @returns {DropAction[]}
 */
export function dropActions(draggedId, target, { sessions, folders, activeSpaceId }) {
  const dragged = sessions.find((s) => s.id === draggedId);
  if (!dragged) return [];
  switch (target.type) {
    case 'folder': {
      const actions = [['reorder', draggedId, null, { pinned: true, folderId: target.id }]];
      if (folders.some((f) => f.id === target.id && f.collapsed)) actions.push(['toggle', target.id]);
      return actions;
    }
    case 'before-session':
    case 'after-session': {
      const other = sessions.find((s) => s.id === target.id);
      if (!other) return [];
      if (other.spaceId !== dragged.spaceId) return [['moveToSpace', draggedId, other.spaceId]];
      const placement = { pinned: !!other.pinned, folderId: other.folderId };
      if (target.type === 'before-session') return [['reorder', draggedId, other.id, placement]];
      // "after S" is "before the one that follows S", leaving the dragged session itself out of that list
      const list = listOf(sessions, other).filter((s) => s.id !== draggedId);
      const next = list[list.findIndex((s) => s.id === other.id) + 1];
      return [['reorder', draggedId, next ? next.id : null, placement]];
    }
    case 'pinned-zone':
      return [['reorder', draggedId, null, { pinned: true, folderId: undefined }]];
    case 'unpinned-zone':
      return [['reorder', draggedId, null, { pinned: false, folderId: undefined }]];
    case 'space-group':
      return [['moveToSpace', draggedId, target.id]];
    case 'split-left':
    case 'split-right':
    case 'split-top':
    case 'split-bottom': {
      const direction = target.type === 'split-left' || target.type === 'split-right' ? 'horizontal' : 'vertical';
      const position = target.type === 'split-left' || target.type === 'split-top' ? 'before' : 'after';
      // the pane that shows the dropped session is focused; its session is the one the keyboard reaches
      return [
        ['splitWithExistingSession', activeSpaceId, target.id, direction, draggedId, position],
        ['activateShown', activeSpaceId, draggedId],
      ];
    }
    case 'split-center':
      return [['replaceSessionInPane', activeSpaceId, target.id, draggedId], ['activateShown', activeSpaceId, draggedId]];
    default:
      return [];
  }
}
