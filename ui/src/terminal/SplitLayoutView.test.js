import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { dragStore } from '../stores/drag.svelte.js';
import { spacesStore } from '../stores/spaces.svelte.js';
import { sessionsStore } from './sessions.svelte.js';
import { splitLayoutStore } from './split_layout.svelte.js';
import { terminalHostRegistry } from './terminal_host_registry.js';
import SplitLayoutView from './SplitLayoutView.svelte';

const written = vi.hoisted(() => []);
vi.mock('../boot/persist.js', () => ({ persistItem: (key) => written.push(key), removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({ invoke: () => Promise.resolve(null) }));

let host;
/** A registered terminal element for the session, parked in the hidden host. */
function terminal(sessionId, onShown) {
  const element = document.createElement('div');
  element.className = 'terminal-outer';
  element.style.display = 'none';
  host.appendChild(element);
  terminalHostRegistry.register(sessionId, element, onShown);
  return element;
}

const leaf = (id, sessionId) => ({ type: 'leaf', id, sessionId });

beforeEach(() => {
  host = document.body.appendChild(document.createElement('div'));
  host.id = 'terminal-host';
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  spacesStore.activate('default');
  splitLayoutStore.reset('default');
});
afterEach(() => {
  cleanup();
  dragStore.endDrag();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  for (const id of [1, 2, 3]) terminalHostRegistry.unregister(id);
});

describe('attaching terminals', () => {
  test('moves the element into the leaf, back to the host when the leaf shows another session, never recreating', () => {
    const one = terminal(1);
    const two = terminal(2);
    const view = render(SplitLayoutView, { node: leaf('a', 1), spaceId: 'default' });
    const pane = view.container.querySelector('[data-pane-id="a"]');
    expect(pane.contains(one)).toBe(true);
    expect(one.style.display).toBe('');
    view.rerender({ node: leaf('a', 2) });
    flushSync();
    expect(host.contains(one)).toBe(true);
    expect(one.style.display).toBe('none');
    expect(pane.contains(two)).toBe(true);
    view.unmount();
    expect(host.contains(two)).toBe(true);
    expect(two.style.display).toBe('none');
    expect(host.children).toHaveLength(2);
  });

  test('a view not shown takes an element parked in the host without telling its pane, and gives it up to a shown one', () => {
    const shown = [];
    const one = terminal(1, () => shown.push(1));
    const ahead = render(SplitLayoutView, { node: leaf('b', 1), spaceId: 'default', shown: false });
    const inLeaf = (id) => document.querySelector(`[data-pane-id="${id}"]`).contains(one);
    expect([inLeaf('b'), one.style.display, shown]).toEqual([true, '', []]);
    const view = render(SplitLayoutView, { node: leaf('a', 1), spaceId: 'all-spaces', shown: true });
    expect([inLeaf('a'), inLeaf('b'), shown]).toEqual([true, false, [1]]);
    view.unmount();
    ahead.unmount();
  });

  test('a view not shown keeps what it holds and takes nothing another holds; shown again, it takes its session back', () => {
    const one = terminal(1);
    const space = render(SplitLayoutView, { node: leaf('a', 1), spaceId: 'default', shown: true });
    const allSpaces = render(SplitLayoutView, { node: leaf('b', 1), spaceId: 'all-spaces', shown: false });
    const inLeaf = (id) => document.querySelector(`[data-pane-id="${id}"]`).contains(one);
    expect([inLeaf('a'), inLeaf('b')]).toEqual([true, false]);
    space.rerender({ shown: false });
    allSpaces.rerender({ shown: true });
    flushSync();
    expect([inLeaf('a'), inLeaf('b')]).toEqual([false, true]);
    allSpaces.rerender({ shown: false });
    space.rerender({ shown: true });
    flushSync();
    expect([inLeaf('a'), inLeaf('b')]).toEqual([true, false]);
    // the leaf that no longer holds it leaves it where it is when it goes
    allSpaces.unmount();
    expect(inLeaf('a')).toBe(true);
  });

  test('tells the pane when a shown leaf takes its element, and blurs its focus before parking it', () => {
    const shown = [];
    const one = terminal(1, () => shown.push(1));
    terminal(2, () => shown.push(2));
    const input = one.appendChild(document.createElement('textarea'));
    const hidden = render(SplitLayoutView, { node: leaf('b', 2), spaceId: 'all-spaces', shown: false });
    const view = render(SplitLayoutView, { node: leaf('a', 1), spaceId: 'default' });
    expect(shown).toEqual([1]);
    input.focus();
    let blurredInLeaf = null;
    input.addEventListener('blur', () => (blurredInLeaf = view.container.contains(input)));
    view.rerender({ node: leaf('a', 2) });
    flushSync();
    expect(blurredInLeaf).toBe(true);
    expect(host.contains(one)).toBe(true);
    expect(shown).toEqual([1, 2]);
    hidden.unmount();
  });

  test('drops the element of a destroyed pane instead of parking it', () => {
    const one = terminal(1);
    const view = render(SplitLayoutView, { node: leaf('a', 1), spaceId: 'default' });
    terminalHostRegistry.unregister(1);
    view.unmount();
    expect(one.isConnected).toBe(false);
  });

  test('keeps the element in place when the same session is drawn from a new tree', () => {
    const one = terminal(1);
    const view = render(SplitLayoutView, { node: leaf('a', 1), spaceId: 'default' });
    view.rerender({ node: leaf('a', 1) });
    flushSync();
    expect(view.container.querySelector('[data-pane-id="a"]').contains(one)).toBe(true);
  });

  test('asks again every 50 ms until the element registers', () => {
    vi.useFakeTimers();
    render(SplitLayoutView, { node: leaf('a', 1), spaceId: 'default' });
    vi.advanceTimersByTime(500);
    const one = terminal(1);
    expect(host.contains(one)).toBe(true);
    vi.advanceTimersByTime(50);
    expect(document.querySelector('[data-pane-id="a"]').contains(one)).toBe(true);
  });

  test('gives up after 100 retries with a console error', () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(SplitLayoutView, { node: leaf('a', 3), spaceId: 'default' });
    vi.advanceTimersByTime(50 * 99);
    expect(error).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    expect(error).toHaveBeenCalledWith('[Tavrin] Terminal mount failed for session 3 after 100 retries');
    vi.advanceTimersByTime(5000);
    expect(error).toHaveBeenCalledTimes(1);
  });

  test('a leaf that goes away cancels its pending retry', () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = render(SplitLayoutView, { node: leaf('a', 3), spaceId: 'default' });
    view.unmount();
    vi.advanceTimersByTime(10_000);
    expect(error).not.toHaveBeenCalled();
  });
});

describe('branches', () => {
  function twoPanes() {
    const a = sessionsStore.create({ spaceId: 'default' }).id;
    const b = sessionsStore.create({ spaceId: 'default' }).id;
    splitLayoutStore.ensureSession('default', a);
    splitLayoutStore.splitWithExistingSession('default', splitLayoutStore.getLayout('default').id, 'horizontal', b);
    return { a, b, tree: splitLayoutStore.getLayout('default') };
  }

  const pointer = (element, type, clientX) =>
    element.dispatchEvent(new MouseEvent(type, { clientX, clientY: 0, bubbles: true, cancelable: true }));

  test('draws both children with their shares, the focus, and a click focuses and activates', () => {
    const { a, tree } = twoPanes();
    const view = render(SplitLayoutView, { node: tree, spaceId: 'default' });
    const [first, second] = view.container.querySelectorAll('.split-child');
    expect([first.style.flexGrow, second.style.flexGrow]).toEqual(['0.5', '0.5']);
    const [left, right] = tree.children.map((c) => view.container.querySelector(`[data-pane-id="${c.id}"]`));
    expect([left.classList.contains('focused'), right.classList.contains('focused')]).toEqual([false, true]);
    left.click();
    flushSync();
    expect(left.classList.contains('focused')).toBe(true);
    expect(sessionsStore.activeSessionId).toBe(a);
  });

  test('dragging the divider changes the ratio in memory, clamped, and writes once on release', () => {
    const { tree } = twoPanes();
    const view = render(SplitLayoutView, { node: tree, spaceId: 'default' });
    const branch = view.container.querySelector('.split-branch');
    Object.defineProperty(branch, 'clientWidth', { value: 1000 });
    const divider = view.container.querySelector('[role="separator"]');
    written.length = 0;
    pointer(divider, 'pointerdown', 500);
    pointer(divider, 'pointermove', 600);
    expect(splitLayoutStore.getLayout('default').ratio).toBeCloseTo(0.6);
    view.rerender({ node: splitLayoutStore.getLayout('default') });
    pointer(divider, 'pointermove', 2000);
    expect(splitLayoutStore.getLayout('default').ratio).toBe(0.85);
    expect(written).toEqual([]);
    pointer(divider, 'pointerup', 2000);
    expect(written).toEqual(['tavrin_splits', 'tavrin_splits_focus']);
    pointer(divider, 'pointermove', 0);
    expect(splitLayoutStore.getLayout('default').ratio).toBe(0.85);
  });

  test('a branch without a size ignores the divider', () => {
    const { tree } = twoPanes();
    const view = render(SplitLayoutView, { node: tree, spaceId: 'default' });
    const divider = view.container.querySelector('[role="separator"]');
    pointer(divider, 'pointerdown', 0);
    pointer(divider, 'pointermove', 100);
    expect(splitLayoutStore.getLayout('default').ratio).toBe(0.5);
  });
});

describe('drop zones', () => {
  test.each(['split-left', 'split-right', 'split-top', 'split-bottom', 'split-center'])('%s on its leaf', (type) => {
    const view = render(SplitLayoutView, { node: leaf('a', 1), spaceId: 'default' });
    dragStore.startPotentialDrag('session', 1, 0, 0, null);
    dragStore.updatePosition(20, 20);
    flushSync();
    expect(view.container.querySelector('.drop-overlay')).not.toBeNull();
    expect(view.container.querySelector('.drop-zone')).toBeNull();
    dragStore.setDropTarget({ type: 'split-left', id: 'other' });
    flushSync();
    expect(view.container.querySelector('.drop-zone')).toBeNull();
    dragStore.setDropTarget({ type, id: 'a' });
    flushSync();
    expect(view.container.querySelector('.drop-zone').classList.contains(type)).toBe(true);
    dragStore.endDrag();
    flushSync();
    expect(view.container.querySelector('.drop-zone')).toBeNull();
  });
});
