// The all-spaces view's grouping, kept in browser storage only (not mirrored to the native store).
import { readStored, writeStored } from '../boot/storage.js';

export const GROUP_BY_KEY = 'tavrin_hyperspace_groupby';
export const GROUPINGS = ['space', 'status', 'project'];

export function loadGroupBy() {
  const stored = readStored(GROUP_BY_KEY);
  return GROUPINGS.includes(stored) ? stored : 'space';
}

export function storeGroupBy(by) {
  writeStored(GROUP_BY_KEY, by);
}
