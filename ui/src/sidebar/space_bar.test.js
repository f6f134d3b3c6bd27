import { describe, expect, it } from 'vitest';
import { pillDragStarted, pillDropIndex, pillReorderTarget } from './space_bar.js';

// Three pills 34 px apart, centres at 50, 84 and 118.
const CENTERS = [50, 84, 118];

describe('space pill reordering', () => {
  it.each([
    [10, 0],
    [60, 1],
    [84, 2],
    [83, 1],
    [100, 2],
    [130, 3],
  ])('a pointer at x %i drops at index %i', (x, index) => expect(pillDropIndex(CENTERS, x)).toBe(index));

  it.each([
    ['the second onto the gap after the third', 1, 3, 2],
    ['the third before the first', 2, 0, 0],
    ['the first after the second', 0, 2, 1],
    ['the second just before itself', 1, 1, null],
    ['the second just after itself', 1, 2, null],
  ])('%s', (_, from, drop, target) => expect(pillReorderTarget(from, drop)).toBe(target));

  it.each([
    [3, 0, false],
    [4, 0, false],
    [3, 3, true],
    [0, 5, true],
  ])('a move of (%i, %i) px starts a drag: %s', (dx, dy, started) => expect(pillDragStarted(10, 10, 10 + dx, 10 + dy)).toBe(started));
});
