import { describe, expect, test } from 'vitest';
import {
  MAX_PANES,
  clampSplitRatio,
  clampTreeRatios,
  createSplitLeaf,
  findPaneBySession,
  findSplitNode,
  isValidSplitNode,
  newPaneId,
  paneIds,
  paneSessionIds,
  removeSplitNode,
  replacePaneSession,
  setBranchRatio,
  splitPane,
} from './split_tree.js';

const leaf = (id, sessionId) => ({ type: 'leaf', id, sessionId });
const branch = (id, direction, ratio, first, second) => ({ type: 'branch', id, direction, ratio, children: [first, second] });

// b1 horizontal: [a:1, b2 vertical: [b:2, c:3]]
const tree = () => branch('b1', 'horizontal', 0.5, leaf('a', 1), branch('b2', 'vertical', 0.3, leaf('b', 2), leaf('c', 3)));

/** A tree of `count` leaves split again and again at the last pane, sessions 1..count. */
function chain(count) {
  let t = leaf('p1', 1);
  for (let i = 2; i <= count; i += 1) t = splitPane(t, paneIds(t).at(-1), 'horizontal', i).tree;
  return t;
}

function nested(depth) {
  let node = leaf('deep', 1);
  for (let i = 0; i < depth; i += 1) node = branch(`n${i}`, 'vertical', 0.5, node, leaf(`s${i}`, i + 2));
  return node;
}

describe('ids and leaves', () => {
  test('ids are 8 lower-case hex digits and fresh', () => {
    const ids = new Set(Array.from({ length: 50 }, newPaneId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}$/);
  });

  test('createSplitLeaf writes its fields in order', () => {
    const l = createSplitLeaf(7);
    expect(Object.keys(l)).toEqual(['type', 'id', 'sessionId']);
    expect(l).toMatchObject({ type: 'leaf', sessionId: 7 });
  });
});

describe('queries', () => {
  test.each([
    ['root branch', 'b1', 'b1'],
    ['inner branch', 'b2', 'b2'],
    ['leaf', 'c', 'c'],
    ['unknown', 'zz', null],
  ])('findSplitNode %s', (_, id, expected) => {
    expect(findSplitNode(tree(), id)?.id ?? null).toBe(expected);
  });

  test('pane order is depth first', () => {
    expect(paneIds(tree())).toEqual(['a', 'b', 'c']);
    expect(paneSessionIds(tree())).toEqual([1, 2, 3]);
  });

  test.each([
    [2, 'b'],
    [3, 'c'],
    [9, null],
  ])('findPaneBySession %i', (sessionId, expected) => {
    expect(findPaneBySession(tree(), sessionId)?.id ?? null).toBe(expected);
  });
});

describe('splitPane', () => {
  test.each([
    ['after', 'horizontal', [2, 9, 3]],
    ['before', 'vertical', [9, 2, 3]],
    [undefined, 'horizontal', [2, 9, 3]],
  ])('position %s', (position, direction, order) => {
    const before = tree();
    const copy = structuredClone(before);
    const { tree: result, newLeafId } = splitPane(before, 'b', direction, 9, position);
    expect(before).toEqual(copy);
    expect(paneSessionIds(result)).toEqual([1, ...order]);
    const created = findSplitNode(result, newLeafId);
    expect(created).toMatchObject({ type: 'leaf', sessionId: 9 });
    const parent = findSplitNode(result, 'b2').children[0];
    expect(Object.keys(parent)).toEqual(['type', 'id', 'direction', 'ratio', 'children']);
    expect(parent).toMatchObject({ type: 'branch', direction, ratio: 0.5 });
    expect(parent.id).toMatch(/^[0-9a-f]{8}$/);
    expect(findSplitNode(result, 'b')).toEqual(leaf('b', 2));
  });

  test.each([
    ['a branch id', tree(), 'b2'],
    ['an unknown id', tree(), 'zz'],
    ['a full tree', chain(MAX_PANES), 'p1'],
  ])('refuses %s', (_, t, id) => {
    const { tree: result, newLeafId } = splitPane(t, id, 'horizontal', 99);
    expect(newLeafId).toBeNull();
    expect(result).toEqual(t);
  });

  test('a tree of 15 leaves takes a 16th', () => {
    expect(paneIds(splitPane(chain(15), 'p1', 'vertical', 99).tree)).toHaveLength(16);
  });
});

describe('removeSplitNode', () => {
  test.each([
    ['the root leaf', leaf('a', 1), 'a', null],
    ['a first child', tree(), 'a', branch('b2', 'vertical', 0.3, leaf('b', 2), leaf('c', 3))],
    ['a nested second child', tree(), 'c', branch('b1', 'horizontal', 0.5, leaf('a', 1), leaf('b', 2))],
    ['a whole subtree', tree(), 'b2', leaf('a', 1)],
    ['an unknown id', tree(), 'zz', tree()],
    ['the root branch', tree(), 'b1', tree()],
  ])('%s', (_, t, id, expected) => {
    const copy = structuredClone(t);
    expect(removeSplitNode(t, id)).toEqual(expected);
    expect(t).toEqual(copy);
  });
});

describe('ratios', () => {
  test.each([
    [0.5, 0.5],
    [0.15, 0.15],
    [0.1, 0.15],
    [-3, 0.15],
    [0.85, 0.85],
    [0.95, 0.85],
  ])('clampSplitRatio %d', (value, expected) => {
    expect(clampSplitRatio(value)).toBe(expected);
  });

  test.each([
    ['inner branch', 'b2', 0.7, { b1: 0.5, b2: 0.7 }],
    ['clamped', 'b1', 2, { b1: 0.85, b2: 0.3 }],
    ['a leaf id', 'a', 0.2, { b1: 0.5, b2: 0.3 }],
    ['unknown', 'zz', 0.2, { b1: 0.5, b2: 0.3 }],
  ])('setBranchRatio %s', (_, id, ratio, expected) => {
    const t = tree();
    const result = setBranchRatio(t, id, ratio);
    expect({ b1: result.ratio, b2: findSplitNode(result, 'b2').ratio }).toEqual(expected);
    expect(t).toEqual(tree());
  });

  test('clampTreeRatios clamps every branch and orders the fields', () => {
    const stored = {
      children: [leaf('a', 1), { ratio: -1, type: 'branch', id: 'b2', direction: 'vertical', children: [leaf('b', 2), leaf('c', 3)] }],
      ratio: 0.95,
      id: 'b1',
      direction: 'horizontal',
      type: 'branch',
    };
    const result = clampTreeRatios(stored);
    expect(result).toEqual(branch('b1', 'horizontal', 0.85, leaf('a', 1), branch('b2', 'vertical', 0.15, leaf('b', 2), leaf('c', 3))));
    expect(JSON.stringify(result)).toBe(JSON.stringify(branch('b1', 'horizontal', 0.85, leaf('a', 1), branch('b2', 'vertical', 0.15, leaf('b', 2), leaf('c', 3)))));
    expect(stored.ratio).toBe(0.95);
  });
});

describe('replacePaneSession', () => {
  test.each([
    ['a leaf', 'c', [1, 2, 9]],
    ['a branch id', 'b2', [1, 2, 3]],
    ['an unknown id', 'zz', [1, 2, 3]],
  ])('%s', (_, id, sessions) => {
    const t = tree();
    const result = replacePaneSession(t, id, 9);
    expect(paneSessionIds(result)).toEqual(sessions);
    expect(paneIds(result)).toEqual(['a', 'b', 'c']);
    expect(t).toEqual(tree());
  });
});

describe('isValidSplitNode', () => {
  test.each([
    ['a leaf', leaf('a', 1), true],
    ['the sample tree', tree(), true],
    ['a leaf 20 levels down', nested(20), true],
    ['a leaf 21 levels down', nested(21), false],
    ['null', null, false],
    ['a number', 3, false],
    ['an unknown type', { type: 'tab', id: 'a' }, false],
    ['sessionId 0', leaf('a', 0), false],
    ['sessionId 2.5', leaf('a', 2.5), false],
    ['sessionId text', leaf('a', '3'), false],
    ['a numeric id', leaf(5, 1), false],
    ['a ratio NaN', branch('b', 'horizontal', NaN, leaf('a', 1), leaf('c', 2)), false],
    ['a ratio text', branch('b', 'horizontal', '0.5', leaf('a', 1), leaf('c', 2)), false],
    ['an out-of-range ratio', branch('b', 'horizontal', 0.95, leaf('a', 1), leaf('c', 2)), true],
    ['a bad direction', branch('b', 'diagonal', 0.5, leaf('a', 1), leaf('c', 2)), false],
    ['one child', { type: 'branch', id: 'b', direction: 'vertical', ratio: 0.5, children: [leaf('a', 1)] }, false],
    ['three children', { type: 'branch', id: 'b', direction: 'vertical', ratio: 0.5, children: [leaf('a', 1), leaf('c', 2), leaf('d', 3)] }, false],
    ['a bad child', branch('b', 'horizontal', 0.5, leaf('a', 1), leaf('c', 0)), false],
  ])('%s', (_, value, expected) => {
    expect(isValidSplitNode(value)).toBe(expected);
  });
});
