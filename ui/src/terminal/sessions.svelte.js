import { invoke } from '../platform/core.js';
import { persistItem, persistLater, removePersistedItem } from '../boot/persist.js';
import { readStored } from '../boot/storage.js';
import { loadStoredValue } from '../boot/stored_shapes.js';
import { spacesStore, ALL_SPACES_ID } from '../stores/spaces.svelte.js';
import { detectAgentType, detectSessionType } from './session_type.js';

/**
 * @typedef {'new' | 'active' | 'idle' | 'waiting' | 'error' | 'disconnected'} SessionStatus
 *
 * @typedef {object} Session
 * @property {number} id also the native terminal's id
 * @property {string} name
 * @property {'terminal' | 'agent' | 'ssh'} type
 * @property {'claude' | 'opencode' | 'aider' | 'gemini' | 'codex'} [agentType]
 * @property {SessionStatus} status
 * @property {string} spaceId
 * @property {string} [profileId]
 * @property {string} [folderId] meaningful only while pinned
 * @property {boolean} pinned
 * @property {number} order sort key inside its sidebar group
 * @property {number} createdAt ms since the epoch
 * @property {number} lastActivity ms since the epoch
 * @property {string} [command]
 * @property {string} cwd
 * @property {string} [icon] an emoji or "lucide:<name>"
 * @property {true} [hasOutput]
 * @property {string} [claudeSessionId]
 * @property {number} [tokensIn]
 * @property {number} [tokensOut]
 * @property {number} [cacheReadTokens]
 * @property {number} [cacheWriteTokens]
 * @property {number} [turns]
 * @property {string} [model]
 *
 * @typedef {object} SessionGroup
 * @property {string} key
 * @property {string} label
 * @property {string} [color] only when grouped by space
 * @property {Session[]} sessions
 *
 * @typedef {object} SessionStats
 * @property {number} active
 * @property {number} waiting
 * @property {number} idle
 * @property {number} total
 */

const SESSIONS_KEY = 'tavrin_sessions';
const ACTIVE_SESSION_KEY = 'tavrin_active_session';

const STATUS_ORDER = ['active', 'waiting', 'new', 'idle', 'error', 'disconnected'];
const NO_DIRECTORY = '__none__';

export { detectAgentType, detectSessionType };

/** Reads the stored texts; statuses restart as "new", unusable records are dropped and an unusable list is empty. */
export function loadSessions(sessionsText, activeText) {
  const stored = loadStoredValue(SESSIONS_KEY, sessionsText, null);
  if (stored === null) return { sessions: [], activeSessionId: null, nextId: 1, restored: new Set() };
  const sessions = stored.map((s) => ({ ...s, status: 'new' }));
  const lastId = sessions.length > 0 ? sessions[sessions.length - 1].id : null;
  return {
    sessions,
    activeSessionId: loadStoredValue(ACTIVE_SESSION_KEY, activeText, lastId),
    nextId: sessions.reduce((max, s) => Math.max(max, s.id), 0) + 1,
    restored: new Set(sessions.map((s) => s.id)),
  };
}

const byOrder = (a, b) => a.order - b.order;
const newestFirst = (a, b) => b.lastActivity - a.lastActivity;
const folderOf = (s) => s.folderId || null;

/**
 * The order that puts a session before `beforeId` (or at the end when null) among the other members of
 * its target group, with the group's pinned flag and folder; an order of null leaves it unchanged.
 */
export function reorderPlacement(sessions, session, beforeId, options = {}) {
  const pinned = options.pinned ?? session.pinned;
  const folderId = 'folderId' in options ? options.folderId || null : folderOf(session);
  const group = sessions
    .filter((s) => s.id !== session.id && s.spaceId === session.spaceId && !!s.pinned === !!pinned && folderOf(s) === folderId)
    .sort(byOrder);
  let order = session.order;
  if (beforeId === null || beforeId === undefined) {
    if (group.length > 0) order = group[group.length - 1].order + 1;
  } else {
    const index = group.findIndex((s) => s.id === beforeId);
    if (index === 0) order = group[0].order - 1;
    else if (index > 0) order = (group[index].order + group[index - 1].order) / 2;
  }
  return { pinned, folderId: folderId ?? undefined, order };
}

/** The session to show after switching to a space, or null. */
export function pickSessionForSpace(sessions, spaceId, recordedId) {
  if (spaceId === ALL_SPACES_ID) {
    if (sessions.some((s) => s.id === recordedId)) return recordedId;
    let latest = null;
    for (const s of sessions) if (latest === null || s.lastActivity > latest.lastActivity) latest = s;
    return latest ? latest.id : null;
  }
  const own = sessions.filter((s) => s.spaceId === spaceId);
  if (own.some((s) => s.id === recordedId)) return recordedId;
  return own.length > 0 ? own[own.length - 1].id : null;
}

function groupBy(sessions, keyOf) {
  const groups = new Map();
  for (const s of sessions) {
    const key = keyOf(s);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(s);
  }
  return groups;
}

function projectLabel(key) {
  if (key === NO_DIRECTORY) return 'No directory';
  return key.slice(key.lastIndexOf('/') + 1) || key;
}

/** @returns {SessionGroup[]} */
export function groupSessions(sessions, by, spaces) {
  if (by === 'space') {
    const groups = groupBy([...sessions].sort(byOrder), (s) => s.spaceId);
    return spaces
      .filter((space) => groups.has(space.id))
      .map((space) => ({ key: space.id, label: space.name.toUpperCase(), color: space.color, sessions: groups.get(space.id) }));
  }
  const recent = [...sessions].sort(newestFirst);
  if (by === 'status') {
    const groups = groupBy(recent, (s) => s.status);
    return STATUS_ORDER.filter((status) => groups.has(status)).map((status) => ({
      key: status,
      label: status.toUpperCase(),
      sessions: groups.get(status),
    }));
  }
  if (by === 'project') {
    const groups = groupBy(recent, (s) => s.cwd || NO_DIRECTORY);
    return [...groups.entries()]
      .sort((a, b) => b[1].length - a[1].length)
      .map(([key, members]) => ({ key, label: projectLabel(key), sessions: members }));
  }
  return [];
}

/** @returns {SessionStats} */
export function sessionStats(sessions) {
  const count = (status) => sessions.filter((s) => s.status === status).length;
  return { active: count('active'), waiting: count('waiting'), idle: count('idle'), total: sessions.length };
}

const initial = loadSessions(readStored(SESSIONS_KEY), readStored(ACTIVE_SESSION_KEY));

const state = $state({ sessions: initial.sessions, activeSessionId: initial.activeSessionId });
let nextId = initial.nextId;
const restored = initial.restored;
// Whether the records changed since they were last written. Status traffic alone does not count: it goes with
// the next write, or with the close flush (loading reset every status).
let recordsChanged = false;
const recordsText = () => JSON.stringify($state.snapshot(state.sessions));
persistLater(SESSIONS_KEY, recordsText);

// The records by id and each space's session ids in list order, worked out again only when a session comes, goes
// or changes space: looking records up through the list read every record before them at each activation and
// every record at each space switch.
/** @type {Map<number, Session>} */
const byId = $derived(new Map(state.sessions.map((s) => [s.id, s])));
/** @type {Map<string, number[]>} */
const idsBySpace = $derived.by(() => {
  const bySpace = new Map();
  for (const s of state.sessions) {
    const ids = bySpace.get(s.spaceId);
    if (ids) ids.push(s.id);
    else bySpace.set(s.spaceId, [s.id]);
  }
  return bySpace;
});

/** @type {Session | undefined} */
const activeSession = $derived(find(state.activeSessionId));
/** @type {SessionStats} */
const stats = $derived(sessionStats(state.sessions));

// The records are written whole after the frame that shows the change, at most once an interval, and only
// when they changed since their last write: an activation alone writes just the active id.
function persist() {
  if (recordsChanged) {
    recordsChanged = false;
    persistItem(SESSIONS_KEY, recordsText);
  }
  if (state.activeSessionId === null) removePersistedItem(ACTIVE_SESSION_KEY);
  else persistItem(ACTIVE_SESSION_KEY, String(state.activeSessionId));
}

function find(id) {
  return byId.get(id);
}

function killNative(id) {
  const report = (err) => console.error(`[Tavrin] Failed to kill PTY ${id}:`, err);
  try {
    invoke('kill_pty', { sessionId: id }).catch(report);
  } catch (err) {
    report(err);
  }
}

const sortedBy = (list) => [...list].sort(byOrder);

// Whether a session going away from its space leaves the view: it was shown in the active space, not in the
// all-spaces view, which shows every session.
function leavesActiveSpace(session) {
  return !spacesStore.isHyperspace && session.spaceId === spacesStore.activeSpaceId;
}

// The active session when the active one left the active space: the space's last record, or none, so that the
// active session is always one the user sees.
function lastOfActiveSpace() {
  const ids = idsBySpace.get(spacesStore.activeSpaceId) ?? [];
  return ids.length > 0 ? ids[ids.length - 1] : null;
}

// A session made active in another space is shown there: its space becomes the active one.
function showSpaceOf(session) {
  if (!spacesStore.isHyperspace && session.spaceId !== spacesStore.activeSpaceId) spacesStore.activate(session.spaceId);
}

export const sessionsStore = {
  /** @returns {Session[]} */
  get sessions() {
    return state.sessions;
  },
  get activeSessionId() {
    return state.activeSessionId;
  },
  /** @returns {Session | undefined} */
  get(id) {
    return find(id);
  },
  /** @returns {Session | undefined} */
  get activeSession() {
    return activeSession;
  },
  /** @returns {SessionStats} */
  get stats() {
    return stats;
  },

  /** @returns {Session} */
  create(options = {}) {
    const id = nextId++;
    const now = Date.now();
    const type = options.command ? detectSessionType(options.command) : 'terminal';
    const agentType = type === 'agent' ? detectAgentType(options.command) : undefined;
    const record = withoutAbsent({
      id,
      name: options.name || agentType || `session-${id}`,
      type,
      agentType,
      status: 'new',
      spaceId: options.spaceId || 'default',
      profileId: options.profileId,
      folderId: options.folderId,
      pinned: options.pinned || false,
      order: now,
      createdAt: now,
      lastActivity: now,
      command: options.command || undefined,
      cwd: options.cwd || '~',
    });
    state.sessions.push(record);
    recordsChanged = true;
    state.activeSessionId = id;
    showSpaceOf(record);
    spacesStore.setActiveSession(record.spaceId, id);
    persist();
    return record;
  },

  activate(id) {
    const session = find(id);
    if (!session) return;
    state.activeSessionId = id;
    showSpaceOf(session);
    spacesStore.setActiveSession(session.spaceId, id);
    if (spacesStore.isHyperspace) spacesStore.setActiveSession(ALL_SPACES_ID, id);
    persist();
  },

  activateForSpace(spaceId) {
    const sessions = spaceId === ALL_SPACES_ID ? state.sessions : sessionsStore.getBySpace(spaceId);
    state.activeSessionId = pickSessionForSpace(sessions, spaceId, spacesStore.getActiveSession(spaceId));
    persist();
  },

  // The record changes field by field, so a status change reaches only what reads the status: replacing the
  // record would rerun everything that lists the sessions, once per session as a thousand shells start.
  update(id, patch) {
    const session = find(id);
    if (!session) return;
    Object.assign(session, patch);
    // status traffic is not worth a write; the next write carries it
    if (Object.keys(patch).some((key) => key !== 'status' && key !== 'lastActivity')) {
      recordsChanged = true;
      persist();
    } else {
      persistLater(SESSIONS_KEY, recordsText);
    }
  },

  updateStatus(id, status) {
    sessionsStore.update(id, { status, lastActivity: Date.now() });
  },

  rename(id, name) {
    sessionsStore.update(id, { name });
  },

  moveToSpace(id, spaceId) {
    const session = find(id);
    if (!session) return;
    const leavesView = id === state.activeSessionId && leavesActiveSpace(session) && spaceId !== session.spaceId;
    sessionsStore.update(id, { spaceId });
    if (leavesView) {
      state.activeSessionId = lastOfActiveSpace();
      persist();
    }
  },

  pin(id) {
    const session = find(id);
    if (session) sessionsStore.update(id, { pinned: !session.pinned });
  },

  kill(id) {
    const record = find(id);
    if (!record) return;
    killNative(id);
    state.sessions = state.sessions.filter((s) => s.id !== id);
    recordsChanged = true;
    if (state.activeSessionId === id) {
      const last = state.sessions.length > 0 ? state.sessions[state.sessions.length - 1].id : null;
      state.activeSessionId = leavesActiveSpace(record) ? lastOfActiveSpace() : last;
    }
    persist();
  },

  reorder(id, beforeId, options = {}) {
    const index = state.sessions.findIndex((s) => s.id === id);
    if (index < 0) return;
    const placement = reorderPlacement(state.sessions, state.sessions[index], beforeId, options);
    state.sessions[index] = withoutAbsent({ ...$state.snapshot(state.sessions[index]), ...placement });
    recordsChanged = true;
    persist();
  },

  getBySpace(spaceId) {
    return (idsBySpace.get(spaceId) ?? []).map(find);
  },
  getByFolder(folderId) {
    return sortedBy(state.sessions.filter((s) => s.pinned && s.folderId === folderId));
  },
  getPinnedStandalone(spaceId) {
    return sortedBy(state.sessions.filter((s) => s.spaceId === spaceId && s.pinned && !s.folderId));
  },
  getUnpinned(spaceId) {
    return sortedBy(state.sessions.filter((s) => s.spaceId === spaceId && !s.pinned));
  },
  /** @returns {SessionGroup[]} */
  getAllGrouped(by) {
    return groupSessions(state.sessions, by, spacesStore.spaces);
  },

  isRestored(id) {
    return restored.has(id);
  },
  clearRestored(id) {
    restored.delete(id);
  },
};

// Optional fields stay absent from the record rather than holding undefined.
function withoutAbsent(record) {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined));
}
