import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { listenPaneInput, openWithSharedWatchers, paneSight } from './shared_watchers.js';

// The engine's observer, as far as the sharing uses it: what it watches, and entries delivered by the test.
class FakeObserver {
  static made = [];
  constructor(callback) {
    this.callback = callback;
    this.targets = new Set();
    FakeObserver.made.push(this);
  }
  observe(target) {
    this.targets.add(target);
  }
  unobserve(target) {
    this.targets.delete(target);
  }
}

// What xterm.js does with the observer as its terminal opens, and as the terminal goes.
function openLikeXterm(sight, target) {
  const seen = [];
  const observer = openWithSharedWatchers(sight, () => {
    const made = new window.IntersectionObserver((entries) => seen.push(entries.at(-1).isIntersecting));
    made.observe(target);
    return made;
  });
  return { seen, dispose: () => observer.disconnect() };
}

describe('watchers shared by the terminals', () => {
  const ownMatchMedia = window.matchMedia;
  const queried = [];
  beforeAll(() => {
    window.IntersectionObserver = FakeObserver;
    window.matchMedia = (query) => {
      queried.push(query);
      return { media: query, matches: true };
    };
  });
  afterAll(() => {
    delete window.IntersectionObserver;
    window.matchMedia = ownMatchMedia;
  });

  test('terminals share one observer, and watch only while their pane has a size', () => {
    const [a, b] = [paneSight(), paneSight()];
    const [targetA, targetB] = [document.createElement('div'), document.createElement('div')];
    const terminalA = openLikeXterm(a, targetA);
    const terminalB = openLikeXterm(b, targetB);
    expect(window.IntersectionObserver).toBe(FakeObserver);
    expect(FakeObserver.made).toHaveLength(1);
    const [shared] = FakeObserver.made;
    expect(shared.targets.size).toBe(0);

    a.setSized(true);
    b.setSized(true);
    expect([...shared.targets]).toEqual([targetA, targetB]);
    shared.callback([
      { target: targetA, isIntersecting: true },
      { target: targetB, isIntersecting: false },
    ]);
    expect(terminalA.seen).toEqual([true]);
    expect(terminalB.seen).toEqual([false]);

    // a pane without a size is out of sight at once, and its target no longer watched
    a.setSized(false);
    expect(terminalA.seen).toEqual([true, false]);
    expect([...shared.targets]).toEqual([targetB]);
    a.setSized(false);
    expect(terminalA.seen).toEqual([true, false]);
    shared.callback([{ target: targetA, isIntersecting: true }]);
    expect(terminalA.seen).toEqual([true, false]);

    terminalB.dispose();
    expect(shared.targets.size).toBe(0);
    a.setSized(true);
    expect([...shared.targets]).toEqual([targetA]);
    expect(FakeObserver.made).toHaveLength(1);
    terminalA.dispose();
  });

  test('the wheel and touch listeners added as the terminal opens are on only while its pane has a size', () => {
    const sight = paneSight();
    const element = document.createElement('div');
    const heard = [];
    const hear = (event) => heard.push(event.type);
    const ownAdd = EventTarget.prototype.addEventListener;
    openWithSharedWatchers(sight, () => {
      for (const type of ['wheel', 'touchstart', 'touchmove', 'keydown']) element.addEventListener(type, hear);
    });
    expect(EventTarget.prototype.addEventListener).toBe(ownAdd);
    const fireAll = () => {
      heard.length = 0;
      for (const type of ['wheel', 'touchstart', 'touchmove', 'keydown']) element.dispatchEvent(new Event(type));
      return [...heard];
    };

    expect(fireAll()).toEqual(['keydown']);
    sight.setSized(true);
    expect(fireAll()).toEqual(['wheel', 'touchstart', 'touchmove', 'keydown']);
    sight.setSized(true);
    expect(fireAll()).toEqual(['wheel', 'touchstart', 'touchmove', 'keydown']);
    sight.setSized(false);
    expect(fireAll()).toEqual(['keydown']);
    // added after the terminal opened, a listener is the page's own
    element.addEventListener('wheel', hear);
    expect(fireAll()).toEqual(['wheel', 'keydown']);
  });

  test('a query asked again, by any caller, gets the list made the first time', () => {
    openLikeXterm(paneSight(), document.createElement('div')).dispose();
    const query = 'screen and (resolution: 2dppx)';
    const list = window.matchMedia(query);
    expect(window.matchMedia(query)).toBe(list);
    expect(window.matchMedia('(prefers-color-scheme: dark)')).not.toBe(list);
    expect(queried).toEqual([query, '(prefers-color-scheme: dark)']);
  });
});

describe('wheel and pointer input of the panes', () => {
  const pane = () => document.body.appendChild(document.createElement('div'));
  const input = () => ({ onWheel: vi.fn(), onPointerDown: vi.fn(), onPointerUp: vi.fn() });
  const fire = (target, type) => target.dispatchEvent(new Event(type, { bubbles: true }));

  test('reach the pane they happen in, and a press ends wherever the pointer is released', () => {
    const [elementA, elementB] = [pane(), pane()];
    const inside = elementA.appendChild(document.createElement('span'));
    const [a, b] = [input(), input()];
    const stopA = listenPaneInput(elementA, a);
    listenPaneInput(elementB, b);

    fire(inside, 'pointerdown');
    expect(a.onPointerDown).toHaveBeenCalledTimes(1);
    fire(document.body, 'pointerup');
    fire(document.body, 'pointercancel');
    expect(a.onPointerUp).toHaveBeenCalledTimes(1);
    expect(b.onPointerUp).not.toHaveBeenCalled();

    fire(elementB, 'wheel');
    expect(b.onWheel).toHaveBeenCalledTimes(1);
    expect(b.onWheel.mock.calls[0][0].type).toBe('wheel');
    expect(a.onWheel).not.toHaveBeenCalled();

    // a press outside every pane, and one in a pane no longer listened to, reach none
    fire(document.body, 'pointerdown');
    fire(elementB, 'pointerup');
    stopA();
    fire(inside, 'pointerdown');
    fire(inside, 'pointerup');
    expect(a.onPointerDown).toHaveBeenCalledTimes(1);
    expect(a.onPointerUp).toHaveBeenCalledTimes(1);
    expect(b.onPointerUp).not.toHaveBeenCalled();
  });
});
