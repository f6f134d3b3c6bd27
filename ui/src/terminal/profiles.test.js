import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { spacesStore } from '../stores/spaces.svelte.js';
import ProfilesTab from '../settings/ProfilesTab.svelte';
import { loadProfiles, profileEnvVars, profileForSession, profilesStore } from './profiles.svelte.js';

const bridge = vi.hoisted(() => ({ invoke: null }));
vi.mock('../boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({ invoke: (...args) => bridge.invoke(...args) }));

const KEY = 'tavrin_profiles';
const builtIn = { id: 'default', name: 'Default', isDefault: true, configDir: null, envVars: {} };
const work = { id: 'profile-1', name: 'Work', isDefault: false, configDir: '/home/a/.claude-work', envVars: { TEAM: 'b' } };

let loads = 0;
async function freshStore(storedText) {
  localStorage.clear();
  if (storedText !== undefined) localStorage.setItem(KEY, storedText);
  const module = await import(/* @vite-ignore */ `./profiles.svelte.js?fresh=${++loads}`);
  return module.profilesStore;
}
const stored = () => JSON.parse(localStorage.getItem(KEY));

/** Puts the shared store back to the built-in profile alone. */
function resetShared() {
  for (const p of [...profilesStore.profiles]) profilesStore.remove(p.id);
  profilesStore.update('default', { ...builtIn });
}

beforeEach(() => {
  resetShared();
  bridge.invoke = vi.fn(async () => []);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('loading', () => {
  test.each([
    ['absent', undefined, [builtIn]],
    ['unparsable', '{not json', [builtIn]],
    ['not a list', '{"id":"default"}', [builtIn]],
    ['without the built-in profile', JSON.stringify([work]), [builtIn, work]],
    ['with an edited built-in profile later in the list', JSON.stringify([work, { ...builtIn, name: 'Mine' }]), [work, { ...builtIn, name: 'Mine' }]],
  ])('%s', (_, text, expected) => {
    expect(loadProfiles(text)).toEqual(expected);
  });

  test('the store starts from browser storage and writes every change back under its key', async () => {
    const store = await freshStore(JSON.stringify([work]));
    expect(store.profiles.map((p) => p.id)).toEqual(['default', 'profile-1']);
    expect(store.defaultProfile.id).toBe('default');
    store.update('profile-1', { name: 'Job' });
    expect(stored()).toEqual([builtIn, { ...work, name: 'Job' }]);
  });
});

describe('profilesStore', () => {
  test('create appends a profile named by its creation time, with null for a missing directory', () => {
    vi.useFakeTimers({ now: 1700000000123 });
    const created = profilesStore.create('Personal');
    const withDir = profilesStore.create('Work', '/home/a/.claude-work');
    expect(created).toEqual({ id: 'profile-1700000000123', name: 'Personal', isDefault: false, configDir: null, envVars: {} });
    expect(withDir).toMatchObject({ id: 'profile-1700000000124', configDir: '/home/a/.claude-work' });
    expect(stored()).toEqual([builtIn, created, withDir]);
  });

  test('update merges, remove keeps the built-in profile, unknown ids do nothing', () => {
    const p = profilesStore.create('Team');
    profilesStore.update(p.id, { envVars: { A: '1' } });
    profilesStore.update('nope', { name: 'x' });
    profilesStore.remove('nope');
    profilesStore.remove('default');
    expect(profilesStore.profiles).toEqual([builtIn, { ...p, envVars: { A: '1' } }]);
    profilesStore.remove(p.id);
    expect(stored()).toEqual([builtIn]);
  });

  test('getById and hasConfigDir compare exactly', () => {
    const p = profilesStore.create('Work', '/home/a/.claude-work');
    expect(profilesStore.getById(p.id)).toBe(profilesStore.profiles[1]);
    expect(profilesStore.getById('missing')).toBeUndefined();
    expect(profilesStore.hasConfigDir('/home/a/.claude-work')).toBe(true);
    expect(profilesStore.hasConfigDir('/home/a/.claude-work/')).toBe(false);
    expect(profilesStore.hasConfigDir(null)).toBe(true); // the built-in profile has none
  });

  test('defaultProfile is the first marked default, else the first profile', async () => {
    const store = await freshStore(JSON.stringify([work, { ...builtIn, isDefault: false }]));
    expect(store.defaultProfile.id).toBe('profile-1');
  });
});

describe('which profile applies and what it gives', () => {
  test.each([
    ['the default profile gives nothing, even when edited', { ...builtIn, configDir: '/x', envVars: { A: '1' } }, null],
    ['no profile gives nothing', undefined, null],
    ['a profile gives its variables and its directory', work, { TEAM: 'b', CLAUDE_CONFIG_DIR: '/home/a/.claude-work' }],
    ['the directory wins over a variable of that name', { ...work, envVars: { CLAUDE_CONFIG_DIR: '/old', B: '2' } }, { CLAUDE_CONFIG_DIR: '/home/a/.claude-work', B: '2' }],
    ['without a directory only the variables', { ...work, configDir: null }, { TEAM: 'b' }],
  ])('%s', (_, profile, expected) => {
    expect(profileEnvVars(profile)).toEqual(expected);
  });

  test('the session profile, else the space profile, else the default, and unknown ids fall back', () => {
    const a = profilesStore.create('A');
    const b = profilesStore.create('B');
    const space = spacesStore.create('Work', undefined, b.id);
    const cases = [
      [{ spaceId: space.id, profileId: a.id }, a.id],
      [{ spaceId: space.id }, b.id],
      [{ spaceId: 'default' }, 'default'],
      [{ spaceId: 'gone' }, 'default'],
      [{ spaceId: space.id, profileId: 'deleted' }, 'default'],
    ];
    for (const [session, expected] of cases) expect(profileForSession(session).id).toBe(expected);
    spacesStore.remove(space.id);
  });
});

describe('Profiles tab', () => {
  const candidates = [
    { path: '/home/a/.claude-work', name: 'Work', source: 'filesystem' },
    { path: '/home/a/team', name: 'Team', source: 'shell_config' },
    { path: '/home/a/known', name: 'Known', source: 'filesystem' },
  ];

  async function open(answer = candidates) {
    bridge.invoke = vi.fn(async () => (answer instanceof Error ? Promise.reject(answer) : answer));
    const view = render(ProfilesTab);
    expect(screen.getByText('Scanning for profiles...')).toBeTruthy();
    await vi.waitFor(() => expect(screen.queryByText('Scanning for profiles...')).toBeNull());
    return view;
  }

  const cardOf = (text) => [...document.querySelectorAll('.card')].find((card) => card.textContent.includes(text));
  // role queries are slow in jsdom; buttons are found by their text or label
  const buttons = (name) =>
    [...document.querySelectorAll('button')].filter((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name);
  const button = (name) => buttons(name)[0];

  test('discovery runs once, drops known directories, and import takes the candidate off the list', async () => {
    profilesStore.create('Known', '/home/a/known');
    await open();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.invoke).toHaveBeenCalledWith('discover_profiles');
    expect(screen.getByText('Discovered on this system')).toBeTruthy();
    expect(cardOf('/home/a/team').textContent).toContain('from .zshrc');
    expect(cardOf('/home/a/.claude-work').textContent).toContain('filesystem');
    expect(buttons('Import')).toHaveLength(2);

    await fireEvent.click(cardOf('/home/a/.claude-work').querySelector('button'));
    expect(profilesStore.profiles.at(-1)).toMatchObject({ name: 'Work', configDir: '/home/a/.claude-work' });
    expect(screen.getAllByText('/home/a/.claude-work')).toHaveLength(1); // now only the profile card
    cleanup();

    await open();
    expect(buttons('Import')).toHaveLength(1);
  });

  test('a failed discovery offers nothing and says why', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open(new Error('boom'));
    expect(screen.queryByText('Discovered on this system')).toBeNull();
    expect(document.querySelector('[role="alert"]').textContent).toBe('Scanning for profiles failed: boom');
    expect(error).toHaveBeenCalledWith('[Tavrin] Profile discovery failed:', new Error('boom'));
    error.mockRestore();
  });

  test('cards show the directory or "System default", variables and Delete except for the built-in profile', async () => {
    const p = profilesStore.create('Work', '/home/a/.claude-work');
    profilesStore.update(p.id, { envVars: { A: '1', B: '2' } });
    await open([]);
    const builtInCard = cardOf('System default');
    expect(builtInCard.textContent).toContain('default');
    expect(builtInCard.textContent).not.toContain('Delete');
    expect(cardOf('/home/a/.claude-work · 2 env vars')).toBeTruthy();
    await fireEvent.click(button('Delete'));
    expect(profilesStore.profiles).toEqual([builtIn]);
  });

  test('Cancel after "+ New Profile" keeps the new profile', async () => {
    await open([]);
    await fireEvent.click(button('+ New Profile'));
    expect(screen.getByPlaceholderText('Leave empty for system default')).toBeTruthy();
    await fireEvent.click(button('Cancel'));
    expect(profilesStore.profiles.map((p) => p.name)).toEqual(['Default', 'New Profile']);
    expect(screen.queryByPlaceholderText('Leave empty for system default')).toBeNull();
  });

  test('Save trims the name and stores a directory of blanks as null; a blank name saves nothing', async () => {
    const p = profilesStore.create('Work', '/home/a/.claude-work');
    await open([]);
    await fireEvent.click(cardOf('/home/a/.claude-work').querySelector('button'));
    const [name, dir] = document.querySelectorAll('.editor input');
    await fireEvent.input(name, { target: { value: '   ' } });
    await fireEvent.click(button('Save'));
    expect(profilesStore.getById(p.id).name).toBe('Work');
    await fireEvent.input(name, { target: { value: '  Job  ' } });
    await fireEvent.input(dir, { target: { value: '   ' } });
    await fireEvent.click(button('Save'));
    expect(profilesStore.getById(p.id)).toMatchObject({ name: 'Job', configDir: null });
    expect(cardOf('Job').textContent).toContain('System default');
  });

  test.each([
    ['~/.claude-personal', '/home/ann/.claude-personal', ['~/.claude-personal']],
    ['  ~  ', '/home/ann', ['~']],
    ['/srv/claude/personal', '/srv/claude/personal', []],
  ])('Save stores the config directory %j as %j, the "~" expanded', async (typed, configDir, asked) => {
    const p = profilesStore.create('Personal');
    await open([]);
    bridge.invoke = vi.fn(async (cmd, args) =>
      cmd === 'resolve_dir' ? { path: args.path.replace(/^~/, '/home/ann'), isDirectory: false } : [],
    );
    await fireEvent.click(cardOf('Personal').querySelector('button'));
    const dir = document.querySelectorAll('.editor input')[1];
    await fireEvent.input(dir, { target: { value: typed } });
    await fireEvent.click(button('Save'));
    await tick();
    expect(profilesStore.getById(p.id).configDir).toBe(configDir);
    expect(profileEnvVars(profilesStore.getById(p.id)).CLAUDE_CONFIG_DIR).toBe(configDir);
    expect(bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'resolve_dir').map(([, a]) => a.path)).toEqual(asked);
    expect(document.querySelector('.editor')).toBeNull();
  });

  test('Save refuses a relative config directory with a message and keeps the editor open', async () => {
    const p = profilesStore.create('Personal', '/home/a/.claude-personal');
    await open([]);
    await fireEvent.click(cardOf('Personal').querySelector('button'));
    const dir = document.querySelectorAll('.editor input')[1];
    await fireEvent.input(dir, { target: { value: '.claude-personal' } });
    await fireEvent.click(button('Save'));
    await tick();
    expect(profilesStore.getById(p.id).configDir).toBe('/home/a/.claude-personal');
    expect(document.querySelector('.editor .dir-error').textContent).toBe(
      'Config directory must be a full path (starting with / or ~)',
    );
    expect(dir.getAttribute('aria-invalid')).toBe('true');
    await fireEvent.input(dir, { target: { value: '/home/a/.claude-p' } });
    expect(document.querySelector('.editor .dir-error')).toBeNull();
  });

  test('variables are trimmed, replaced, removed at once and kept on Cancel', async () => {
    const p = profilesStore.create('Work');
    await open([]);
    await fireEvent.click(cardOf('Work').querySelector('button'));
    const key = screen.getByPlaceholderText('KEY');
    const value = screen.getByPlaceholderText('value');
    const add = async (k, v) => {
      await fireEvent.input(key, { target: { value: k } });
      await fireEvent.input(value, { target: { value: v } });
      await fireEvent.click(button('Add variable'));
    };
    await add('  API_URL ', ' http://x ');
    await add('TEAM', 'a');
    await add('API_URL', 'http://y');
    await add('   ', 'ignored');
    expect(profilesStore.getById(p.id).envVars).toEqual({ API_URL: 'http://y', TEAM: 'a' });
    expect(value.value).toBe('ignored');
    await fireEvent.click(button('Remove TEAM'));
    await fireEvent.click(button('Cancel'));
    await tick();
    expect(profilesStore.getById(p.id).envVars).toEqual({ API_URL: 'http://y' });
    expect(cardOf('Work').textContent).toContain('1 env vars');
  });

  test('opening another editor closes the first', async () => {
    profilesStore.create('Work');
    await open([]);
    for (const b of buttons('Edit')) await fireEvent.click(b);
    expect(buttons('Save')).toHaveLength(1);
    expect(screen.getByDisplayValue('Work')).toBeTruthy();
  });
});

