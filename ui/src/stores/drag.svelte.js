/**
 * @typedef {object} DropTarget
 * @property {'folder' | 'before-session' | 'after-session' | 'pinned-zone' | 'unpinned-zone' | 'space-group'
 *   | 'split-left' | 'split-right' | 'split-top' | 'split-bottom' | 'split-center'} type
 * @property {string | number} id the folder, session, group or split leaf concerned
 */

/**
 * @typedef {object} DragState
 * @property {'session' | null} dragType
 * @property {number | string | null} dragId
 * @property {boolean} isDragging
 * @property {DropTarget | null} dropTarget
 */

export const DRAG_THRESHOLD = 5;

/** A press becomes a drag only once the pointer is more than the threshold away from where it went down. */
export function exceedsDragThreshold(startX, startY, x, y) {
  return Math.hypot(x - startX, y - startY) > DRAG_THRESHOLD;
}

/** @type {DragState} */
const state = $state({ dragType: null, dragId: null, isDragging: false, dropTarget: null });

let startX = 0;
let startY = 0;
/** @type {HTMLElement | null} */
let element = null;

export const dragStore = {
  get dragType() {
    return state.dragType;
  },
  get dragId() {
    return state.dragId;
  },
  get isDragging() {
    return state.isDragging;
  },
  get dropTarget() {
    return state.dropTarget;
  },

  startPotentialDrag(type, id, x, y, el) {
    state.dragType = type;
    state.dragId = id;
    startX = x;
    startY = y;
    element = el;
    state.isDragging = false;
    state.dropTarget = null;
  },

  updatePosition(x, y) {
    if (state.dragType === null || state.isDragging || !exceedsDragThreshold(startX, startY, x, y)) return;
    state.isDragging = true;
    if (element) element.style.opacity = '0.4';
  },

  /** @param {DropTarget | null} target */
  setDropTarget(target) {
    state.dropTarget = target;
  },

  endDrag() {
    if (element) element.style.opacity = '';
    state.dragType = null;
    state.dragId = null;
    element = null;
    state.isDragging = false;
    state.dropTarget = null;
  },
};
