import { beforeEach, describe, expect, test } from 'vitest';
import { dragStore, exceedsDragThreshold } from './drag.svelte.js';

describe('the 5-pixel rule', () => {
  test.each([
    [3, 0, false],
    [5, 0, false],
    [3, 4, false],
    [4, 4, true],
    [6, 0, true],
    [0, -6, true],
  ])('a move of (%i, %i) drags: %s', (dx, dy, drags) => {
    expect(exceedsDragThreshold(100, 100, 100 + dx, 100 + dy)).toBe(drags);
  });
});

describe('dragStore', () => {
  let element;
  beforeEach(() => {
    element = document.createElement('div');
    dragStore.endDrag();
  });

  test('a press moved 3 pixels stays a click', () => {
    dragStore.startPotentialDrag('session', 7, 10, 10, element);
    dragStore.updatePosition(13, 10);
    expect(dragStore.isDragging).toBe(false);
    expect(element.style.opacity).toBe('');
    dragStore.endDrag();
    expect([dragStore.dragType, dragStore.dragId, dragStore.dropTarget]).toEqual([null, null, null]);
  });

  test('a press moved 6 pixels drags and fades the element until endDrag', () => {
    dragStore.startPotentialDrag('session', 7, 10, 10, element);
    dragStore.updatePosition(16, 10);
    expect(dragStore.isDragging).toBe(true);
    expect(element.style.opacity).toBe('0.4');
    dragStore.setDropTarget({ type: 'before-session', id: 3 });
    dragStore.updatePosition(10, 10);
    expect(dragStore.isDragging).toBe(true);
    expect(dragStore.dropTarget).toEqual({ type: 'before-session', id: 3 });
    dragStore.endDrag();
    expect(element.style.opacity).toBe('');
    expect([dragStore.isDragging, dragStore.dropTarget, dragStore.dragId]).toEqual([false, null, null]);
  });

  test('pointer moves with nothing pressed start no drag', () => {
    dragStore.updatePosition(500, 500);
    expect(dragStore.isDragging).toBe(false);
  });

  test('a new press resets the drop target of the last one', () => {
    dragStore.startPotentialDrag('session', 1, 0, 0, element);
    dragStore.setDropTarget({ type: 'folder', id: 'folder-1' });
    dragStore.startPotentialDrag('session', 2, 0, 0, element);
    expect([dragStore.dragId, dragStore.isDragging, dragStore.dropTarget]).toEqual([2, false, null]);
  });
});
