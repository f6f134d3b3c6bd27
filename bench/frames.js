// Frame timing shared by the page benchmarks: percentiles of the samples and, in the page, callbacks once the
// frame after an event has been drawn and once the page's own work for it is done; the web process's CPU by
// thread.
import fs from 'node:fs/promises';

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

/**
 * Clicks through real pointer input as a user does: the pointer moves (`move`, a WebDriver move: an element as
 * origin, or a point) and rests until its hover state is drawn, the press comes at a random moment of a frame,
 * and the call returns once the frame after the click has been drawn. Pressed right after a drawn frame, every
 * click reached the page at the same moment of its frame, about 10 ms before the next. Needs `installFrameProbes`.
 */
export async function clickAtAnyMoment(app, move) {
  const frame = () => app.driver.executeAsyncScript('window.__afterFrame(arguments[0])');
  await app.driver.actions().move(move).perform();
  await frame();
  await new Promise((resolve) => setTimeout(resolve, Math.random() * FRAME_MS));
  await app.driver.actions().press().release().perform();
  await frame();
}

/**
 * CPU time (ms) used so far by the threads of process `pid`, summed by thread name without its number
 * ("llvmpipe-3" counts as "llvmpipe"); the main thread counts as "main", since threads that never name themselves
 * (the allocator's scavenger among them) carry the process's name. In the web process: "main" runs script, style,
 * layout and records the painting, "SkiaCPUWorker" paints tiles, "llvmpipe" composites the frame in software GL.
 */
export async function threadCpu(pid) {
  const byName = {};
  for (const task of await fs.readdir(`/proc/${pid}/task`)) {
    const stat = await fs.readFile(`/proc/${pid}/task/${task}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const name =
      task === String(pid) ? 'main' : stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/-\d+$/, '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    byName[name] = (byName[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) * 10;
  }
  return byName;
}

/** What `threadCpu` grew by from `before` to `after`, per sample, for the web process's three kinds of work. */
export function cpuPerSample(before, after, samples) {
  const per = (name) => (((after[name] ?? 0) - (before[name] ?? 0)) / samples).toFixed(1);
  return `main thread ${per('main')} ms, painting ${per('SkiaCPUWorker')} ms, compositing ${per('llvmpipe')} ms`;
}

/**
 * Starts recording, in the page, one sample per `type` event of real input on targets inside `css` (any target
 * when null): `ms` from the event's time stamp to the frame after it, once that frame has been drawn, and `work`,
 * the page's own work for it (its handlers and the updates they queued, with the document laid out again). The
 * samples collect in `window.__eventSamples`; a new recording ends the one before. Needs `installFrameProbes`.
 */
export function recordEvents(app, type, css = null) {
  return app.run((eventType, selector) => {
    window.__stopEvents?.();
    const samples = (window.__eventSamples = []);
    const started = new WeakMap();
    const onCapture = (event) => {
      if (selector && !(event.target instanceof Element && event.target.closest(selector))) return;
      started.set(event, performance.now());
    };
    // runs after the page's own listeners and, as the browser empties the microtask queue between listeners of
    // real input, after the updates they queued
    const onBubble = (event) => {
      const start = started.get(event);
      if (start === undefined) return;
      void document.body.offsetWidth;
      const sample = { ms: 0, work: performance.now() - start };
      window.__afterFrame(() => {
        sample.ms = performance.now() - event.timeStamp;
        samples.push(sample);
      });
    };
    window.addEventListener(eventType, onCapture, true);
    window.addEventListener(eventType, onBubble);
    window.__stopEvents = () => {
      window.removeEventListener(eventType, onCapture, true);
      window.removeEventListener(eventType, onBubble);
    };
    return true;
  }, type, css);
}
