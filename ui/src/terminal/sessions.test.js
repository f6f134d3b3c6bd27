import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ALL_SPACES_ID, spacesStore } from '../stores/spaces.svelte.js';
import {
  detectAgentType,
  detectSessionType,
  groupSessions,
  loadSessions,
  pickSessionForSpace,
  reorderPlacement,
  sessionStats,
} from './sessions.svelte.js';

const bridge = vi.hoisted(() => ({ persisted: [], later: new Map(), invoke: null }));
vi.mock('../boot/persist.js', () => ({
  persistItem: (key, value) => bridge.persisted.push([key, typeof value === 'function' ? value() : value]),
  removePersistedItem: (key) => bridge.persisted.push([key, null]),
  persistLater: (key, produce) => bridge.later.set(key, produce),
}));
vi.mock('../platform/core.js', () => ({ invoke: (...args) => bridge.invoke(...args) }));

const record = (id, fields = {}) => ({
  id,
  name: `session-${id}`,
  type: 'terminal',
  status: 'active',
  spaceId: 'default',
  pinned: false,
  order: id,
  createdAt: id,
  lastActivity: id,
  cwd: '~',
  ...fields,
});

let loads = 0;
/** A new instance of the store module, loaded from the given browser storage. */
async function freshStore(stored = {}) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  const { sessionsStore } = await import(/* @vite-ignore */ `./sessions.svelte.js?fresh=${++loads}`);
  bridge.persisted.length = 0;
  return sessionsStore;
}

const writtenKeys = () => bridge.persisted.map(([key]) => key);

beforeEach(() => {
  bridge.persisted.length = 0;
  bridge.invoke = vi.fn(() => Promise.resolve(null));
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('type detection', () => {
  test.each([
    ['  SSH devbox  ', 'ssh', undefined],
    ['ssh', 'ssh', undefined],
    ['ssh claude-box', 'ssh', 'claude'],
    ['sshfs x', 'terminal', undefined],
    ['sshfs claude:/x', 'agent', 'claude'],
    ['aider --yes', 'agent', 'aider'],
    ['codex-claude', 'agent', 'claude'],
    ['npx @google/Gemini-cli', 'agent', 'gemini'],
    ['opencode', 'agent', 'opencode'],
    ['htop', 'terminal', undefined],
    ['', 'terminal', undefined],
  ])('%j is %s (agent %s)', (command, type, agentType) => {
    expect(detectSessionType(command)).toBe(type);
    expect(detectAgentType(command)).toBe(agentType);
  });
});

describe('loading', () => {
  const stored = JSON.stringify([record(7, { status: 'waiting' }), record(3, { order: undefined, createdAt: 55 })]);
  test.each([
    ['absent storage', null, null, [], 1, null],
    ['an empty array', '[]', null, [], 1, null],
    ['not JSON', '[{', '3', [], 1, null],
    ['not an array', '{"id":1}', null, [], 1, null],
    ['records without ids', '[{"name":"x"}]', null, [], 1, null],
    ['ids 7 and 3, no active key', stored, null, [7, 3], 8, 3],
    ['ids 7 and 3, active 7', stored, '7', [7, 3], 8, 7],
    ['ids 7 and 3, active of a gone session', stored, '42', [7, 3], 8, 42],
    ['ids 7 and 3, active not a number', stored, 'x', [7, 3], 8, 3],
  ])('%s', (_, sessionsText, activeText, ids, nextId, activeSessionId) => {
    const loaded = loadSessions(sessionsText, activeText);
    expect(loaded.sessions.map((s) => s.id)).toEqual(ids);
    expect(loaded.nextId).toBe(nextId);
    expect(loaded.activeSessionId).toBe(activeSessionId);
    expect([...loaded.restored]).toEqual(ids);
  });

  test('statuses restart as "new" and a missing order takes createdAt', () => {
    const { sessions } = loadSessions(stored, null);
    expect(sessions.map((s) => s.status)).toEqual(['new', 'new']);
    expect(sessions.map((s) => s.order)).toEqual([7, 55]);
  });

  test('the store counts on from the largest stored id and knows what was restored', async () => {
    const store = await freshStore({ tavrin_sessions: stored });
    expect(store.activeSession.id).toBe(3);
    expect(store.create().id).toBe(8);
    expect(store.create().id).toBe(9);
    expect([store.isRestored(7), store.isRestored(8)]).toEqual([true, false]);
    store.clearRestored(7);
    expect(store.isRestored(7)).toBe(false);
  });

  test('an active id of a gone session leaves no session active in effect', async () => {
    const store = await freshStore({ tavrin_sessions: stored, tavrin_active_session: '42' });
    expect(store.activeSessionId).toBe(42);
    expect(store.activeSession).toBeUndefined();
  });
});

describe('create', () => {
  test('without options', async () => {
    const store = await freshStore();
    vi.spyOn(Date, 'now').mockReturnValue(1000);
    const session = store.create();
    expect(session).toEqual({
      id: 1,
      name: 'session-1',
      type: 'terminal',
      status: 'new',
      spaceId: 'default',
      pinned: false,
      order: 1000,
      createdAt: 1000,
      lastActivity: 1000,
      cwd: '~',
    });
    expect(store.activeSessionId).toBe(1);
    expect(spacesStore.getActiveSession('default')).toBe(1);
    expect(writtenKeys()).toContain('tavrin_space_sessions');
    expect(bridge.persisted.slice(-2)).toEqual([
      ['tavrin_sessions', JSON.stringify([session])],
      ['tavrin_active_session', '1'],
    ]);
  });

  test.each([
    [{ command: 'claude --chrome' }, { type: 'agent', agentType: 'claude', name: 'claude', command: 'claude --chrome' }],
    [{ command: 'ssh devbox', name: 'box' }, { type: 'ssh', name: 'box' }],
    [{ command: '' }, { type: 'terminal', name: 'session-1' }],
    [
      { spaceId: 'space-1', cwd: '/tmp', pinned: true, folderId: 'folder-1', profileId: 'profile-1' },
      { spaceId: 'space-1', cwd: '/tmp', pinned: true, folderId: 'folder-1', profileId: 'profile-1' },
    ],
  ])('with %j', async (options, fields) => {
    const store = await freshStore();
    const session = store.create(options);
    expect(session).toMatchObject(fields);
    if (session.type !== 'agent') expect('agentType' in session).toBe(false);
    if (!options.command) expect('command' in session).toBe(false);
    expect(spacesStore.getActiveSession(session.spaceId)).toBe(session.id);
  });
});

describe('active session', () => {
  const sessions = [
    record(1, { spaceId: 'default', lastActivity: 50 }),
    record(2, { spaceId: 'space-a', lastActivity: 90 }),
    record(3, { spaceId: 'default', lastActivity: 90 }),
    record(4, { spaceId: 'space-a', lastActivity: 10 }),
  ];
  test.each([
    ['All Spaces with its recorded session', ALL_SPACES_ID, 4, 4],
    ['All Spaces with a gone recorded session', ALL_SPACES_ID, 99, 2],
    ['All Spaces with nothing recorded', ALL_SPACES_ID, null, 2],
    ['a space with its recorded session', 'default', 1, 1],
    ['a space whose recorded session moved away', 'default', 2, 3],
    ['a space with nothing recorded', 'space-a', null, 4],
    ['a space without sessions', 'space-b', null, null],
  ])('after switching to %s', (_, spaceId, recorded, picked) => {
    expect(pickSessionForSpace(sessions, spaceId, recorded)).toBe(picked);
  });

  test('All Spaces with no sessions picks none', () => {
    expect(pickSessionForSpace([], ALL_SPACES_ID, null)).toBeNull();
  });

  test('activate records the space and, in All Spaces, the pseudo-space; unknown ids do nothing', async () => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify(sessions) });
    spacesStore.activate(ALL_SPACES_ID);
    store.activate(2);
    expect([store.activeSessionId, spacesStore.getActiveSession('space-a'), spacesStore.getActiveSession(ALL_SPACES_ID)])
      .toEqual([2, 2, 2]);
    bridge.persisted.length = 0;
    store.activate(99);
    expect([store.activeSessionId, bridge.persisted]).toEqual([2, []]);
    spacesStore.activate('default');
    store.activate(1);
    expect(spacesStore.getActiveSession(ALL_SPACES_ID)).toBe(2);
    store.activateForSpace('space-b');
    expect(store.activeSessionId).toBeNull();
    expect(bridge.persisted.at(-1)).toEqual(['tavrin_active_session', null]);
  });

  test.each([
    ['the active one of three', [1, 2, 3], 2, 2, 3],
    ['the last, active', [1, 2, 3], 3, 3, 2],
    ['another than the active', [1, 2, 3], 1, 3, 1],
    ['the only session', [5], 5, 5, null],
  ])('kill of %s', async (_, ids, active, killed, activeAfter) => {
    const store = await freshStore({
      tavrin_sessions: JSON.stringify(ids.map((id) => record(id))),
      tavrin_active_session: String(active),
    });
    store.kill(killed);
    expect(bridge.invoke).toHaveBeenCalledWith('kill_pty', { sessionId: killed });
    expect(store.sessions.map((s) => s.id)).toEqual(ids.filter((id) => id !== killed));
    expect(store.activeSessionId).toBe(activeAfter);
    expect(bridge.persisted.at(-1)).toEqual(['tavrin_active_session', activeAfter === null ? null : String(activeAfter)]);
  });

  // Sessions 1 and 3 in the default space, 2 and 4 in space-a; 3 is active unless told otherwise.
  test.each([
    ['moving the active session away activates the last of the space shown', 'default', (s) => s.moveToSpace(3, 'space-a'), 1],
    ['killing the active session activates the last of the space shown', 'default', (s) => s.kill(3), 1],
    ['moving the only session of the space shown leaves none active', 'default', (s) => (s.kill(1), s.moveToSpace(3, 'space-a')), null],
    ['moving another session keeps the active one', 'default', (s) => s.moveToSpace(1, 'space-a'), 3],
    ['moving the active session within its space keeps it', 'default', (s) => s.moveToSpace(3, 'default'), 3],
    ['moving it in the all-spaces view keeps it', ALL_SPACES_ID, (s) => s.moveToSpace(3, 'space-a'), 3],
    ['killing it in the all-spaces view activates the last of all', ALL_SPACES_ID, (s) => s.kill(3), 4],
    ['moving an active session of a space not shown keeps it', 'default', (s) => (s.activate(2), s.moveToSpace(2, 'space-b')), 2],
  ])('%s', async (_, shownSpace, change, activeAfter) => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify(sessions), tavrin_active_session: '3' });
    spacesStore.activate(shownSpace);
    try {
      change(store);
      expect(store.activeSessionId).toBe(activeAfter);
      expect(bridge.persisted.at(-1)).toEqual(['tavrin_active_session', activeAfter === null ? null : String(activeAfter)]);
    } finally {
      spacesStore.activate('default');
    }
  });

  test('a session made active in another space shows its space; the all-spaces view stays', async () => {
    const store = await freshStore();
    const work = spacesStore.create('Work');
    try {
      const there = store.create({ name: 'there', spaceId: work.id });
      expect(spacesStore.activeSpaceId).toBe(work.id);
      const here = store.create({ name: 'here' });
      expect(spacesStore.activeSpaceId).toBe('default');
      store.activate(there.id);
      expect([spacesStore.activeSpaceId, store.activeSessionId]).toEqual([work.id, there.id]);
      spacesStore.activate(ALL_SPACES_ID);
      store.activate(here.id);
      expect([spacesStore.activeSpaceId, store.activeSessionId]).toEqual([ALL_SPACES_ID, here.id]);
    } finally {
      spacesStore.activate('default');
      spacesStore.remove(work.id);
    }
  });

  test('kill does not wait for the native side, logs its failure and ignores unknown ids', async () => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify([record(1), record(2)]) });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    let reject;
    bridge.invoke = vi.fn(() => new Promise((_, r) => (reject = r)));
    store.kill(1);
    expect(store.sessions.map((s) => s.id)).toEqual([2]);
    reject('Session not found');
    await Promise.resolve();
    expect(errors).toHaveBeenCalledWith('[Tavrin] Failed to kill PTY 1:', 'Session not found');
    bridge.invoke.mockClear();
    store.kill(1);
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  test('lookups by id and by space follow sessions that come, move and go', async () => {
    const store = await freshStore({
      tavrin_sessions: JSON.stringify([record(1), record(2, { spaceId: 'space-a' }), record(3)]),
    });
    const bySpace = (spaceId) => store.getBySpace(spaceId).map((s) => s.id);
    expect(bySpace('default')).toEqual([1, 3]);
    const created = store.create({ spaceId: 'space-a' });
    store.moveToSpace(1, 'space-a');
    expect([bySpace('default'), bySpace('space-a')]).toEqual([[3], [1, 2, created.id]]);
    store.kill(2);
    expect(store.get(2)).toBeUndefined();
    expect(store.get(1)?.spaceId).toBe('space-a');
    expect(bySpace('space-a')).toEqual([1, created.id]);
    store.activateForSpace('space-a');
    expect(store.activeSession?.id).toBe(created.id);
  });

  test('a bridge that throws at once still removes the record', async () => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify([record(1)]) });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.invoke = () => {
      throw new Error('no bridge');
    };
    store.kill(1);
    expect(store.sessions).toEqual([]);
  });
});

describe('which updates reach storage', () => {
  test.each([
    [{ status: 'idle' }, false],
    [{ status: 'idle', lastActivity: 5 }, false],
    [{ lastActivity: 5 }, false],
    [{ name: 'renamed' }, true],
    [{ status: 'idle', icon: 'lucide:bot' }, true],
    [{ claudeSessionId: 'abc', tokensIn: 3 }, true],
  ])('update %j writes: %s', async (patch, writes) => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify([record(1)]) });
    store.update(1, patch);
    expect(store.sessions[0]).toMatchObject(patch);
    expect(writtenKeys().includes('tavrin_sessions')).toBe(writes);
  });

  test('an activation writes the records only when they changed; status traffic waits for the next write', async () => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify([record(1), record(2)]) });
    store.updateStatus(1, 'idle');
    store.activate(2);
    store.activateForSpace('default');
    store.activate(1);
    expect(writtenKeys()).not.toContain('tavrin_sessions');
    // what the close flush (or the next write) stores carries the status
    expect(JSON.parse(bridge.later.get('tavrin_sessions')())[0].status).toBe('idle');
    store.rename(2, 'two');
    expect(JSON.parse(bridge.persisted.find(([key]) => key === 'tavrin_sessions')[1])[0].status).toBe('idle');
  });

  test('status changes set lastActivity and are carried by the next real write', async () => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify([record(1)]) });
    vi.spyOn(Date, 'now').mockReturnValue(777);
    store.updateStatus(1, 'waiting');
    expect(store.sessions[0]).toMatchObject({ status: 'waiting', lastActivity: 777 });
    expect(bridge.persisted).toEqual([]);
    store.rename(1, 'work');
    expect(JSON.parse(bridge.persisted[0][1])[0]).toMatchObject({ name: 'work', status: 'waiting' });
  });

  test.each([
    ['rename', (s) => s.rename(1, 'x'), { name: 'x' }],
    ['moveToSpace', (s) => s.moveToSpace(1, 'space-a'), { spaceId: 'space-a' }],
    ['pin', (s) => s.pin(1), { pinned: true }],
    ['pin twice', (s) => (s.pin(1), s.pin(1)), { pinned: false }],
  ])('%s persists', async (_, act, fields) => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify([record(1)]) });
    act(store);
    expect(store.sessions[0]).toMatchObject(fields);
    expect(writtenKeys()).toContain('tavrin_sessions');
  });

  test('an update changes the listed record itself, so lists of the sessions stay as they are', async () => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify([record(1), record(2)]) });
    const [first, second] = store.sessions;
    store.updateStatus(1, 'idle');
    store.rename(2, 'work');
    expect([store.sessions[0] === first, store.sessions[1] === second]).toEqual([true, true]);
    expect([first.status, second.name]).toEqual(['idle', 'work']);
  });

  test('unknown ids change and write nothing', async () => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify([record(1)]) });
    store.update(9, { name: 'x' });
    store.rename(9, 'x');
    store.pin(9);
    store.reorder(9, null, {});
    expect([store.sessions, bridge.persisted]).toEqual([[record(1, { status: 'new' })], []]);
  });
});

describe('reorder', () => {
  const group = [
    record(1, { order: 10 }),
    record(2, { order: 11 }),
    record(3, { order: 30, spaceId: 'space-a' }),
    record(4, { order: 5, pinned: true }),
    record(5, { order: 20, pinned: true, folderId: 'folder-1' }),
    record(6, { order: 40 }),
  ];
  const moving = group[5];
  test.each([
    ['to the first place', 1, {}, 9],
    ['between 10 and 11', 2, {}, 10.5],
    ['to the end', null, {}, 12],
    ['before a session outside the group', 3, {}, 40],
    ['to the end of the pinned, folderless group', null, { pinned: true }, 6],
    ['before the first of a folder', 5, { pinned: true, folderId: 'folder-1' }, 19],
    ['into an empty folder', null, { pinned: true, folderId: 'folder-2' }, 40],
  ])('%s', (_, beforeId, options, order) => {
    expect(reorderPlacement(group, moving, beforeId, options).order).toBe(order);
  });

  test.each([
    ['pinned true and no folder value', { pinned: true, folderId: undefined }, true, [4]],
    ['pinned false and no folder value', { pinned: false, folderId: undefined }, false, [1, 2, 6]],
    ['an empty folder text', { pinned: true, folderId: '' }, true, [4]],
    ['no keys carried', {}, true, [5]],
  ])('a session leaving its folder with %s', async (_, options, pinned, groupIds) => {
    const store = await freshStore({
      tavrin_sessions: JSON.stringify([...group, record(7, { order: 21, pinned: true, folderId: 'folder-1' })]),
    });
    store.reorder(7, null, options);
    const session = store.sessions.find((s) => s.id === 7);
    expect(session.pinned).toBe(pinned);
    const others = pinned ? store.getPinnedStandalone('default') : store.getUnpinned('default');
    if ('folderId' in options) {
      expect('folderId' in session).toBe(false);
      expect(others.map((s) => s.id)).toEqual([...groupIds, 7]);
    } else {
      expect(store.getByFolder('folder-1').map((s) => s.id)).toEqual([...groupIds, 7]);
    }
    expect(writtenKeys()).toContain('tavrin_sessions');
  });
});

describe('grouping and statistics', () => {
  const spaces = [
    { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
    { id: 'space-a', name: 'Work', color: '#3B82F6', order: 1 },
    { id: 'space-empty', name: 'Empty', color: '#10B981', order: 2 },
  ];
  const sessions = [
    record(1, { spaceId: 'space-a', order: 3, status: 'idle', lastActivity: 10, cwd: '/Users/a/src/app' }),
    record(2, { spaceId: 'default', order: 2, status: 'active', lastActivity: 30, cwd: '/' }),
    record(3, { spaceId: 'space-a', order: 1, status: 'waiting', lastActivity: 20, cwd: '' }),
    record(4, { spaceId: 'space-gone', order: 0, status: 'new', lastActivity: 40, cwd: '/Users/a/src/app' }),
    record(5, { spaceId: 'default', order: 4, status: 'active', lastActivity: 50, cwd: '/srv/api/' }),
  ];
  const shape = (groups) => groups.map((g) => [g.key, g.label, g.color, g.sessions.map((s) => s.id)]);

  test.each([
    [
      'space',
      [
        ['default', 'DEFAULT', '#8B5CF6', [2, 5]],
        ['space-a', 'WORK', '#3B82F6', [3, 1]],
      ],
    ],
    [
      'status',
      [
        ['active', 'ACTIVE', undefined, [5, 2]],
        ['waiting', 'WAITING', undefined, [3]],
        ['new', 'NEW', undefined, [4]],
        ['idle', 'IDLE', undefined, [1]],
      ],
    ],
    [
      'project',
      [
        ['/Users/a/src/app', 'app', undefined, [4, 1]],
        ['/srv/api/', '/srv/api/', undefined, [5]],
        ['/', '/', undefined, [2]],
        ['__none__', 'No directory', undefined, [3]],
      ],
    ],
  ])('by %s', (by, groups) => {
    expect(shape(groupSessions(sessions, by, spaces))).toEqual(groups);
  });

  test('statistics', () => {
    expect(sessionStats(sessions)).toEqual({ active: 2, waiting: 1, idle: 1, total: 5 });
    expect(sessionStats([])).toEqual({ active: 0, waiting: 0, idle: 0, total: 0 });
  });

  test('the store groups by the spaces store and lists its sidebar groups by order', async () => {
    const store = await freshStore({ tavrin_sessions: JSON.stringify(sessions) });
    expect(store.getAllGrouped('space').map((g) => g.key)).toEqual(['default']);
    const work = spacesStore.create('Work');
    store.moveToSpace(1, work.id);
    expect(store.getAllGrouped('space').map((g) => [g.key, g.label])).toEqual([['default', 'DEFAULT'], [work.id, 'WORK']]);
    expect(store.getBySpace('space-a').map((s) => s.id)).toEqual([3]);
    expect(store.getUnpinned('default').map((s) => s.id)).toEqual([2, 5]);
    expect(store.stats).toEqual({ active: 0, waiting: 0, idle: 0, total: 5 });
  });
});
