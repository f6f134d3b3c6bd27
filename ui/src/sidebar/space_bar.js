// Reordering space pills by dragging: plain arithmetic over the pills' horizontal centres.

export const PILL_DRAG_THRESHOLD = 4;

/** Whether the pointer has gone far enough from where it went down to make a drag. */
export function pillDragStarted(startX, startY, x, y) {
  return Math.hypot(x - startX, y - startY) > PILL_DRAG_THRESHOLD;
}

/** The index of the first pill whose centre lies right of the pointer, or the pill count when there is none. */
export function pillDropIndex(centers, x) {
  const index = centers.findIndex((center) => center > x);
  return index < 0 ? centers.length : index;
}

/** Where the dragged pill goes for a drop index, or null when it stays where it is. */
export function pillReorderTarget(dragIndex, dropIndex) {
  const target = dropIndex > dragIndex ? dropIndex - 1 : dropIndex;
  return target === dragIndex ? null : target;
}
