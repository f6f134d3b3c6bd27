// The page mounts on damaged browser storage: what cannot be shown is dropped or repaired, the rest is kept.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const calls = vi.hoisted(() => ({ panes: [] }));

vi.mock('../platform/core.js', () => ({
  invoke: (cmd) => Promise.resolve(cmd.startsWith('list_') ? [] : null),
}));
// Panes record their mounts; the real one needs a rendering terminal.
vi.mock('../terminal/TerminalPane.svelte', () => ({
  default: (_anchor, props) => {
    calls.panes.push(props.sessionId);
  },
}));

const DEFAULT = { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 };
const session = (id, fields = {}) => ({
  id, name: `s${id}`, type: 'terminal', status: 'idle', spaceId: 'default', pinned: false,
  order: id, createdAt: id, lastActivity: id, cwd: '~', ...fields,
});
const json = (value) => JSON.stringify(value);
const GOOD_SESSIONS = json([session(1), session(2)]);

let app;
let svelte;
let modules;
let warn;

async function start(stored) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  vi.resetModules();
  svelte = await import('svelte');
  const { default: App } = await import('../App.svelte');
  modules = {
    sessions: (await import('../terminal/sessions.svelte.js')).sessionsStore,
    spaces: (await import('../stores/spaces.svelte.js')).spacesStore,
    ui: (await import('../stores/ui.svelte.js')).uiStore,
  };
  app = svelte.mount(App, { target: document.body });
  svelte.flushSync();
}

beforeAll(() => import('../App.svelte'), 120000);
beforeEach(() => {
  calls.panes.length = 0;
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(async () => {
  if (app) svelte.unmount(app);
  app = undefined;
  document.body.innerHTML = '';
  await (await import('./persist.js')).flushPersistedStores();
  vi.restoreAllMocks();
});

describe('a start on damaged storage', { timeout: 30000 }, () => {
  it.each([
    // [key, damaged value, other stored keys, session ids kept, what the console names]
    ['tavrin_spaces', '[{"id":"x"}]', {}, [1, 2], 'tavrin_spaces: repaired record 0'],
    ['tavrin_spaces', '[{"id":10,"name":{"x":1}}]', {}, [1, 2], 'tavrin_spaces: dropped record 0 (id is not text)'],
    ['tavrin_spaces', json([DEFAULT, { id: 's', name: 5, color: null, order: '1', bgColor: 3 }, DEFAULT]), {}, [1, 2],
      'tavrin_spaces: dropped record 2 (its id "default" repeats'],
    ['tavrin_sessions', json([{ id: 1, name: { a: 1 } }, { id: '2' }, null, session(3, { pinned: 'yes', cwd: 7 }),
      session(3)]), {}, [1, 3], 'tavrin_sessions: dropped record 1 (id is not a positive integer)'],
    ['tavrin_sessions', json([session(4, { spaceId: 9, folderId: 3, tokensIn: 'x', command: ['claude'] })]), {}, [4],
      'tavrin_sessions: repaired record 0 (command was not text, spaceId was not text'],
    ['tavrin_active_session', '{"a":1}', {}, [1, 2], 'Ignored tavrin_active_session: not a session id'],
    ['tavrin_active_space', '["x"]', { tavrin_spaces: json([DEFAULT]) }, [1, 2], 'Ignored tavrin_active_space: not a space id'],
    ['tavrin_space_sessions', '{"default":"x","__proto__":2}', {}, [1, 2],
      'tavrin_space_sessions: dropped entry "default" (not a session id)'],
    ['tavrin_splits', json({ default: { type: 'leaf', id: 5, sessionId: 1 } }), {}, [1, 2],
      'tavrin_splits: dropped entry "default" (not a split layout)'],
    ['tavrin_splits_focus', json({ default: { x: 1 } }), {}, [1, 2],
      'tavrin_splits_focus: dropped entry "default" (not a pane id)'],
    ['tavrin_folders', json([{ id: 'f', name: null, spaceId: 'default', order: 'a', collapsed: 'no' }, 5]),
      { tavrin_sessions: json([session(1, { pinned: true, folderId: 'f' }), session(2)]) }, [1, 2],
      'tavrin_folders: repaired record 0 (name was not text, order was not a number, collapsed was not true or false)'],
    ['tavrin_notes', json([{ id: 1, content: {}, key: '~' }, { id: 'n', content: 'hi', key: '~', keyType: 'x' }]), {},
      [1, 2], 'tavrin_notes: dropped record 0 (content is not text)'],
    ['tavrin_profiles', json([{ id: 'default', name: 3, envVars: { A: 1 } }, { id: 'p', name: 'P', envVars: [1] }]),
      { tavrin_spaces: json([{ ...DEFAULT, profileId: 'p' }]) }, [1, 2], 'tavrin_profiles: repaired record 0'],
  ])('%s holding %s still shows the sidebar and a terminal', async (key, value, others, kept, said) => {
    await start({ tavrin_sessions: GOOD_SESSIONS, ...others, [key]: value });

    expect(document.querySelector('.sidebar')).not.toBeNull();
    expect(document.querySelector('.space-bar')).not.toBeNull();
    expect(calls.panes.length).toBeGreaterThan(0);
    expect(modules.sessions.sessions.map((s) => s.id)).toEqual(kept);
    expect(warn.mock.calls.map((c) => c.join(' ')).join('\n')).toContain(said);

    // the views that read every record draw too
    modules.ui.toggleDetailPanel();
    modules.spaces.activate('__hyperspace__');
    svelte.flushSync();
    modules.ui.openOverlay('command-palette');
    svelte.flushSync();
    expect(document.querySelector('.sidebar')).not.toBeNull();
  });
});
