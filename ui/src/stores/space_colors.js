// The ten accent colours offered to spaces, in the order new spaces take them.
export const SPACE_COLORS = [
  '#8B5CF6', '#3B82F6', '#10B981', '#F59E0B', '#EF4444',
  '#EC4899', '#06B6D4', '#F97316', '#84CC16', '#A855F7',
];

/** The accent colour given to the space created at that position. */
export function colorForPosition(position) {
  return SPACE_COLORS[position % SPACE_COLORS.length];
}
