// The terminal area holds one view per space shown so far, the shown one among them (see App.svelte). It is
// found among the area's children: a search of the page for it walked every hidden terminal's rows.

/** @param {Document} doc @returns {HTMLElement | null} the shown space view */
export function shownView(doc = document) {
  const area = doc.getElementById('terminal-area');
  if (!area) return null;
  for (const view of area.children) {
    const shown = view instanceof HTMLElement && view.classList.contains('space-view') && view.classList.contains('shown');
    if (shown) return view;
  }
  return null;
}
