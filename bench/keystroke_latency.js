// Keystroke to glyph, run by hand: node bench/keystroke_latency.js   (BUILD_DIR selects the build; KEYS, default 500)
//   Four panes; the first prints a line every 10 ms, the last has the focus and runs a shell. For each key press the time
//   runs from the keydown event to the moment the echoed character is in the focused terminal's rows, which the
//   terminal writes in the animation frame after it parsed the echo. The anchor is the page's own frame interval,
//   measured over the same run.
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { chord, startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import { FRAME_MS, figures, percentile, threadCpu } from './frames.js';
import { drawingWebProcess } from './process_tree.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../ui/package.json'));
const { Key } = require('selenium-webdriver');

const KEYS = Number(process.env.KEYS ?? 500);
const LINE = 40;

const panes = (app) =>
  app.run(() =>
    [...document.querySelectorAll('.space-view.shown [data-pane-id]')].map((leaf) =>
      [...leaf.querySelectorAll('.xterm-rows > div')].map((row) => row.textContent.trimEnd()).join('\n'),
    ),
  );



const xvfb = process.env.DISPLAY ? null : await startXvfb();
const app = await startApp({ env: { SHELL: '/bin/bash' } });
try {
  for (let pane = 0; pane < 4; pane++) {
    if (pane > 0) await chord(app, ...(pane % 2 ? [Key.CONTROL, Key.SHIFT, 'd'] : [Key.CONTROL, Key.SHIFT, Key.ALT, 'd']));
    await waitFor(`pane ${pane + 1}`, async () => {
      const text = await panes(app);
      return text.length === pane + 1 && /[$#] ?$/m.test(text[pane]) && app.run(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
    });
    // shell builtins only: a loop that starts date and sleep prints a fraction of that rate on a loaded machine
    if (pane === 0) await app.driver.actions().sendKeys('while :; do echo $EPOCHREALTIME; read -t 0.01; done\n').perform();
  }
  await app.run(() => {
    const rows = [...document.querySelectorAll('.space-view.shown [data-pane-id] .xterm-rows')][3];
    const count = () => rows.textContent.split('x').length - 1;
    window.__keys = [];
    window.__drawn = [];
    window.__frames = [];
    // Each key press waits for the rows to hold one "x" more than before it.
    window.__want = null;
    // when the focused session's output after each key press arrived in the page: the echo's way there and back
    // through the native side and the shell, apart from the page's parsing and drawing
    window.__arrived = [];
    // the focused pane's session is the active one (its record may not be written yet)
    const id = Number(localStorage.getItem('tavrin_active_session'));
    window.__TAVRIN__.listen(`pty-output-${id}`, () => {
      if (window.__arrived.length < window.__keys.length) window.__arrived.push(performance.now());
    });
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'x') return;
      window.__keys.push(event.timeStamp);
      window.__want = count() + 1;
    }, true);
    new MutationObserver(() => {
      const now = performance.now();
      if (window.__want !== null && count() >= window.__want) {
        window.__drawn.push(now);
        window.__want = null;
      }
    }).observe(rows, { childList: true, subtree: true, characterData: true });
    let last = 0;
    const frame = (time) => {
      if (last) window.__frames.push(time - last);
      last = time;
      if (window.__frames.length < 100000) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const webPid = await drawingWebProcess(app.pid);
  const cpuBefore = await threadCpu(webPid);
  const startedAt = performance.now();
  for (let key = 0; key < KEYS; key++) {
    if (key > 0 && key % LINE === 0) {
      await chord(app, Key.CONTROL, 'u');
      await waitFor('the line erased', async () => /[$#]$/.test((await panes(app))[3].split('\n').filter(Boolean).at(-1)));
    }
    await app.driver.actions().sendKeys('x').perform();
    await waitFor(`echo ${key + 1}`, () => app.run((n) => window.__drawn.length >= n, key + 1), 30000);
  }
  const cpuAfter = await threadCpu(webPid);
  const seconds = (performance.now() - startedAt) / 1000;
  const { keys, drawn, frames, arrived } = await app.run(() => ({ keys: window.__keys, drawn: window.__drawn, frames: window.__frames, arrived: window.__arrived }));
  if (keys.length !== KEYS || drawn.length !== KEYS || arrived.length !== KEYS)
    throw new Error(`${keys.length} key presses, ${arrived.length} outputs and ${drawn.length} echoes seen for ${KEYS} keys`);
  const hop = (to, from) => figures(to.map((at, i) => at - from[i]));
  console.log(`key press to the echo's arrival in the page: ${hop(arrived, keys)}; arrival to the rows drawn: ${hop(drawn, arrived)}`);
  const latencies = keys.map((at, i) => drawn[i] - at).sort((a, b) => a - b);
  const frame = percentile(frames, 50);
  const median = percentile(latencies, 50);
  const p99 = percentile(latencies, 99);
  // the printing pane's cost, which the key presses wait behind: percent of one core over the key presses
  const core = (name) => `${(((cpuAfter[name] ?? 0) - (cpuBefore[name] ?? 0)) / seconds / 10).toFixed(0)} %`;
  console.log(`web process CPU: main thread ${core('main')}, painting ${core('SkiaCPUWorker')}, compositing ${core('llvmpipe')}`);
  console.log(`frame interval (anchor): median ${frame.toFixed(1)} ms over ${frames.length} frames`);
  // in frames of the page's own interval and of a 60 Hz display: a page that draws faster shows more ratio, not less
  const inFrames = (ms) => `${(ms / frame).toFixed(2)} page frames, ${(ms / FRAME_MS).toFixed(2)} of 16.7 ms`;
  console.log(`keystroke to glyph over ${KEYS} keys, one other pane printing: median ${median.toFixed(1)} ms (${inFrames(median)}), p99 ${p99.toFixed(1)} ms (${inFrames(p99)}), max ${latencies.at(-1).toFixed(1)} ms (targets: median within 1 frame, p99 within 2)`);
} finally {
  await app.quit();
  xvfb?.stop();
}
