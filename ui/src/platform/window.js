import { invoke } from './core.js';
import { listen } from './event.js';

const CLOSE_REQUESTED = 'tavrin://close-requested';
const DRAG_EVENTS = [
  ['tavrin://drag-enter', 'enter'],
  ['tavrin://drag-over', 'over'],
  ['tavrin://drag-drop', 'drop'],
  ['tavrin://drag-leave', 'leave'],
];

class CloseRequestedEvent {
  #prevented = false;
  constructor(event) {
    this.event = event.event;
    this.id = event.id;
  }
  preventDefault() {
    this.#prevented = true;
  }
  isPreventDefault() {
    return this.#prevented;
  }
}

const currentWindow = Object.freeze({
  label: 'main',

  // The window is destroyed once the handler has finished without preventing it; a handler that throws keeps it open.
  onCloseRequested(handler) {
    return listen(CLOSE_REQUESTED, async (event) => {
      const request = new CloseRequestedEvent(event);
      await handler(request);
      if (!request.isPreventDefault()) await currentWindow.destroy();
    });
  },

  // handler({ payload: { type: 'enter' | 'over' | 'drop' | 'leave', paths?, position? } })
  async onDragDropEvent(handler) {
    const stops = await Promise.all(
      DRAG_EVENTS.map(([event, type]) =>
        listen(event, (e) => handler({ event: e.event, id: e.id, payload: { type, ...(e.payload ?? {}) } })),
      ),
    );
    return () => Promise.all(stops.map((stop) => stop()));
  },

  startDragging() {
    return invoke('plugin:window|start_dragging', { label: 'main' });
  },

  toggleMaximize() {
    return invoke('plugin:window|toggle_maximize', { label: 'main' });
  },

  destroy() {
    return invoke('plugin:window|destroy', { label: 'main' });
  },
});

// Press handler of a drag region: a press on the region itself moves the window, a double press toggles maximising.
export function pressDragRegion(event) {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  const operation = event.detail === 2 ? currentWindow.toggleMaximize() : currentWindow.startDragging();
  operation.catch(() => {});
}

export function getCurrentWindow() {
  return currentWindow;
}
