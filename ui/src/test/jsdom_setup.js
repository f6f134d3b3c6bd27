// What jsdom lacks and the page uses everywhere: a resize observer that never reports (elements keep their
// fallback sizes). A test that needs sizes reported installs its own.
globalThis.ResizeObserver ??= class ResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
};
