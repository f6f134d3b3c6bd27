// Undo and redo of whole working copies, kept as JSON texts, at most HISTORY_LIMIT each way.

export const HISTORY_LIMIT = 20;

export function emptyHistory() {
  return { undo: [], redo: [] };
}

function pushLimited(stack, entry) {
  const next = [...stack, entry];
  return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
}

/** The history after a change made to `current`: it is remembered for undo, and redo is emptied. */
export function recordChange(history, current) {
  return { undo: pushLimited(history.undo, JSON.stringify(current)), redo: [] };
}

/** Steps back (`undo`) or forward (`redo`) from `current`: { history, copy }, or null when there is no step. */
export function stepHistory(history, current, direction) {
  const from = direction === 'undo' ? history.undo : history.redo;
  if (from.length === 0) return null;
  const copy = JSON.parse(from[from.length - 1]);
  const rest = from.slice(0, -1);
  const to = pushLimited(direction === 'undo' ? history.redo : history.undo, JSON.stringify(current));
  return { history: direction === 'undo' ? { undo: rest, redo: to } : { undo: to, redo: rest }, copy };
}
