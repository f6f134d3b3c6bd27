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

/**
 * The vertical wheel movement of a zooming wheel event (Ctrl or ⌘ held), or null for one that pans. WebKitGTK
 * turns a vertical wheel with Shift held into a horizontal one, so Ctrl+Shift+wheel zooms by its horizontal delta.
 */
export function wheelZoomDelta({ deltaX, deltaY, ctrlKey, metaKey, shiftKey }) {
  if (!ctrlKey && !metaKey) return null;
  return deltaY === 0 && shiftKey ? deltaX : deltaY;
}

/** A wheel event ({deltaX, deltaY, ctrlKey, metaKey, shiftKey, px, py}): Ctrl or ⌘ zooms around the pointer, otherwise it pans. */
export function viewAfterWheel(view, wheel) {
  const zoomDelta = wheelZoomDelta(wheel);
  if (zoomDelta !== null) return zoomAt(view, view.zoom - zoomDelta * 0.003, wheel.px, wheel.py);
  return { ...view, x: view.x - wheel.deltaX, y: view.y - wheel.deltaY };
}

export function zoomBy(view, delta) {
  return { ...view, zoom: clampZoom(view.zoom + delta) };
}

export function zoomPercent(view) {
  return `${Math.round(view.zoom * 100)}%`;
}
