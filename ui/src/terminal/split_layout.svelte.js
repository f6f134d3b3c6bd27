import { persistItem } from '../boot/persist.js';
import { readStored } from '../boot/storage.js';
import { loadStoredValue } from '../boot/stored_shapes.js';
import { ALL_SPACES_ID, spacesStore } from '../stores/spaces.svelte.js';
import { sessionsStore } from './sessions.svelte.js';
import {
  MAX_PANES,
  createSplitLeaf,
  findPaneBySession,
  findSplitNode,
  paneIds,
  paneSessionIds,
  removeSplitNode,
  replacePaneSession,
  setBranchRatio,
  splitPane,
} from './split_tree.js';

/** @typedef {import('./split_tree.js').SplitNode} SplitNode */

const SPLITS_KEY = 'tavrin_splits';
const FOCUS_KEY = 'tavrin_splits_focus';

// Trees are replaced whole by the pure operations, so both maps are raw state swapped on every change. Stored
// trees are kept with their ratios clamped; an invalid one is dropped for its space alone.
let layouts = $state.raw(loadStoredValue(SPLITS_KEY, readStored(SPLITS_KEY), {}));
let focus = $state.raw(loadStoredValue(FOCUS_KEY, readStored(FOCUS_KEY), {}));
const focusedPaneId = $derived(splitLayoutStore.focusedPaneForSpace(spacesStore.activeSpaceId));

// Written after the frame that shows the change, as they are then.
function write() {
  persistItem(SPLITS_KEY, () => JSON.stringify(layouts));
  persistItem(FOCUS_KEY, () => JSON.stringify(focus));
}

function setLayout(spaceId, tree) {
  if (tree) {
    layouts = { ...layouts, [spaceId]: tree };
  } else {
    const { [spaceId]: _, ...rest } = layouts;
    layouts = rest;
  }
}

// Unchanged focus is not written: every write reruns what reads the focus, and an activation or a switch
// mostly asks for the focus there already is.
function setFocus(spaceId, paneId) {
  if ((focus[spaceId] ?? null) === (paneId || null)) return;
  if (paneId) {
    focus = { ...focus, [spaceId]: paneId };
  } else {
    const { [spaceId]: _, ...rest } = focus;
    focus = rest;
  }
}

function isLeaf(tree, id) {
  return findSplitNode(tree, id)?.type === 'leaf';
}

// The focused leaf of a space, or null.
function focusedLeaf(spaceId) {
  const tree = layouts[spaceId];
  const id = splitLayoutStore.focusedPaneForSpace(spaceId);
  return id ? findSplitNode(tree, id) : null;
}

function moveFocus(spaceId, step) {
  const tree = layouts[spaceId];
  if (!tree) return;
  const ids = paneIds(tree);
  if (ids.length < 2) return;
  const index = ids.indexOf(splitLayoutStore.focusedPaneForSpace(spaceId));
  const id = ids[(index + step + ids.length) % ids.length];
  setFocus(spaceId, id);
  sessionsStore.activate(findSplitNode(tree, id).sessionId);
}

export const splitLayoutStore = {
  /** @returns {Record<string, SplitNode>} */
  get layouts() {
    return layouts;
  },
  get focusedPaneId() {
    return focusedPaneId;
  },

  focusedPaneForSpace(spaceId) {
    const tree = layouts[spaceId];
    if (!tree) return null;
    const stored = focus[spaceId];
    return isLeaf(tree, stored) ? stored : paneIds(tree)[0];
  },

  /** @returns {SplitNode | null} */
  getLayout(spaceId) {
    return layouts[spaceId] ?? null;
  },

  ensureLayout(spaceId) {
    if (layouts[spaceId]) return;
    const sessions = sessionsStore.getBySpace(spaceId);
    if (sessions.length === 0) return;
    const remembered = spacesStore.getActiveSession(spaceId);
    const shown = sessions.some((s) => s.id === remembered) ? remembered : sessions[sessions.length - 1].id;
    const leaf = createSplitLeaf(shown);
    setLayout(spaceId, leaf);
    setFocus(spaceId, leaf.id);
    write();
  },

  ensureSession(spaceId, sessionId) {
    const tree = layouts[spaceId];
    if (!tree) {
      const leaf = createSplitLeaf(sessionId);
      setLayout(spaceId, leaf);
      setFocus(spaceId, leaf.id);
      write();
      return;
    }
    const existing = findPaneBySession(tree, sessionId);
    if (existing) {
      setFocus(spaceId, existing.id);
      return;
    }
    if (tree.type === 'leaf') {
      setLayout(spaceId, replacePaneSession(tree, tree.id, sessionId));
      setFocus(spaceId, tree.id);
      write();
      return;
    }
    const stored = focus[spaceId];
    if (isLeaf(tree, stored)) {
      setLayout(spaceId, replacePaneSession(tree, stored, sessionId));
      write();
    }
  },

  split(spaceId, direction) {
    const tree = layouts[spaceId];
    const leaf = focusedLeaf(spaceId);
    if (!leaf || paneIds(tree).length >= MAX_PANES) return;
    const cwd = sessionsStore.get(leaf.sessionId)?.cwd;
    const session = sessionsStore.create({ name: 'terminal', spaceId, cwd });
    const result = splitPane(tree, leaf.id, direction, session.id, 'after');
    setLayout(spaceId, result.tree);
    setFocus(spaceId, result.newLeafId);
    write();
  },

  closeFocusedPane(spaceId) {
    const tree = layouts[spaceId];
    const leaf = focusedLeaf(spaceId);
    if (!leaf || paneIds(tree).length <= 1) return;
    sessionsStore.kill(leaf.sessionId);
    const rest = removeSplitNode(tree, leaf.id);
    const first = paneIds(rest)[0];
    setLayout(spaceId, rest);
    setFocus(spaceId, first);
    sessionsStore.activate(findSplitNode(rest, first).sessionId);
    write();
  },

  focusPane(paneId) {
    const spaceId = spacesStore.activeSpaceId;
    if (isLeaf(layouts[spaceId], paneId)) setFocus(spaceId, paneId);
  },

  focusNext(spaceId) {
    moveFocus(spaceId, 1);
  },

  focusPrev(spaceId) {
    moveFocus(spaceId, -1);
  },

  setRatio(spaceId, branchId, ratio) {
    const tree = layouts[spaceId];
    if (tree) setLayout(spaceId, setBranchRatio(tree, branchId, ratio));
  },

  /** Writes the layouts and focus of every space. */
  persistLayout() {
    write();
  },

  removeSession(spaceId, sessionId) {
    const tree = layouts[spaceId];
    const leaf = tree ? findPaneBySession(tree, sessionId) : null;
    if (!leaf) return;
    const rest = removeSplitNode(tree, leaf.id);
    setLayout(spaceId, rest);
    if (!rest) setFocus(spaceId, null);
    else if (focus[spaceId] === leaf.id) setFocus(spaceId, paneIds(rest)[0]);
    write();
  },

  hasSplits(spaceId) {
    return layouts[spaceId]?.type === 'branch';
  },

  getVisibleSessionIds(spaceId) {
    const tree = layouts[spaceId];
    return tree ? paneSessionIds(tree) : [];
  },

  splitWithExistingSession(spaceId, paneId, direction, sessionId, position = 'after') {
    const tree = layouts[spaceId];
    if (!tree || paneIds(tree).length >= MAX_PANES || !isLeaf(tree, paneId) || findPaneBySession(tree, sessionId)) {
      return;
    }
    const result = splitPane(tree, paneId, direction, sessionId, position);
    setLayout(spaceId, result.tree);
    setFocus(spaceId, result.newLeafId);
    write();
  },

  replaceSessionInPane(spaceId, paneId, sessionId) {
    const tree = layouts[spaceId];
    if (!tree || !isLeaf(tree, paneId) || findPaneBySession(tree, sessionId)) return;
    setLayout(spaceId, replacePaneSession(tree, paneId, sessionId));
    setFocus(spaceId, paneId);
    write();
  },

  /**
   * Keeps a space's layout in step with its sessions: panes of sessions that are gone or belong to another space
   * leave it, and a space that still has sessions but no layout gets one. The all-spaces pseudo-space is left alone.
   */
  keepLayout(spaceId) {
    if (spaceId === ALL_SPACES_ID) return;
    // only the shown panes' sessions are looked up: this runs at every activation
    for (const id of splitLayoutStore.getVisibleSessionIds(spaceId)) {
      if (sessionsStore.get(id)?.spaceId !== spaceId) splitLayoutStore.removeSession(spaceId, id);
    }
    splitLayoutStore.ensureLayout(spaceId);
  },

  reset(spaceId) {
    const activeId = sessionsStore.activeSessionId;
    if (activeId !== null) {
      const leaf = createSplitLeaf(activeId);
      setLayout(spaceId, leaf);
      setFocus(spaceId, leaf.id);
    } else {
      setLayout(spaceId, null);
      setFocus(spaceId, null);
    }
    write();
  },
};
