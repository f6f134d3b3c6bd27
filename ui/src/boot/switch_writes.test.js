// What the page writes to the native store for a space switch and an activation, with many sessions.
import { afterEach, beforeAll, expect, it, vi } from 'vitest';

const calls = vi.hoisted(() => ({ writes: [] }));

vi.mock('../platform/core.js', () => ({
  invoke: (cmd, args) => {
    if (cmd === 'persist_store') calls.writes.push([args.key, args.value]);
    return Promise.resolve(cmd.startsWith('list_') ? [] : null);
  },
}));
vi.mock('../terminal/TerminalPane.svelte', () => ({ default: () => {} }));

const session = (id, spaceId) => ({
  id, name: `s${id}`, type: 'terminal', status: 'new', spaceId, pinned: false,
  order: id, createdAt: id, lastActivity: id, cwd: '~',
});
const SPACES = JSON.stringify([
  { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
  { id: 'space-2', name: 'Two', color: '#3B82F6', order: 1 },
]);
const SESSIONS = JSON.stringify(Array.from({ length: 500 }, (_, i) => session(i + 1, i % 2 ? 'space-2' : 'default')));

let app;
let svelte;

beforeAll(() => import('../App.svelte'), 120000);
afterEach(() => {
  vi.useRealTimers();
  if (app) svelte.unmount(app);
  app = undefined;
  document.body.innerHTML = '';
});

it('a switch and an activation write only the keys that changed; the close flush writes the rest', { timeout: 60000 }, async () => {
  localStorage.clear();
  localStorage.setItem('tavrin_spaces', SPACES);
  localStorage.setItem('tavrin_sessions', SESSIONS);
  localStorage.setItem('tavrin_active_session', '499');
  vi.resetModules();
  svelte = await import('svelte');
  const { default: App } = await import('../App.svelte');
  const { sessionsStore } = await import('../terminal/sessions.svelte.js');
  const { spacesStore } = await import('../stores/spaces.svelte.js');
  const persist = await import('./persist.js');
  app = svelte.mount(App, { target: document.body });
  svelte.flushSync();
  // what the start wrote is out of the way
  await persist.flushPersistedStores();

  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
  const switchTo = async (act) => {
    calls.writes.length = 0;
    const before = { ...localStorage };
    act();
    svelte.flushSync();
    await vi.advanceTimersByTimeAsync(3000);
    for (const [key, value] of calls.writes) expect([key, value]).not.toEqual([key, before[key]]);
    return calls.writes.map(([key]) => key);
  };
  // status traffic of every session, then inputs
  for (const s of sessionsStore.sessions) sessionsStore.updateStatus(s.id, 'idle');
  const switchSpace = (id) => (spacesStore.activate(id), sessionsStore.activateForSpace(id));
  const toSpace2 = await switchTo(() => switchSpace('space-2'));
  expect(toSpace2).toEqual(expect.arrayContaining(['tavrin_active_space', 'tavrin_active_session']));
  expect(toSpace2).not.toContain('tavrin_sessions');
  expect(await switchTo(() => switchSpace('default'))).not.toContain('tavrin_sessions');
  const activation = await switchTo(() => sessionsStore.activate(3));
  expect(activation).toEqual(expect.arrayContaining(['tavrin_active_session', 'tavrin_space_sessions']));
  expect(activation).not.toContain('tavrin_sessions');
  expect(await switchTo(() => sessionsStore.activate(3))).toEqual([]);

  calls.writes.length = 0;
  await persist.flushPersistedStores();
  const records = JSON.parse(calls.writes.find(([key]) => key === 'tavrin_sessions')[1]);
  expect(records.every((s) => s.status === 'idle')).toBe(true);
});
