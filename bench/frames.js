// Frame timing shared by the page benchmarks: percentiles of the samples and, in the page, callbacks once the
// frame after an event has been drawn and once the page's own work for it is done; the web process's CPU by
// thread.
import fs from 'node:fs/promises';
import { waitFor } from '../tests/e2e/harness.js';

export const FRAME_MS = 1000 / 60;

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

export const figures = (samples) =>
  `median ${percentile(samples, 50).toFixed(1)} ms, p99 ${percentile(samples, 99).toFixed(1)} ms`;

/**
 * Installs in the page `window.__afterFrame(callback)`, which calls back once the next frame has been drawn,
 * `window.__onceDrawn(callback)`, the same from inside a frame callback for the frame it belongs to, and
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
    window.__onceDrawn = (callback) => {
      waiting.push(callback);
      channel.port2.postMessage(null);
    };
    window.__afterFrame = (callback) => requestAnimationFrame(() => window.__onceDrawn(callback));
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
 * when null). A sample holds:
 * - `ms`: from the event's time stamp to the frame after it, once that frame has been drawn;
 * - `own`: the input's own share of `ms`: from its time stamp until its handlers and the updates they queued are
 *   done and laid out, then from the start of the frame after it until that frame has been drawn. It leaves out
 *   the wait in between for the display's next frame, which an input that changes nothing waits as well;
 * - `work`: the page's script, style and layout for it: the handlers with what they change laid out (a capture
 *   listener first on the window, a listener last on it that forces the style and layout), then the frame
 *   callbacks up to and including one registered after the handlers', laid out again; not the drawing;
 * - `nodes`: how many nodes the page's changes touched until the frame was drawn.
 * The samples collect in `window.__eventSamples`; a new recording ends the one before. Needs `installFrameProbes`.
 */
export function recordEvents(app, type, css = null) {
  return app.run((eventType, selector) => {
    window.__stopEvents?.();
    const samples = (window.__eventSamples = []);
    const live = new Set();
    const note = (records) => {
      for (const record of records) for (const sample of live) sample.touched.add(record.target);
    };
    const observer = new MutationObserver(note);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    const started = new WeakMap();
    const onCapture = (event) => {
      if (selector && !(event.target instanceof Element && event.target.closest(selector))) return;
      const sample = { start: event.timeStamp, handlersStart: performance.now(), handlersEnd: 0, frameStart: 0, frameTime: 0, touched: new Set() };
      started.set(event, sample);
      live.add(sample);
      // the first callback of the frame after the event; its argument is the time that frame began
      requestAnimationFrame((frameTime) => {
        sample.frameStart = performance.now();
        sample.frameTime = frameTime;
      });
    };
    // runs after the page's own listeners and, as the browser empties the microtask queue between listeners of
    // real input, after the updates they queued
    const onBubble = (event) => {
      const sample = started.get(event);
      if (!sample) return;
      started.delete(event);
      void document.body.offsetHeight;
      sample.handlersEnd = performance.now();
      requestAnimationFrame(() => {
        void document.body.offsetHeight;
        const work = sample.handlersEnd - sample.handlersStart + performance.now() - sample.frameStart;
        window.__onceDrawn(() => {
          const drawn = performance.now();
          note(observer.takeRecords());
          live.delete(sample);
          const own = sample.handlersEnd - sample.start + drawn - Math.max(sample.frameTime, sample.handlersEnd);
          samples.push({ ms: drawn - sample.start, own, work, nodes: sample.touched.size });
        });
      });
    };
    window.addEventListener(eventType, onCapture, true);
    window.addEventListener(eventType, onBubble);
    window.__stopEvents = () => {
      window.removeEventListener(eventType, onCapture, true);
      window.removeEventListener(eventType, onBubble);
      observer.disconnect();
    };
    return true;
  }, type, css);
}

/** The samples `recordEvents` has taken, once there are `count`. */
export const recordedEvents = (app, count) =>
  waitFor('the samples', () => app.run(() => window.__eventSamples.slice()).then((s) => s.length >= count && s));

/** The samples' median time from event to drawn frame over the anchor's, as text. */
export const anchorRatio = (samples, anchor) =>
  (percentile(samples.map((s) => s.ms), 50) / percentile(anchor.map((s) => s.ms), 50)).toFixed(2);

/** The median and p99 of one field of the samples, as text. */
export const fieldFigures = (samples, key) => figures(samples.map((sample) => sample[key]));

/**
 * Whether an input completes within one frame at the median (and two at the p99, when `p99` is set), judged by
 * its own time: what the display's frame rate makes every input wait is not the input's work.
 */
export function withinFrames(samples, { p99 = false } = {}) {
  const own = samples.map((sample) => sample.own);
  const met = percentile(own, 50) <= FRAME_MS && (!p99 || percentile(own, 99) <= 2 * FRAME_MS);
  return `${met ? 'within' : 'NOT within'} one frame${p99 ? ' / two frames' : ''}`;
}
