// The all-spaces view's grouping, kept in browser storage only (not mirrored to the native store).

export const GROUP_BY_KEY = 'tavrin_hyperspace_groupby';
export const GROUPINGS = ['space', 'status', 'project'];

export function loadGroupBy() {
  try {
    const stored = localStorage.getItem(GROUP_BY_KEY);
    return GROUPINGS.includes(stored) ? stored : 'space';
  } catch {
    return 'space';
  }
}

export function storeGroupBy(by) {
  try {
    localStorage.setItem(GROUP_BY_KEY, by);
  } catch {
    // the choice lasts until the page reloads
  }
}
