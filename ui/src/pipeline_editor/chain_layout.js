// Geometry of the drawn chain in canvas units: every node has a fixed height, which the editor's stylesheet
// takes from here, so the place of each stage is known without measuring, and only the stages inside the visible
// part of the canvas are drawn.

export const CHAIN_TOP = 24;
export const NODE_H = 56;
export const FORM_H = 112;
export const CONNECTOR_H = 40;
export const CURVE_H = 32;
export const GROUP_BUTTONS_H = 40;
/** Canvas units drawn beyond each edge of the visible part once a pan or zoom needs new nodes. */
const MARGIN = 200;

const isGroup = (stage) => Array.isArray(stage.parallel);

/** The height of a stage's node: a group adds its curves, its border and, when open, its buttons. */
export function nodeHeight(stage, open) {
  const body = open ? FORM_H : NODE_H;
  return isGroup(stage) ? 2 + 2 * CURVE_H + body + (open ? GROUP_BUTTONS_H : 0) : body;
}

/**
 * The top of every stage's node and the top of the connector after the last one (`tail`), with `open` the open
 * stage's index or null.
 */
export function chainLayout(stages, open) {
  const tops = [];
  const heights = [];
  let y = 0;
  stages.forEach((stage, i) => {
    if (i > 0) y += CONNECTOR_H;
    tops.push(y);
    heights.push(nodeHeight(stage, i === open));
    y += heights[i];
  });
  return { tops, heights, tail: y };
}

/** The first index whose node ends at or below `y`: the nodes' bottoms grow with the index. */
function firstEndingBelow(layout, y) {
  let low = 0;
  let high = layout.tops.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (layout.tops[mid] + layout.heights[mid] < y) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * The indices [first, last) of the stages whose node or connector above it meets the canvas rows 0..`height`
 * for the pan and zoom of `view`, widened by `margin` canvas units at each end.
 */
export function visibleSpan(layout, view, height, margin = 0) {
  const top = (0 - view.y) / view.zoom - CHAIN_TOP - margin;
  const bottom = (height - view.y) / view.zoom - CHAIN_TOP + margin;
  const first = firstEndingBelow(layout, top);
  let last = first;
  while (last < layout.tops.length && layout.tops[last] - CONNECTOR_H <= bottom) last++;
  return [first, last];
}

/**
 * The stages to draw, { layout, first, last }, after `previous` (the last answer, or null). A new layout draws
 * the stages in view and no more; a pan or zoom keeps what is drawn while it holds every stage in view, and
 * otherwise draws those in view with a margin.
 */
export function drawnSpan(previous, layout, view, height) {
  const [first, last] = visibleSpan(layout, view, height);
  if (previous?.layout !== layout) return { layout, first, last };
  if (previous.first <= first && last <= previous.last) return previous;
  const [wideFirst, wideLast] = visibleSpan(layout, view, height, MARGIN);
  return { layout, first: wideFirst, last: wideLast };
}
