import { persistItem } from '../boot/persist.js';
import { readStored } from '../boot/storage.js';
import { loadStoredValue } from '../boot/stored_shapes.js';
import { ALL_SPACES_ID } from './all_spaces.js';
import { SPACE_COLORS, colorForPosition } from './space_colors.js';

/**
 * @typedef {object} Space
 * @property {string} id "default" or "space-<ms>"
 * @property {string} name
 * @property {string} color accent colour
 * @property {number} order position in the list
 * @property {string} [profileId] profile for sessions of the space that name none
 * @property {string} [bgColor] window tint while the space is active
 * @property {string} [directory] default working directory of new sessions
 */

export { ALL_SPACES_ID };

/** @type {Readonly<Space>} */
export const DEFAULT_SPACE = Object.freeze({ id: 'default', name: 'Default', color: '#8B5CF6', order: 0 });

const ALL_SPACES = Object.freeze({ id: ALL_SPACES_ID, name: 'All Spaces', color: '#9898A8', order: -1 });

export { SPACE_COLORS, colorForPosition };

export const SPACE_BACKGROUNDS = [
  '#7C3AED', '#2563EB', '#0D9488', '#16A34A', '#D97706', '#DC2626', '#DB2777', '#9333EA',
  '#0891B2', '#EA580C', '#65A30D', '#4F46E5', '#A78BFA', '#60A5FA', '#5EEAD4', '#86EFAC',
  '#FCD34D', '#FCA5A5', '#F9A8D4', '#C4B5FD', '#67E8F9', '#FDBA74', '#BEF264', '#A5B4FC',
];

export const STATUS_COLORS = {
  active: 'var(--tavrin-active)',
  idle: 'var(--tavrin-active)',
  waiting: 'var(--tavrin-warning)',
  error: 'var(--tavrin-error)',
  new: 'var(--tavrin-info)',
  disconnected: 'var(--tavrin-text-muted)',
};

const SPACES_KEY = 'tavrin_spaces';
const ACTIVE_SPACE_KEY = 'tavrin_active_space';
const SPACE_SESSIONS_KEY = 'tavrin_space_sessions';

/** Reads the three stored texts; an unusable list falls back to the default space, unusable records are dropped. */
export function loadSpaces(spacesText, activeText, spaceSessionsText) {
  const activeSessions = loadStoredValue(SPACE_SESSIONS_KEY, spaceSessionsText, {});
  const stored = loadStoredValue(SPACES_KEY, spacesText, null);
  if (stored === null) return { spaces: [{ ...DEFAULT_SPACE }], activeSpaceId: DEFAULT_SPACE.id, activeSessions };
  const spaces = stored.some((s) => s.id === DEFAULT_SPACE.id) ? stored : [{ ...DEFAULT_SPACE }, ...stored];
  return { spaces, activeSpaceId: loadStoredValue(ACTIVE_SPACE_KEY, activeText, DEFAULT_SPACE.id), activeSessions };
}

/** The id one step forward on the line All Spaces, first, …, last; null when there is no step. */
export function nextSpaceId(spaces, activeId) {
  if (activeId === ALL_SPACES_ID) return spaces.length > 0 ? spaces[0].id : null;
  const index = spaces.findIndex((s) => s.id === activeId);
  return index < spaces.length - 1 ? spaces[index + 1].id : null;
}

/** The id one step back on the same line; null when there is no step. */
export function previousSpaceId(spaces, activeId) {
  if (activeId === ALL_SPACES_ID) return null;
  const index = spaces.findIndex((s) => s.id === activeId);
  if (index < 0) return null;
  return index === 0 ? ALL_SPACES_ID : spaces[index - 1].id;
}

/** The list with the item at `from` moved to `to`, orders renumbered; null when nothing moves. */
export function reorderSpaces(spaces, from, to) {
  const inRange = (i) => Number.isInteger(i) && i >= 0 && i < spaces.length;
  if (from === to || !inRange(from) || !inRange(to)) return null;
  const list = [...spaces];
  const [moved] = list.splice(from, 1);
  list.splice(to, 0, moved);
  return list.map((s, i) => ({ ...s, order: i }));
}

const initial = loadSpaces(readStored(SPACES_KEY), readStored(ACTIVE_SPACE_KEY), readStored(SPACE_SESSIONS_KEY));

const state = $state({
  spaces: initial.spaces,
  activeSpaceId: initial.activeSpaceId,
  editingSpaceId: null,
  activeSessions: initial.activeSessions,
});

/** @type {Space} */
const activeSpace = $derived(
  state.activeSpaceId === ALL_SPACES_ID ? ALL_SPACES : (state.spaces.find((s) => s.id === state.activeSpaceId) ?? state.spaces[0]),
);
const allSpacesActive = $derived(state.activeSpaceId === ALL_SPACES_ID);

const storedValue = {
  [SPACES_KEY]: () => JSON.stringify($state.snapshot(state.spaces)),
  [ACTIVE_SPACE_KEY]: () => state.activeSpaceId,
  [SPACE_SESSIONS_KEY]: () => JSON.stringify($state.snapshot(state.activeSessions)),
};

// Writes the keys a change touched, after the frame that shows the change: a switch or an activation costs one
// small write, outside the input's frame.
function persist(...keys) {
  for (const key of keys) persistItem(key, storedValue[key]);
}

function setActive(id) {
  state.activeSpaceId = id;
  persist(ACTIVE_SPACE_KEY);
}

export const spacesStore = {
  get spaces() {
    return state.spaces;
  },
  get activeSpaceId() {
    return state.activeSpaceId;
  },
  get editingSpaceId() {
    return state.editingSpaceId;
  },
  set editingSpaceId(id) {
    state.editingSpaceId = id;
  },
  /** @returns {Space} */
  get activeSpace() {
    return activeSpace;
  },
  get isHyperspace() {
    return allSpacesActive;
  },

  activate(id) {
    if (id === state.activeSpaceId) return;
    if (id === ALL_SPACES_ID || state.spaces.some((s) => s.id === id)) setActive(id);
  },

  /** @returns {Space} */
  create(name, color, profileId, bgColor, directory) {
    const position = state.spaces.length;
    const space = {
      id: `space-${Date.now()}`,
      name,
      color: color || colorForPosition(position),
      order: position,
      profileId,
      bgColor,
      directory,
    };
    state.spaces.push(space);
    persist(SPACES_KEY);
    return space;
  },

  update(id, changes) {
    const index = state.spaces.findIndex((s) => s.id === id);
    if (index < 0) return;
    state.spaces[index] = { ...$state.snapshot(state.spaces[index]), ...changes };
    persist(SPACES_KEY);
  },

  switchToNext() {
    const id = nextSpaceId(state.spaces, state.activeSpaceId);
    if (id !== null) setActive(id);
  },

  switchToPrevious() {
    const id = previousSpaceId(state.spaces, state.activeSpaceId);
    if (id !== null) setActive(id);
  },

  setActiveSession(spaceId, sessionId) {
    state.activeSessions[spaceId] = sessionId;
    persist(SPACE_SESSIONS_KEY);
  },

  getActiveSession(spaceId) {
    return state.activeSessions[spaceId] ?? null;
  },

  reorder(from, to) {
    const list = reorderSpaces($state.snapshot(state.spaces), from, to);
    if (list === null) return;
    state.spaces = list;
    persist(SPACES_KEY);
  },

  remove(id) {
    if (id === DEFAULT_SPACE.id || !state.spaces.some((s) => s.id === id)) return;
    state.spaces = state.spaces.filter((s) => s.id !== id);
    if (state.activeSpaceId === id) state.activeSpaceId = DEFAULT_SPACE.id;
    delete state.activeSessions[id];
    persist(SPACES_KEY, ACTIVE_SPACE_KEY, SPACE_SESSIONS_KEY);
  },
};
