// Frame timing shared by the page benchmarks: percentiles of the samples and, in the page, callbacks once the
// frame after an event has been drawn and once the page's own work for it is done.
export const FRAME_MS = 1000 / 60;

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

export const figures = (samples) =>
  `median ${percentile(samples, 50).toFixed(1)} ms, p99 ${percentile(samples, 99).toFixed(1)} ms`;

/**
 * Installs in the page `window.__afterFrame(callback)`, which calls back once the next frame has been drawn, and
 * `window.__afterWork(callback)`, which calls back once the updates the running handler queued are done and the
 * document is laid out again (script, style and layout, not the drawing).
 */
export function installFrameProbes(app) {
  return app.run(() => {
    // the animation frame callback runs before the frame is drawn; the message posted from it once it has been.
    // One channel for every sample: each channel made stays registered with the network process, and thousands of
    // them slow down every later frame.
    const channel = new MessageChannel();
    const waiting = [];
    channel.port1.onmessage = () => waiting.shift()();
    window.__afterFrame = (callback) =>
      requestAnimationFrame(() => {
        waiting.push(callback);
        channel.port2.postMessage(null);
      });
    window.__afterWork = (callback) =>
      queueMicrotask(() =>
        queueMicrotask(() => {
          void document.body.offsetWidth;
          callback();
        }),
      );
    return true;
  });
}
