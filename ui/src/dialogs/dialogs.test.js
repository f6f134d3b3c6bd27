import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { settingsStore } from '../stores/settings.svelte.js';
import { ALL_SPACES_ID, spacesStore } from '../stores/spaces.svelte.js';
import { uiStore } from '../stores/ui.svelte.js';
import { profilesStore } from '../terminal/profiles.svelte.js';
import { sessionsStore } from '../terminal/sessions.svelte.js';
import DirectoryField from './DirectoryField.svelte';
import NewSessionModal from './NewSessionModal.svelte';
import SpaceModal from './SpaceModal.svelte';
import { directoryError, spaceDirectory, workingDirectory } from './directory.js';

const fake = vi.hoisted(() => ({ calls: [], answer: () => Promise.resolve([]), runs: [], startRun: null, missing: new Set(), resolve: null }));
vi.mock('../boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({
  invoke: (cmd, args) => {
    fake.calls.push([cmd, args]);
    if (cmd === 'list_dirs') return fake.answer(args.partial);
    if (cmd === 'resolve_dir') return fake.resolve ? fake.resolve(args.path) : Promise.resolve({ path: args.path, isDirectory: !fake.missing.has(args.path) });
    if (cmd === 'list_pipelines') return Promise.resolve(fake.pipelines ?? []);
    return Promise.resolve(null);
  },
}));
vi.mock('../pipelines/runner.svelte.js', () => ({
  uiPipelineRunner: {
    startRun: (...args) => {
      fake.runs.push(args);
      return fake.startRun ? fake.startRun() : Promise.resolve('run-1');
    },
  },
}));

const dirCalls = () => fake.calls.filter(([cmd]) => cmd === 'list_dirs').map(([, args]) => args.partial);
const settle = async () => {
  for (let i = 0; i < 3; i++) await Promise.resolve();
  await tick();
};

beforeEach(() => {
  fake.calls.length = 0;
  fake.runs.length = 0;
  fake.answer = () => Promise.resolve([]);
  fake.startRun = null;
  fake.pipelines = [];
  fake.missing = new Set(['~/does/not/exist', '/no/such']);
  fake.resolve = null;
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  for (const s of [...spacesStore.spaces]) spacesStore.remove(s.id);
  for (const p of [...profilesStore.profiles]) profilesStore.remove(p.id);
  spacesStore.activate('default');
  spacesStore.update('default', { directory: undefined });
  spacesStore.editingSpaceId = null;
  settingsStore.update({ defaultDirectory: '~' });
  uiStore.closeOverlay();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('directory texts', () => {
  test.each([
    ['~/code/', '~/code'],
    ['~/code///', '~/code'],
    ['/', '/'],
    ['///', '/'],
    ['', ''],
    ['~', '~'],
    [' ~/a b ', ' ~/a b '],
  ])('a session started in %j works in %j', (text, expected) => {
    expect(workingDirectory(text)).toBe(expected);
  });

  test.each([
    ['/', undefined],
    ['  ', undefined],
    [' ~/work/ ', '~/work'],
    ['~/work', '~/work'],
  ])('a space saved with %j has the directory %j', (text, expected) => {
    expect(spaceDirectory(text)).toBe(expected);
  });
});

describe('directory check', () => {
  test.each([
    ['', null, []],
    ['~', null, ['~']],
    ['~/code/', null, ['~/code']],
    ['/', null, ['/']],
    ['~/does/not/exist', 'No such directory', ['~/does/not/exist']],
    ['/no/such//', 'No such directory', ['/no/such']],
    ['code/app', 'Directory must be a full path (starting with / or ~)', []],
    ['./app', 'Directory must be a full path (starting with / or ~)', []],
  ])('%j: %j', async (text, error, asked) => {
    await expect(directoryError(text)).resolves.toBe(error);
    expect(fake.calls.filter(([cmd]) => cmd === 'resolve_dir').map(([, args]) => args.path)).toEqual(asked);
  });

  test.each([
    ['an error text, shown', () => Promise.reject('Path is longer than 4096 bytes'), 'Path is longer than 4096 bytes'],
    ['no answer to read, not held against the user', () => Promise.reject(new Error('bridge gone')), null],
  ])('a check that fails with %s', async (_, resolve, error) => {
    fake.resolve = resolve;
    await expect(directoryError('~/x')).resolves.toBe(error);
  });
});

describe('directory completion', () => {
  function field() {
    vi.useFakeTimers();
    const view = render(DirectoryField, { value: '' });
    const input = view.container.querySelector('input');
    input.focus();
    const type = (text) => fireEvent.input(input, { target: { value: text } });
    const shown = () => [...view.container.querySelectorAll('.suggestion')].map((s) => s.textContent.trim());
    const selectedText = () => view.container.querySelector('.suggestion.selected')?.textContent.trim();
    return { input, type, shown, selectedText };
  }

  test('asks once per 100 ms pause, Tab takes the first and asks again at once', async () => {
    fake.answer = (partial) => Promise.resolve(partial === '~/pro' ? ['~/projects', '~/prototypes'] : ['~/projects/app']);
    const { input, type, shown } = field();
    await type('~/p');
    await vi.advanceTimersByTimeAsync(60);
    await type('~/pro');
    await vi.advanceTimersByTimeAsync(99);
    expect(dirCalls()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(dirCalls()).toEqual(['~/pro']);
    expect(shown()).toEqual(['~/projects', '~/prototypes']);

    await fireEvent.keyDown(input, { key: 'Tab' });
    expect(input.value).toBe('~/projects/');
    expect(dirCalls()).toEqual(['~/pro', '~/projects/']);
    await settle();
    expect(shown()).toEqual(['~/projects/app']);
  });

  test('the arrows move the selection, Enter accepts it and goes no further', async () => {
    fake.answer = (partial) => Promise.resolve(partial === '~/' ? ['~/a', '~/b', '~/c'] : []);
    const { input, type, selectedText } = field();
    await type('~/');
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(selectedText()).toBeUndefined();
    for (let i = 0; i < 5; i++) await fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(selectedText()).toBe('~/c');
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    const onWindow = vi.fn();
    window.addEventListener('keydown', onWindow);
    const enter = await fireEvent.keyDown(input, { key: 'Enter' });
    window.removeEventListener('keydown', onWindow);
    expect(enter).toBe(false);
    expect(onWindow).not.toHaveBeenCalled();
    expect(input.value).toBe('~/b/');
  });

  test('Escape closes only the list; a failed call, an empty field and the focus leaving clear it', async () => {
    fake.answer = () => Promise.resolve(['~/x']);
    const { input, type, shown } = field();
    const listed = async (text) => {
      await type(text);
      await vi.advanceTimersByTimeAsync(100);
      await settle();
      return shown();
    };
    expect(await listed('~/')).toEqual(['~/x']);
    const onWindow = vi.fn();
    window.addEventListener('keydown', onWindow);
    await fireEvent.keyDown(input, { key: 'Escape' });
    window.removeEventListener('keydown', onWindow);
    expect(onWindow).not.toHaveBeenCalled();
    expect(shown()).toEqual([]);

    expect(await listed('~/a')).toEqual(['~/x']);
    fake.answer = () => Promise.reject('No such directory');
    expect(await listed('~/ab')).toEqual([]);

    fake.answer = () => Promise.resolve(['~/x']);
    expect(await listed('~/')).toEqual(['~/x']);
    const before = dirCalls().length;
    expect(await listed('')).toEqual([]);
    expect(dirCalls()).toHaveLength(before);

    expect(await listed('~/')).toEqual(['~/x']);
    await fireEvent.blur(input);
    expect(shown()).toEqual([]);
  });

  test('an answer to an earlier request does not replace a later one', async () => {
    const pending = {};
    fake.answer = (partial) => new Promise((resolve) => (pending[partial] = resolve));
    const { type, shown } = field();
    await type('~/a');
    await vi.advanceTimersByTimeAsync(100);
    await type('~/b');
    await vi.advanceTimersByTimeAsync(100);
    pending['~/b'](['~/bin']);
    await settle();
    pending['~/a'](['~/apps']);
    await settle();
    expect(shown()).toEqual(['~/bin']);
  });
});

const button = (container, text) => [...container.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const newest = () => sessionsStore.sessions[sessionsStore.sessions.length - 1];

describe('NewSessionModal', () => {
  function open() {
    uiStore.openOverlay('new-session');
    const view = render(NewSessionModal);
    const dir = view.container.querySelector('#ns-dir');
    const setDirectory = async (text) => fireEvent.input(dir, { target: { value: text } });
    return { ...view, dir, setDirectory };
  }

  test('starts at the active space directory, else the default directory; the directory field has the focus', async () => {
    settingsStore.update({ defaultDirectory: '~/work' });
    let view = open();
    await settle();
    expect(view.dir.value).toBe('~/work');
    expect(document.activeElement).toBe(view.dir);
    cleanup();
    spacesStore.update('default', { directory: '~/space-dir' });
    view = open();
    expect(view.dir.value).toBe('~/space-dir');
  });

  test.each([
    ['~/code/', '~/code'],
    ['/', '/'],
    ['', '~'],
  ])('creating in %j starts the session in %j', async (text, cwd) => {
    const { container, setDirectory } = open();
    await setDirectory(text);
    await fireEvent.click(button(container, 'Create'));
    expect(newest()).toMatchObject({ cwd, type: 'terminal', spaceId: 'default', pinned: false });
    expect(newest().command).toBeUndefined();
    expect(newest().icon).toBeUndefined();
    expect(uiStore.activeOverlay).toBe('none');
  });

  test('a directory that does not exist is refused in the field before anything is created', async () => {
    const { container, dir, setDirectory } = open();
    const before = sessionsStore.sessions.length;
    await setDirectory('~/does/not/exist');
    await fireEvent.click(button(container, 'Create'));
    await settle();
    expect(sessionsStore.sessions).toHaveLength(before);
    expect(uiStore.activeOverlay).toBe('new-session');
    const error = container.querySelector('#ns-dir-error');
    expect(error.textContent).toBe('No such directory');
    expect(error.getAttribute('role')).toBe('alert');
    expect(dir.getAttribute('aria-invalid')).toBe('true');
    expect(dir.getAttribute('aria-describedby')).toBe('ns-dir-error');
    expect(document.activeElement).toBe(dir);
    await fireEvent.keyDown(container.querySelector('#ns-command'), { key: 'Enter', ctrlKey: true });
    await settle();
    expect(sessionsStore.sessions).toHaveLength(before);
    await setDirectory('~/does/not');
    expect(container.querySelector('#ns-dir-error')).toBeNull();
    await fireEvent.click(button(container, 'Create'));
    await settle();
    expect(newest().cwd).toBe('~/does/not');
    expect(uiStore.activeOverlay).toBe('none');
  });

  test('the ssh preset gives the command "ssh " and the icon 🌐; Ctrl+Enter creates', async () => {
    const { container } = open();
    await fireEvent.click(button(container, '🌐ssh'));
    expect(container.querySelector('#ns-command').value).toBe('ssh ');
    expect(container.querySelector('.preset.current').textContent).toBe('🌐ssh');
    await fireEvent.keyDown(container.querySelector('#ns-command'), { key: 'Enter', ctrlKey: true });
    expect(newest()).toMatchObject({ command: 'ssh ', type: 'ssh', icon: '🌐' });
    expect(uiStore.activeOverlay).toBe('none');
  });

  test.each(['Terminal', '⚡claude', '⚡claude --chrome', '🌐ssh'])('the preset %s puts the caret at the end of the command field', async (label) => {
    const { container } = open();
    const field = container.querySelector('#ns-command');
    await fireEvent.click(button(container, '⚡claude'));
    field.setSelectionRange(0, 0);
    const preset = button(container, label);
    preset.focus();
    await fireEvent.click(preset);
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect([field.selectionStart, field.selectionEnd]).toEqual([field.value.length, field.value.length]);
  });

  test('the Terminal preset clears command and icon; the picker sets emoji and "lucide:<key>"', async () => {
    const { container } = open();
    await fireEvent.click(button(container, '⚡claude'));
    await fireEvent.click(button(container, 'Terminal'));
    expect(container.querySelector('#ns-command').value).toBe('');
    expect(button(container, 'Clear')).toBeUndefined();
    expect(container.querySelectorAll('.icon-choice')).toHaveLength(48);
    await fireEvent.click(button(container, '🦊'));
    expect(container.querySelector('.icon-choice.current').textContent.trim()).toBe('🦊');
    await fireEvent.click(button(container, 'Icon'));
    expect(container.querySelectorAll('.icon-choice svg.lucide')).toHaveLength(48);
    await fireEvent.click(container.querySelector('.icon-choice[title="home"]'));
    await fireEvent.click(button(container, 'Create'));
    expect(newest().icon).toBe('lucide:home');
  });

  test('a single profile hides the Profile list; with two, the chosen one goes to the session', async () => {
    let view = open();
    expect(view.container.querySelector('[data-list="profile"]')).toBeNull();
    await fireEvent.click(button(view.container, 'Create'));
    expect(newest().profileId).toBeUndefined();
    cleanup();

    const work = profilesStore.create('Work', '~/.claude-work');
    view = open();
    const trigger = view.container.querySelector('[data-list="profile"] .trigger');
    expect(trigger.textContent).toContain('Inherit from Space');
    await fireEvent.click(trigger);
    await fireEvent.click(button(view.container, 'Work'));
    expect(trigger.textContent).toContain('Work');
    await fireEvent.click(button(view.container, 'Create'));
    expect(newest().profileId).toBe(work.id);
  });

  test('choosing a space takes its directory; pinning pins', async () => {
    const side = spacesStore.create('Side', undefined, undefined, undefined, '~/side');
    const { container, dir } = open();
    const trigger = container.querySelector('[data-list="space"] .trigger');
    expect(trigger.textContent).toContain('Default');
    expect(trigger.textContent).toContain('▾');
    await fireEvent.click(trigger);
    expect(trigger.textContent).toContain('▴');
    await fireEvent.click(button(container, 'Side'));
    expect(dir.value).toBe('~/side');
    expect(trigger.textContent).toContain('Side');
    await fireEvent.click(container.querySelector('input[role="switch"]'));
    await fireEvent.click(button(container, 'Create'));
    expect(newest()).toMatchObject({ spaceId: side.id, cwd: '~/side', pinned: true });
  });

  test('in the all-spaces view the session goes to the active session space, else to "default"', async () => {
    const side = spacesStore.create('Side', undefined, undefined, undefined, '~/side');
    spacesStore.activate(ALL_SPACES_ID);
    let view = open();
    await fireEvent.click(button(view.container, 'Create'));
    expect(newest().spaceId).toBe('default');
    cleanup();

    sessionsStore.create({ spaceId: side.id });
    view = open();
    expect(view.dir.value).toBe('~/side');
    await fireEvent.click(button(view.container, 'Create'));
    expect(newest().spaceId).toBe(side.id);
  });

  test('Cancel, Escape and the backdrop close without creating; a click inside does not close', async () => {
    const { container } = open();
    await fireEvent.click(container.querySelector('.dialog'));
    expect(uiStore.activeOverlay).toBe('new-session');
    await fireEvent.click(container.querySelector('.backdrop'));
    expect(uiStore.activeOverlay).toBe('none');
    uiStore.openOverlay('new-session');
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(uiStore.activeOverlay).toBe('none');
    uiStore.openOverlay('new-session');
    await fireEvent.click(button(container, 'Cancel'));
    expect(uiStore.activeOverlay).toBe('none');
    expect(sessionsStore.sessions).toHaveLength(0);
  });
});

describe('Pipeline tab', () => {
  const definitions = [
    { name: 'review', stages: [{ agent: 'a' }, { parallel: [{ agent: 'b' }, { agent: 'c' }] }], file_path: '/p/review.yaml' },
    { name: 'ship', stages: [{ agent: 'a' }], file_path: '/p/ship.yaml' },
  ];

  async function openPipeline() {
    fake.pipelines = definitions;
    uiStore.openOverlay('new-session');
    const view = render(NewSessionModal);
    await settle();
    await fireEvent.click(button(view.container, 'Pipeline'));
    await tick();
    return view;
  }

  test('shares the directory, lists the definitions and launches with the chosen profile', async () => {
    const work = profilesStore.create('Work', '~/.claude-work');
    profilesStore.update(work.id, { envVars: { TOKEN: 'x' } });
    spacesStore.update('default', { profileId: work.id });
    uiStore.openOverlay('new-session');
    fake.pipelines = definitions;
    const { container } = render(NewSessionModal);
    await settle();
    await fireEvent.input(container.querySelector('#ns-dir'), { target: { value: '~/repo/' } });
    await fireEvent.click(button(container, 'Pipeline'));
    await tick();
    const dir = container.querySelector('#ns-pipe-dir');
    expect(dir.value).toBe('~/repo/');
    expect(document.activeElement).toBe(dir);
    expect([...container.querySelectorAll('.pipeline')].map((c) => c.textContent.trim())).toEqual(['review 2 stages', 'ship 1 stages']);
    const launch = button(container, 'Launch');
    expect(launch.disabled).toBe(true);

    await fireEvent.click(container.querySelectorAll('.pipeline')[0]);
    await fireEvent.input(container.querySelector('#ns-task'), { target: { value: '  fix it  ' } });
    expect(launch.disabled).toBe(false);
    await fireEvent.keyDown(container.querySelector('#ns-task'), { key: 'Enter', ctrlKey: true });
    await settle();
    expect(fake.runs).toEqual([['/p/review.yaml', 'fix it', '~/repo', { TOKEN: 'x', CLAUDE_CONFIG_DIR: '~/.claude-work' }, work.id]]);
    expect(uiStore.activeOverlay).toBe('none');
    expect(sessionsStore.sessions).toHaveLength(0);
  });

  test('a directory that does not exist is refused in the field and starts no run', async () => {
    const { container } = await openPipeline();
    const dir = container.querySelector('#ns-pipe-dir');
    await fireEvent.input(dir, { target: { value: '/no/such/' } });
    await fireEvent.click(container.querySelectorAll('.pipeline')[1]);
    await fireEvent.input(container.querySelector('#ns-task'), { target: { value: 'go' } });
    await fireEvent.click(button(container, 'Launch'));
    await settle();
    expect(fake.runs).toEqual([]);
    expect(container.querySelector('#ns-pipe-dir-error').textContent).toBe('No such directory');
    expect(uiStore.activeOverlay).toBe('new-session');
    expect(button(container, 'Launch').disabled).toBe(false);
  });

  test('asks for a pipeline and a task, and shows a failure without closing', async () => {
    const { container } = await openPipeline();
    await fireEvent.keyDown(container.querySelector('#ns-task'), { key: 'Enter', ctrlKey: true });
    expect(container.querySelector('.error').textContent).toBe('Select a pipeline and describe the task');
    expect(fake.runs).toEqual([]);

    fake.startRun = () => Promise.reject(new Error('Pipeline not found'));
    await fireEvent.click(container.querySelectorAll('.pipeline')[1]);
    await fireEvent.input(container.querySelector('#ns-task'), { target: { value: 'go' } });
    await fireEvent.click(button(container, 'Launch'));
    await settle();
    expect(container.querySelector('.error').textContent).toBe('Pipeline not found');
    expect(fake.runs[0].slice(3)).toEqual([null, 'default']);
    expect(uiStore.activeOverlay).toBe('new-session');
    expect(button(container, 'Launch').disabled).toBe(false);
  });

  test('with no definitions it points to the agents workspace', async () => {
    fake.pipelines = [];
    uiStore.openOverlay('new-session');
    const { container } = render(NewSessionModal);
    await settle();
    await fireEvent.click(button(container, 'Pipeline'));
    expect(container.textContent).toContain('No pipelines configured. Create one in Agents & Pipelines (');
  });
});

describe('SpaceModal', () => {
  test('creates a space with the next colour, a background, a profile and no directory for "/"', async () => {
    const work = profilesStore.create('Work');
    uiStore.openOverlay('space-modal');
    const { container } = render(SpaceModal);
    const name = container.querySelector('#space-name');
    expect(document.activeElement).toBe(name);
    expect(container.querySelector('h2').textContent).toBe('New Space');
    expect(container.querySelector('.swatch.chosen').title).toBe('#3B82F6');
    const create = button(container, 'Create');
    expect(create.disabled).toBe(true);
    await fireEvent.input(name, { target: { value: '   ' } });
    await fireEvent.keyDown(name, { key: 'Enter', ctrlKey: true });
    expect(spacesStore.spaces).toHaveLength(1);

    await fireEvent.input(name, { target: { value: '  Work  ' } });
    await fireEvent.input(container.querySelector('#space-dir'), { target: { value: '/' } });
    await fireEvent.click(container.querySelector('.swatch[title="#EF4444"]'));
    await fireEvent.click(container.querySelector('.swatch[title="#0D9488"]'));
    await fireEvent.click(container.querySelector('[data-list="profile"] .trigger'));
    await fireEvent.click(button(container, 'Work'));
    await fireEvent.click(create);
    const space = spacesStore.spaces[1];
    expect(space).toMatchObject({ name: 'Work', color: '#EF4444', bgColor: '#0D9488', profileId: work.id });
    expect(space.directory).toBeUndefined();
    expect(uiStore.activeOverlay).toBe('none');
  });

  test('"default" has no Delete; another space is edited, and deleted with its sessions moved to "default"', async () => {
    spacesStore.editingSpaceId = 'default';
    uiStore.openOverlay('space-modal');
    let view = render(SpaceModal);
    expect(view.container.querySelector('h2').textContent).toBe('Edit Space');
    expect(button(view.container, 'Delete')).toBeUndefined();
    cleanup();

    const side = spacesStore.create('Side', '#10B981', undefined, '#DC2626', '~/side');
    const inFolder = sessionsStore.create({ spaceId: side.id, pinned: true, folderId: 'folder-1' });
    spacesStore.editingSpaceId = side.id;
    uiStore.openOverlay('space-modal');
    view = render(SpaceModal);
    const { container } = view;
    expect(container.querySelector('#space-name').value).toBe('Side');
    expect(container.querySelector('#space-dir').value).toBe('~/side');
    expect(container.querySelector('.swatches .swatch.chosen').title).toBe('#10B981');
    await fireEvent.click(container.querySelector('.swatch.none'));
    await fireEvent.input(container.querySelector('#space-dir'), { target: { value: ' ~/elsewhere// ' } });
    await fireEvent.click(button(container, 'Save'));
    expect(spacesStore.spaces.find((s) => s.id === side.id)).toMatchObject({ name: 'Side', directory: '~/elsewhere' });
    expect(spacesStore.spaces.find((s) => s.id === side.id).bgColor).toBeUndefined();
    expect(spacesStore.editingSpaceId).toBeNull();
    cleanup();

    spacesStore.editingSpaceId = side.id;
    uiStore.openOverlay('space-modal');
    view = render(SpaceModal);
    await fireEvent.click(button(view.container, 'Delete'));
    expect(spacesStore.spaces.map((s) => s.id)).toEqual(['default']);
    const moved = sessionsStore.sessions.find((s) => s.id === inFolder.id);
    expect(moved).toMatchObject({ spaceId: 'default', pinned: true });
    expect(moved.folderId).toBeUndefined();
    expect(uiStore.activeOverlay).toBe('none');
    expect(spacesStore.editingSpaceId).toBeNull();
  });
});
