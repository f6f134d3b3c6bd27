// What the page asks the engine to watch for each terminal, shared by all of them. WebKit does work for every
// watcher at every frame that lays anything out, however few of them change, so a watcher per session made each
// space switch and activation dearer with every session there was:
// - xterm.js's IntersectionObserver, which stops a terminal drawing out of sight: every target's place worked out
//   again. The terminals share one observer, and only while their pane has a size; a pane without one (kept in
//   the host) is out of sight without asking.
// - xterm.js's list for the screen's scale (matchMedia): every list evaluated again. One list per query serves
//   every terminal.
// - a wheel, touch or pointer listener on an element: its whole subtree walked for the page's event regions, every
//   row of a terminal whose pane has no boxes. One listener on the window serves the panes' own; the wheel and
//   touch listeners xterm.js puts on its terminal are taken off while the pane has no size.

/** @type {Map<Element, (entries: IntersectionObserverEntry[]) => void>} */
const sightCallbacks = new Map();
/** @type {IntersectionObserver | null} */
let sharedObserver = null;

function deliverSight(entries) {
  for (const entry of entries) sightCallbacks.get(entry.target)?.([entry]);
}

function observeShared(target, callback) {
  sightCallbacks.set(target, callback);
  sharedObserver?.observe(target);
}

function unobserveShared(target) {
  sightCallbacks.delete(target);
  sharedObserver?.unobserve(target);
}

// The listeners of a terminal that cost the page's event regions while its pane has no boxes.
const HELD_TYPES = new Set(['wheel', 'touchstart', 'touchmove']);
// the page's own, taken before `openWithSharedWatchers` replaces it for a while
const addListener = EventTarget.prototype.addEventListener;

/**
 * A terminal's sight: `Observer` stands in for the IntersectionObserver xterm.js makes as the terminal opens, and
 * `listen` takes the listeners it adds meanwhile (see `openWithSharedWatchers`); `setSized(sized)` says whether the
 * pane has a size. Sized, the target is watched by the shared observer and the held listeners are on; not sized,
 * the terminal is out of sight at once and the held listeners are off.
 */
export function paneSight() {
  /** @type {((entries: object[]) => void) | null} */
  let callback = null;
  /** @type {Element | null} */
  let target = null;
  let sized = false;
  let watched = false;
  /** @type {[EventTarget, string, EventListenerOrEventListenerObject, object | boolean | undefined][]} */
  const held = [];

  function update() {
    const watch = sized && target !== null;
    if (watch === watched) return;
    watched = watch;
    if (watch) {
      observeShared(target, callback);
    } else {
      unobserveShared(target);
      callback?.([{ target, isIntersecting: false, intersectionRatio: 0 }]);
    }
  }

  class Observer {
    constructor(onChange) {
      callback = onChange;
    }
    observe(element) {
      target = element;
      update();
    }
    disconnect() {
      if (watched) unobserveShared(target);
      watched = false;
      target = null;
    }
  }

  return {
    Observer,
    /** Adds a listener, held when it is of a held type. */
    listen(element, type, listener, options) {
      const kept = HELD_TYPES.has(type);
      if (kept) held.push([element, type, listener, options]);
      if (sized || !kept) addListener.call(element, type, listener, options);
    },
    setSized(value) {
      if (value !== sized)
        for (const [element, ...listener] of held)
          if (value) addListener.call(element, ...listener);
          else element.removeEventListener(...listener);
      sized = value;
      update();
    },
  };
}

/** @type {Map<string, MediaQueryList>} */
const mediaLists = new Map();
let mediaShared = false;

// A list per query for the whole page: a list is live, so every caller of the same query is served by one.
function shareMediaQueryLists() {
  if (mediaShared || typeof window.matchMedia !== 'function') return;
  mediaShared = true;
  const own = window.matchMedia.bind(window);
  window.matchMedia = (query) => {
    let list = mediaLists.get(query);
    if (!list) {
      list = own(query);
      mediaLists.set(query, list);
    }
    return list;
  };
}

/**
 * Runs `open` (which opens a terminal) with xterm.js's watchers shared: while it runs, its IntersectionObserver is
 * `sight`'s stand-in and `sight` holds its wheel and touch listeners; the page's media query lists are shared from
 * then on. xterm.js asks for its scale's list again whenever the scale changes, so the sharing stays.
 */
export function openWithSharedWatchers(sight, open) {
  shareMediaQueryLists();
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    sight.listen(this, type, listener, options);
  };
  const Own = window.IntersectionObserver;
  const observes = typeof Own === 'function';
  if (observes) {
    sharedObserver ??= new Own(deliverSight);
    window.IntersectionObserver = sight.Observer;
  }
  try {
    return open();
  } finally {
    EventTarget.prototype.addEventListener = addListener;
    if (observes) window.IntersectionObserver = Own;
  }
}

/** @type {WeakMap<EventTarget, { onWheel: (event: WheelEvent) => void, onPointerDown: () => void, onPointerUp: () => void }>} */
const paneInputs = new WeakMap();
let pressed = null;
let listeningOnWindow = false;

function inputOf(event) {
  for (const target of event.composedPath()) {
    const input = paneInputs.get(target);
    if (input) return input;
  }
  return null;
}

function onWheel(event) {
  inputOf(event)?.onWheel(event);
}

function onPointerDown(event) {
  pressed = inputOf(event);
  pressed?.onPointerDown();
}

function onPointerUp() {
  const input = pressed;
  pressed = null;
  input?.onPointerUp();
}

/**
 * Calls `input.onWheel(event)` for a wheel over `element`, `input.onPointerDown()` for a press in it and
 * `input.onPointerUp()` once that press ends, wherever it ends: before the element's own listeners, as a capture
 * listener on the element would. Returns what stops it.
 */
export function listenPaneInput(element, input) {
  if (!listeningOnWindow) {
    listeningOnWindow = true;
    window.addEventListener('wheel', onWheel, { capture: true, passive: true });
    window.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('pointerup', onPointerUp, true);
    window.addEventListener('pointercancel', onPointerUp, true);
  }
  paneInputs.set(element, input);
  return () => {
    paneInputs.delete(element);
    if (pressed === input) pressed = null;
  };
}
