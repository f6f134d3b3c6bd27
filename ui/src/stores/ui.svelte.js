import { readStored, writeStored } from '../boot/storage.js';

export const MIN_WIDTH = 180;
export const MAX_WIDTH = 450;
export const DEFAULT_WIDTH = 240;

const WIDTH_KEY = 'tavrin_sidebar_width';
const HIDDEN_KEY = 'tavrin_sidebar_hidden';

/** The stored width when it lies within the limits, else the default. */
export function parseSidebarWidth(text) {
  const width = Number(text);
  return width >= MIN_WIDTH && width <= MAX_WIDTH ? width : DEFAULT_WIDTH;
}

/** Limits a wanted width to the range, then to half the window (half the window wins). */
export function clampSidebarWidth(width, windowWidth) {
  const inRange = Math.min(Math.max(width, MIN_WIDTH), MAX_WIDTH);
  return Math.min(inRange, Math.floor(windowWidth / 2));
}

const state = $state({
  detailPanelOpen: false,
  activeOverlay: 'none',
  sidebarHidden: readStored(HIDDEN_KEY) === 'true',
  sidebarWidthRaw: parseSidebarWidth(readStored(WIDTH_KEY)),
});

const sidebarWidth = $derived(state.sidebarHidden ? 0 : state.sidebarWidthRaw);

function setHidden(hidden) {
  state.sidebarHidden = hidden;
  writeStored(HIDDEN_KEY, String(hidden));
}

export const uiStore = {
  get detailPanelOpen() {
    return state.detailPanelOpen;
  },
  get activeOverlay() {
    return state.activeOverlay;
  },
  get sidebarHidden() {
    return state.sidebarHidden;
  },
  get sidebarWidth() {
    return sidebarWidth;
  },
  get sidebarWidthRaw() {
    return state.sidebarWidthRaw;
  },

  toggleSidebar() {
    setHidden(!state.sidebarHidden);
  },
  showSidebar() {
    setHidden(false);
  },
  hideSidebar() {
    setHidden(true);
  },
  setSidebarWidth(width) {
    state.sidebarWidthRaw = clampSidebarWidth(width, window.innerWidth);
    writeStored(WIDTH_KEY, String(state.sidebarWidthRaw));
  },

  toggleDetailPanel() {
    state.detailPanelOpen = !state.detailPanelOpen;
  },
  openOverlay(id) {
    state.activeOverlay = id;
  },
  closeOverlay() {
    state.activeOverlay = 'none';
  },
  toggleOverlay(id) {
    state.activeOverlay = state.activeOverlay === id ? 'none' : id;
  },
};
