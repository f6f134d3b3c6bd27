// Pan and zoom of the canvas: { x, y, zoom } records.

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 2.5;
export const ZOOM_STEP = 0.15;

export const clampZoom = (zoom) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));

export function initialView() {
  return { x: 0, y: 0, zoom: 1 };
}

/** Zooms to `zoom` keeping the canvas point under (px, py), relative to the canvas, where it is. */
export function zoomAt(view, zoom, px, py) {
  const next = clampZoom(zoom);
  const ratio = next / view.zoom;
  return { x: px - (px - view.x) * ratio, y: py - (py - view.y) * ratio, zoom: next };
}

/** A wheel event: with the command key it zooms around the pointer, otherwise it pans. */
export function viewAfterWheel(view, { deltaX, deltaY, zooming, px, py }) {
  if (zooming) return zoomAt(view, view.zoom - deltaY * 0.003, px, py);
  return { ...view, x: view.x - deltaX, y: view.y - deltaY };
}

export function zoomBy(view, delta) {
  return { ...view, zoom: clampZoom(view.zoom + delta) };
}

export function zoomPercent(view) {
  return `${Math.round(view.zoom * 100)}%`;
}
