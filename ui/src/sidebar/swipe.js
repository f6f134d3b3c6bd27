// Horizontal two-finger swipes between neighbouring slides: a plain record of state and one function per wheel
// event; the timers and the switching are handed in.

export const SWITCH_SHARE = 0.4;
export const LOCK_MS = 600;
export const TRAIL_MS = 5;
export const SNAP_BACK_MS = 80;
export const SNAP_MS = 300;
export const FALLBACK_WIDTH = 240;
const STEP_FACTOR = 0.5;
const RUBBER_BAND = 0.1;

/**
 * @typedef {object} SwipeState
 * @property {number} offset pixels the track is shifted by, 0 at rest
 * @property {boolean} snapping the track animates its shift
 * @property {number} lockUntil wheel events before this time are ignored
 * @property {any} snapBackTimer
 * @property {any} snapOffTimer
 *
 * @typedef {object} SwipeEnv
 * @property {number} now
 * @property {number} width the viewport's width, 0 or less when there is none
 * @property {number} index the shown slide
 * @property {number} count the number of slides
 * @property {(direction: 1 | -1) => void} switchSpace
 * @property {(fn: () => void, ms: number) => any} setTimer
 * @property {(timer: any) => void} clearTimer
 */

/** @returns {SwipeState} */
export function createSwipeState() {
  return { offset: 0, snapping: false, lockUntil: 0, snapBackTimer: null, snapOffTimer: null };
}

// Animates the track back to rest, then stops animating.
function snap(state, env) {
  state.snapping = true;
  state.offset = 0;
  env.clearTimer(state.snapOffTimer);
  state.snapOffTimer = env.setTimer(() => {
    state.snapping = false;
  }, SNAP_MS);
}

/**
 * @param {SwipeState} state changed in place
 * @param {{ deltaX: number, deltaY: number }} event
 * @param {SwipeEnv} env
 */
export function handleSwipeWheel(state, event, env) {
  const { deltaX, deltaY } = event;
  if (!(Math.abs(deltaX) > Math.abs(deltaY) && Math.abs(deltaX) >= 2)) return;
  if (env.now < state.lockUntil) {
    state.lockUntil = Math.max(state.lockUntil, env.now + TRAIL_MS);
    return;
  }
  const width = env.width > 0 ? env.width : FALLBACK_WIDTH;
  const hasNext = env.index < env.count - 1;
  const hasPrevious = env.index > 0;
  let step = -deltaX * STEP_FACTOR;
  const moved = state.offset + step;
  if ((moved < 0 && !hasNext) || (moved > 0 && !hasPrevious)) step *= RUBBER_BAND;
  state.offset += step;

  const direction = state.offset < -SWITCH_SHARE * width && hasNext ? 1 : state.offset > SWITCH_SHARE * width && hasPrevious ? -1 : 0;
  if (direction !== 0) {
    env.clearTimer(state.snapBackTimer);
    state.snapBackTimer = null;
    env.switchSpace(direction);
    state.lockUntil = env.now + LOCK_MS;
    snap(state, env);
    return;
  }
  env.clearTimer(state.snapBackTimer);
  state.snapBackTimer = env.setTimer(() => {
    state.snapBackTimer = null;
    snap(state, env);
  }, SNAP_BACK_MS);
}
