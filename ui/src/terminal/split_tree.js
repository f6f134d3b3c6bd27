// Split layout trees: pure operations on SplitNode values (results may share unchanged subtrees).

/**
 * @typedef {{ type: 'leaf', id: string, sessionId: number }} SplitLeaf
 * @typedef {{ type: 'branch', id: string, direction: 'horizontal' | 'vertical', ratio: number,
 *   children: [SplitNode, SplitNode] }} SplitBranch
 * @typedef {SplitLeaf | SplitBranch} SplitNode
 */

export const MIN_SPLIT_RATIO = 0.15;
export const MAX_SPLIT_RATIO = 0.85;
export const MAX_PANES = 16;
const MAX_DEPTH = 20;

export function newPaneId() {
  return crypto.randomUUID().slice(0, 8);
}

/** @returns {SplitLeaf} */
export function createSplitLeaf(sessionId) {
  return { type: 'leaf', id: newPaneId(), sessionId };
}

/** @returns {SplitBranch} */
function createBranch(direction, children) {
  return { type: 'branch', id: newPaneId(), direction, ratio: 0.5, children };
}

/** A new tree with `replace` applied to every node, parents rebuilt around changed children. */
function mapTree(node, replace) {
  const replaced = replace(node);
  if (replaced !== node || node.type !== 'branch') return replaced;
  return { ...node, children: [mapTree(node.children[0], replace), mapTree(node.children[1], replace)] };
}

function leaves(tree) {
  if (!tree) return [];
  if (tree.type === 'leaf') return [tree];
  return [...leaves(tree.children[0]), ...leaves(tree.children[1])];
}

/** @returns {SplitNode | null} */
export function findSplitNode(tree, id) {
  if (!tree) return null;
  if (tree.id === id) return tree;
  if (tree.type !== 'branch') return null;
  return findSplitNode(tree.children[0], id) ?? findSplitNode(tree.children[1], id);
}

/**
 * Replaces the leaf `leafId` by a branch holding it and a new leaf for `sessionId`; newLeafId is null when
 * no leaf has that id or the tree is full.
 * @returns {{ tree: SplitNode, newLeafId: string | null }}
 */
export function splitPane(tree, leafId, direction, sessionId, position = 'after') {
  const target = findSplitNode(tree, leafId);
  if (target?.type !== 'leaf' || leaves(tree).length >= MAX_PANES) {
    return { tree: mapTree(tree, (n) => n), newLeafId: null };
  }
  const leaf = createSplitLeaf(sessionId);
  const result = mapTree(tree, (node) => {
    if (node !== target) return node;
    const copy = { ...node };
    return createBranch(direction, position === 'before' ? [leaf, copy] : [copy, leaf]);
  });
  return { tree: result, newLeafId: leaf.id };
}

/** @returns {SplitNode | null} */
export function removeSplitNode(tree, id) {
  if (tree.type === 'leaf' && tree.id === id) return null;
  return mapTree(tree, (node) => {
    if (node.type !== 'branch') return node;
    const [first, second] = node.children;
    if (first.id === id) return second;
    if (second.id === id) return first;
    return node;
  });
}

export function clampSplitRatio(value) {
  return Math.max(MIN_SPLIT_RATIO, Math.min(MAX_SPLIT_RATIO, value));
}

export function setBranchRatio(tree, branchId, ratio) {
  return mapTree(tree, (node) =>
    node.type === 'branch' && node.id === branchId ? { ...node, ratio: clampSplitRatio(ratio) } : node,
  );
}

export function replacePaneSession(tree, leafId, sessionId) {
  return mapTree(tree, (node) => (node.type === 'leaf' && node.id === leafId ? { ...node, sessionId } : node));
}

export function paneIds(tree) {
  return leaves(tree).map((leaf) => leaf.id);
}

export function paneSessionIds(tree) {
  return leaves(tree).map((leaf) => leaf.sessionId);
}

/** @returns {SplitLeaf | null} */
export function findPaneBySession(tree, sessionId) {
  return leaves(tree).find((leaf) => leaf.sessionId === sessionId) ?? null;
}

/** Checks a tree read from storage. */
export function isValidSplitNode(value, depth = 0) {
  if (depth > MAX_DEPTH || typeof value !== 'object' || value === null) return false;
  if (value.type === 'leaf') {
    return typeof value.id === 'string' && Number.isInteger(value.sessionId) && value.sessionId > 0;
  }
  if (value.type === 'branch') {
    return (
      typeof value.id === 'string' &&
      Number.isFinite(value.ratio) &&
      (value.direction === 'horizontal' || value.direction === 'vertical') &&
      Array.isArray(value.children) &&
      value.children.length === 2 &&
      isValidSplitNode(value.children[0], depth + 1) &&
      isValidSplitNode(value.children[1], depth + 1)
    );
  }
  return false;
}

export function clampTreeRatios(tree) {
  if (tree.type !== 'branch') return tree;
  return {
    type: 'branch',
    id: tree.id,
    direction: tree.direction,
    ratio: clampSplitRatio(tree.ratio),
    children: [clampTreeRatios(tree.children[0]), clampTreeRatios(tree.children[1])],
  };
}
