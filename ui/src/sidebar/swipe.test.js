import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createSwipeState, handleSwipeWheel } from './swipe.js';

// A clock and timers the test moves by hand.
let now;
let timers;
let switches;
function env(fields = {}) {
  return {
    now,
    width: 200,
    index: 1,
    count: 3,
    switchSpace: (direction) => switches.push(direction),
    setTimer: (fn, ms) => {
      const timer = { at: now + ms, fn };
      timers.add(timer);
      return timer;
    },
    clearTimer: (timer) => timers.delete(timer),
    ...fields,
  };
}
function advance(ms) {
  now += ms;
  for (const timer of [...timers].sort((a, b) => a.at - b.at)) {
    if (timer.at <= now && timers.delete(timer)) timer.fn();
  }
}

let state;
beforeEach(() => {
  now = 1000;
  timers = new Set();
  switches = [];
  state = createSwipeState();
});

describe('swiping between spaces', () => {
  it.each([
    ['mostly vertical', { deltaX: 10, deltaY: 20 }],
    ['a tie', { deltaX: 10, deltaY: -10 }],
    ['too small', { deltaX: 1.5, deltaY: 0 }],
  ])('ignores a wheel event that is %s', (_, event) => {
    handleSwipeWheel(state, event, env());
    expect(state.offset).toBe(0);
    expect(timers.size).toBe(0);
  });

  it.each([
    ['towards a next slide from the last slide', 2, 10, -0.5],
    ['towards a previous slide from the all-spaces slide', 0, -10, 0.5],
    ['towards an existing neighbour', 1, 10, -5],
  ])('moves the track %s by %s', (_, index, deltaX, offset) => {
    handleSwipeWheel(state, { deltaX, deltaY: 0 }, env({ index }));
    expect(state.offset).toBeCloseTo(offset);
  });

  it('rubber-bands at the end without switching and snaps back 80 ms after the last event', () => {
    for (let i = 0; i < 40; i++) {
      handleSwipeWheel(state, { deltaX: 40, deltaY: 0 }, env({ index: 2 }));
      advance(10);
    }
    expect(state.offset).toBeCloseTo(-80);
    expect(switches).toEqual([]);
    advance(69);
    expect(state.offset).toBeCloseTo(-80);
    advance(1);
    expect(state).toMatchObject({ offset: 0, snapping: true });
    advance(300);
    expect(state.snapping).toBe(false);
  });

  it('switches once past 40 % and stays locked 600 ms and until the events pause for 5 ms', () => {
    handleSwipeWheel(state, { deltaX: 100, deltaY: 0 }, env());
    expect([state.offset, switches]).toEqual([-50, []]);
    handleSwipeWheel(state, { deltaX: 62, deltaY: 0 }, env());
    expect(switches).toEqual([1]);
    expect(state).toMatchObject({ offset: 0, snapping: true });
    // momentum events keep coming every 4 ms beyond the 600 ms: each pushes the lock on
    for (let t = 0; t < 700; t += 4) {
      advance(4);
      handleSwipeWheel(state, { deltaX: 200, deltaY: 0 }, env());
    }
    expect(switches).toEqual([1]);
    expect(state.offset).toBe(0);
    advance(6);
    handleSwipeWheel(state, { deltaX: -200, deltaY: 0 }, env());
    expect(switches).toEqual([1, -1]);
  });

  it('falls back to a width of 240 while there is no viewport', () => {
    handleSwipeWheel(state, { deltaX: 190, deltaY: 0 }, env({ width: 0 }));
    expect(switches).toEqual([]);
    handleSwipeWheel(state, { deltaX: 4, deltaY: 0 }, env({ width: 0 }));
    expect(switches).toEqual([1]);
  });

  it('cancels a pending snap-back when it switches', () => {
    handleSwipeWheel(state, { deltaX: -100, deltaY: 0 }, env());
    expect(timers.size).toBe(1);
    handleSwipeWheel(state, { deltaX: -100, deltaY: 0 }, env());
    expect(switches).toEqual([-1]);
    expect([...timers].map((t) => t.at)).toEqual([now + 300]);
  });
});
