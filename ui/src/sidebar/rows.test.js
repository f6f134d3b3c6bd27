import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { dragStore } from '../stores/drag.svelte.js';
import { spacesStore } from '../stores/spaces.svelte.js';
import { sessionsStore } from '../terminal/sessions.svelte.js';
import { foldersStore } from './folders.svelte.js';
import { dropActions } from './drop_target.js';
import SessionItem from './SessionItem.svelte';
import HyperspaceView from './HyperspaceView.svelte';
import SpaceSlide from './SpaceSlide.svelte';

vi.mock('../boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({ invoke: () => Promise.resolve(null) }));

const press = (element, x, y) =>
  element.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button: 0, clientX: x, clientY: y }));

function row(session, props = {}) {
  const onclick = vi.fn();
  const view = render(SessionItem, { session, onclick, ...props });
  return { onclick, element: view.container.querySelector('[data-session-id]'), view };
}

function openMenu(element) {
  fireEvent.contextMenu(element);
  flushSync();
  return [...document.querySelectorAll('.context-menu button')].map((b) => b.textContent.trim());
}

beforeEach(() => {
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  for (const f of [...foldersStore.folders]) foldersStore.remove(f.id);
  for (const s of [...spacesStore.spaces]) spacesStore.remove(s.id);
  spacesStore.activate('default');
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  dragStore.endDrag();
});

describe('session row', () => {
  it('swallows the click that ends a drag of the row, not the next one', () => {
    const { onclick, element } = row(sessionsStore.create({ name: 'a' }));
    press(element, 10, 10);
    dragStore.updatePosition(30, 10);
    flushSync();
    expect(element.classList.contains('dragged')).toBe(true);
    dragStore.endDrag();
    fireEvent.click(element);
    expect(onclick).not.toHaveBeenCalled();
    press(element, 10, 10);
    fireEvent.click(element);
    expect(onclick).toHaveBeenCalledTimes(1);
  });

  it('treats a press that moves 3 px as a click', () => {
    const { onclick, element } = row(sessionsStore.create({ name: 'a' }));
    press(element, 10, 10);
    dragStore.updatePosition(13, 10);
    flushSync();
    dragStore.endDrag();
    fireEvent.click(element);
    expect(onclick).toHaveBeenCalledTimes(1);
  });

  it('offers "Move to Space ▸" only when another space exists', () => {
    const session = sessionsStore.create({ name: 'a' });
    let { element } = row(session);
    expect(openMenu(element)).toEqual(['Pin', 'Rename', 'Icon ▸', 'Move to Folder ▸', 'Kill']);
    cleanup();
    spacesStore.create('Work');
    ({ element } = row(session));
    expect(openMenu(element)).toContain('Move to Space ▸');
  });

  it('lists only "+ New Folder" for a session already in its space\'s only folder', () => {
    const folder = foldersStore.create('Only', 'default');
    const session = sessionsStore.create({ name: 'a', folderId: folder.id, pinned: true });
    const { element } = row(session);
    expect(openMenu(element)).toEqual(['Unpin', 'Rename', 'Icon ▸', 'Move to Folder ▸', 'Remove from Folder', 'Kill']);
    fireEvent.click([...document.querySelectorAll('.context-menu button')].find((b) => b.textContent === 'Move to Folder ▸'));
    flushSync();
    expect([...document.querySelectorAll('.submenu button')].map((b) => b.textContent)).toEqual(['+ New Folder']);
  });

  it('creates the new folder of a row of another space in that space', () => {
    spacesStore.create('Work');
    const work = spacesStore.spaces[1].id;
    spacesStore.activate('__hyperspace__');
    const session = sessionsStore.create({ name: 'a', spaceId: work });
    const { element } = row(session);
    openMenu(element);
    fireEvent.click([...document.querySelectorAll('.context-menu button')].find((b) => b.textContent === 'Move to Folder ▸'));
    flushSync();
    fireEvent.click([...document.querySelectorAll('.submenu button')].find((b) => b.textContent === '+ New Folder'));
    const [folder] = foldersStore.folders;
    expect(folder).toMatchObject({ name: 'New Folder', spaceId: work });
    expect(sessionsStore.sessions[0]).toMatchObject({ folderId: folder.id, pinned: true });
  });

  it.each([
    ['blank text keeps the name', '   ', 'Enter', 'old'],
    ['Enter applies the trimmed text', '  new ', 'Enter', 'new'],
    ['Escape keeps the name', 'new', 'Escape', 'old'],
  ])('renaming: %s', async (_, text, key, name) => {
    const session = sessionsStore.create({ name: 'old' });
    const { element, view } = row(session);
    openMenu(element);
    fireEvent.click([...document.querySelectorAll('.context-menu button')].find((b) => b.textContent === 'Rename'));
    flushSync();
    await vi.waitFor(() => expect(view.container.querySelector('input.rename')).not.toBeNull());
    const input = view.container.querySelector('input.rename');
    await fireEvent.input(input, { target: { value: text } });
    await fireEvent.keyDown(input, { key });
    expect(sessionsStore.sessions[0].name).toBe(name);
  });
});

describe('all-spaces view', () => {
  const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.replace(/\s+/g, ' ').trim());

  it('shows the empty view with the platform\'s key and "No sessions"', () => {
    render(HyperspaceView);
    expect(texts('.empty div')).toEqual(['No sessions yet', expect.stringMatching(/^Press (⌘|Ctrl).*N to create one$/)]);
    expect(texts('.counts')).toEqual(['No sessions']);
  });

  it('groups by space, status and project with badges off the space grouping, and counts the statuses', async () => {
    const work = spacesStore.create('Work').id;
    const a = sessionsStore.create({ name: 'a', cwd: '/src/app' });
    const b = sessionsStore.create({ name: 'b', spaceId: work, cwd: '/src/app' });
    const c = sessionsStore.create({ name: 'c', spaceId: work, cwd: '/src/lib' });
    sessionsStore.update(a.id, { status: 'active', lastActivity: 1000 });
    sessionsStore.update(b.id, { status: 'waiting', lastActivity: 2000 });
    sessionsStore.update(c.id, { status: 'active', lastActivity: 3000 });
    render(HyperspaceView);
    expect(texts('.group-header')).toEqual(['▾ DEFAULT (1)', '▾ WORK (2)']);
    expect([...document.querySelectorAll('.group')].map((g) => g.dataset.spaceId)).toEqual(['default', work]);
    expect(texts('.space-badge')).toEqual([]);
    expect(texts('.counts span')).toEqual(['2 active', '1 waiting']);

    // collapsing, then a new grouping opens every group again
    await fireEvent.click(document.querySelector('.group-header'));
    expect(document.querySelectorAll('[data-session-id]')).toHaveLength(2);
    await fireEvent.click([...document.querySelectorAll('.group-by button')].find((x) => x.textContent === 'Status'));
    expect(localStorage.getItem('tavrin_hyperspace_groupby')).toBe('status');
    expect(texts('.group-header')).toEqual(['▾ ACTIVE (2)', '▾ WAITING (1)']);
    expect(document.querySelectorAll('[data-session-id]')).toHaveLength(3);
    expect(document.querySelector('.group').dataset.spaceId).toBeUndefined();
    expect(texts('.space-badge')).toEqual(['W', 'D', 'W']);

    await fireEvent.click([...document.querySelectorAll('.group-by button')].find((x) => x.textContent === 'Project'));
    expect(texts('.group-header')).toEqual(['▾ app (2)', '▾ lib (1)']);
  });
});

describe('drops applied to the sessions store', () => {
  // Sessions 1-3 unpinned with orders 10, 20, 30; session 4 in a folder.
  function setUp() {
    const folder = foldersStore.create('F', 'default');
    const ids = [10, 20, 30].map((order) => {
      const { id } = sessionsStore.create({ name: `o${order}` });
      sessionsStore.update(id, { order });
      return id;
    });
    const { id } = sessionsStore.create({ name: 'in folder', folderId: folder.id, pinned: true });
    sessionsStore.update(id, { order: 5 });
    return [...ids, id];
  }
  const apply = (id, target) => {
    const handlers = { reorder: sessionsStore.reorder, moveToSpace: sessionsStore.moveToSpace, toggle: foldersStore.toggle };
    const actions = dropActions(id, target, { sessions: sessionsStore.sessions, folders: foldersStore.folders, activeSpaceId: 'default' });
    for (const [name, ...args] of actions) handlers[name](...args);
    return sessionsStore.sessions.find((s) => s.id === id);
  };

  it.each([
    ['after the first row: the mean of its neighbours', 2, 'after-session', 0, { order: 15, pinned: false }],
    ['before the first row: one less', 2, 'before-session', 0, { order: 9, pinned: false }],
    ['after the last row: one more', 0, 'after-session', 2, { order: 31, pinned: false }],
    ['out of a folder onto the unpinned zone: last, no folder', 3, 'unpinned-zone', null, { order: 31, pinned: false }],
    ['onto the pinned zone: pinned, its own order kept in the empty list', 0, 'pinned-zone', null, { order: 10, pinned: true }],
  ])('%s', (_, dragged, type, on, fields) => {
    const ids = setUp();
    const record = apply(ids[dragged], { type, id: on === null ? '' : ids[on] });
    expect(record).toMatchObject(fields);
    expect(record.folderId).toBeUndefined();
  });
});

describe('marks of a slide', () => {
  it.each([
    ['the active session', null, { active: ['b'], before: [], after: [], folder: false, zone: false }],
    ["a row's top edge", ['before-session', 'a'], { active: ['b'], before: ['a'], after: [], folder: false, zone: false }],
    ["a row's bottom edge", ['after-session', 'b'], { active: ['b'], before: [], after: ['b'], folder: false, zone: false }],
    ['a folder header', ['folder', 'F'], { active: ['b'], before: [], after: [], folder: true, zone: false }],
    ['the unpinned zone', ['unpinned-zone', ''], { active: ['b'], before: [], after: [], folder: false, zone: true }],
  ])('follow %s, and move on with the next target and active session', (_, target, marks) => {
    const sessions = Object.fromEntries(['a', 'b'].map((name) => [name, sessionsStore.create({ name })]));
    const folder = foldersStore.create('F', 'default');
    const { container } = render(SpaceSlide, { space: spacesStore.spaces[0], runs: [], active: true });
    const idOf = (key) => (key === 'F' ? folder.id : key === '' ? '' : sessions[key].id);
    const names = (selector) => [...container.querySelectorAll(selector)].map((e) => e.textContent.trim());
    const shown = () => ({
      active: names('.session-row.active'),
      before: names('.session-row.drop-before'),
      after: names('.session-row.drop-after'),
      folder: !!container.querySelector('.folder-header.targeted'),
      zone: !!container.querySelector('.unpinned-zone.targeted'),
    });
    if (target) dragStore.setDropTarget({ type: target[0], id: idOf(target[1]) });
    flushSync();
    expect(shown()).toEqual(marks);
    dragStore.setDropTarget({ type: 'before-session', id: sessions.b.id });
    sessionsStore.activate(sessions.a.id);
    flushSync();
    expect(shown()).toEqual({ active: ['a'], before: ['b'], after: [], folder: false, zone: false });
  });
});
