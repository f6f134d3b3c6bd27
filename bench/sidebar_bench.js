// Sidebar response, run by hand: node bench/sidebar_bench.js   (BUILD_DIR selects the build, BENCH_BINARY a
//   program of it by name or path; ROUNDS, default 3;
//   SESSIONS, the session counts to compare, default "20,500", each a multiple of 10)
//   For each count, with that many sessions in 10 spaces and 20 folders, real pointer input through WebDriver: clicks on the space bar's
//   pills and on session rows (the pointer resting on each until its hover is drawn, the press at any moment of a
//   frame), and pointer moves while a session is dragged over rows, folders and a terminal pane. Each sample runs
//   from the input event's time stamp to the frame after it, once that frame has been drawn.
//   Each input is judged by its own time: from its event until its handlers' work is laid out, and from the start
//   of the frame after it until that frame is drawn, without the wait in between for the display's next frame.
//   The anchors are the same measures for clicks on a bare button of the same page and for pointer moves over the
//   same path with no drag in progress. Each input gives the median and p99 of both times, the ratio to its anchor,
//   the page's own script and layout, the nodes its changes touched, and the web processes' CPU time per input (by
//   thread for the one that draws the window: main thread, painting, compositing). The measuring starts once every
//   shell has gone idle. At the end it prints, per input, the last round's medians at the largest count against the
//   smallest, and the first visits of spaces and sessions (round 1) against later ones (the last round).
import { startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import {
  anchorRatio,
  clickAtAnyMoment,
  cpuPerSample,
  fieldFigures,
  installFrameProbes,
  percentile,
  recordEvents,
  recordedEvents,
  threadCpu,
  withinFrames,
} from './frames.js';
import { drawingWebProcess, treeTicks } from './process_tree.js';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { Origin, Button } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');

const SPACES = 10;
const FOLDERS_PER_SPACE = 2;
const COUNTS = (process.env.SESSIONS ?? '20,500').split(',').map(Number);
const ROUNDS = Number(process.env.ROUNDS ?? 3);

// Stored records as the stores write them: per space count / 10 sessions, up to 10 of them in its two folders, up to
// 15 pinned alone.
function storedState(count) {
  const now = Date.now();
  const spaces = Array.from({ length: SPACES }, (_, i) =>
    i === 0
      ? { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 }
      : { id: `space-${i}`, name: `Space ${i}`, color: '#3B82F6', order: i });
  const folders = spaces.flatMap((space, s) =>
    Array.from({ length: FOLDERS_PER_SPACE }, (_, f) => ({
      id: `folder-${s * FOLDERS_PER_SPACE + f + 1}`, name: `Folder ${f + 1}`, spaceId: space.id, order: f, collapsed: false,
    })));
  const perSpace = count / SPACES;
  const sessions = Array.from({ length: count }, (_, i) => {
    const s = Math.floor(i / perSpace);
    const k = i % perSpace;
    const folderId = k < 10 ? `folder-${s * FOLDERS_PER_SPACE + (k % FOLDERS_PER_SPACE) + 1}` : undefined;
    return {
      id: i + 1, name: `session-${i + 1}`, type: 'terminal', status: 'new', spaceId: spaces[s].id,
      pinned: k < 15, ...(folderId ? { folderId } : {}), order: now + i, createdAt: now + i, lastActivity: now + i, cwd: '~',
    };
  });
  return { spaces, folders, sessions };
}

// CPU time of the web processes so far, in ms: it also counts the drawing, which the software GL does on threads
// of its own, and it barely depends on how loaded the machine is.
async function webCpuMs(app) {
  let ticks = 0;
  for (const { name, ticks: used } of (await treeTicks(app.pid)).values()) if (name.startsWith('WebKitWebProc')) ticks += used;
  return ticks * 10;
}

let cpuAtListen = 0;
let threadsAtListen = {};

async function listen(app, type, selector) {
  cpuAtListen = await webCpuMs(app);
  threadsAtListen = await threadCpu(await drawingWebProcess(app.pid));
  return recordEvents(app, type, selector);
}

// The samples once there are `count`, with the web processes' CPU time per input since the listening began.
async function samples(app, count) {
  const taken = await recordedEvents(app, count);
  taken.cpu = ((await webCpuMs(app)) - cpuAtListen) / taken.length;
  taken.threads = cpuPerSample(threadsAtListen, await threadCpu(await drawingWebProcess(app.pid)), taken.length);
  return taken;
}

const centre = (app, selector) =>
  app.run((css) => {
    const r = document.querySelector(css).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, selector);

async function clickAll(app, selectors) {
  for (const selector of selectors) {
    const { x, y } = await centre(app, selector);
    await clickAtAnyMoment(app, { x, y, origin: Origin.VIEWPORT });
  }
}

// Down the shown slide's rows, across the terminal pane and back, then up to the title strip.
async function pointerPath(app) {
  return app.run(() => {
    const slide = [...document.querySelectorAll('.track > .slide')].find((s) => {
      const r = s.getBoundingClientRect();
      return r.left >= -1 && r.left < 10;
    });
    const shown = slide.getBoundingClientRect();
    const rows = [...slide.querySelectorAll('[data-session-id]')]
      .map((row) => row.getBoundingClientRect())
      .filter((r) => r.top >= shown.top && r.bottom <= shown.bottom)
      .slice(0, 30)
      .map((r) => ({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 4) }));
    const pane = document.querySelector('.space-view.shown [data-pane-id]').getBoundingClientRect();
    const across = Array.from({ length: 12 }, (_, i) => ({
      x: Math.round(pane.left + 10 + (i * (pane.width - 20)) / 11), y: Math.round(pane.top + pane.height / 2),
    }));
    return { start: rows[0], points: [...rows.slice(1), ...across, ...across.reverse(), ...rows.reverse()], end: { x: 120, y: 19 } };
  });
}

async function movePath(app, route, press) {
  let actions = app.driver.actions().move({ ...route.start, origin: Origin.VIEWPORT });
  if (press) actions = actions.press(Button.LEFT);
  for (const p of route.points) actions = actions.move({ ...p, origin: Origin.VIEWPORT, duration: 20 });
  actions = actions.move({ ...route.end, origin: Origin.VIEWPORT, duration: 20 });
  if (press) actions = actions.release(Button.LEFT);
  await actions.perform();
  return route.points.length + 1;
}

async function measure(app) {
  // anchors: a bare button over the page, and pointer moves with nothing pressed
  await app.run(() => {
    const button = document.createElement('button');
    button.id = 'bench-anchor';
    button.textContent = 'anchor';
    button.style.cssText = 'position:fixed;top:300px;left:600px;z-index:9999';
    document.body.appendChild(button);
  });
  await listen(app, 'click', '#bench-anchor');
  const clicks = Array(20).fill('#bench-anchor');
  await clickAll(app, clicks);
  const clickAnchor = await samples(app, clicks.length);
  await app.run(() => document.getElementById('bench-anchor').remove());

  const route = await pointerPath(app);
  await listen(app, 'pointermove');
  const moves = await movePath(app, route, false);
  const moveAnchor = await samples(app, moves);

  // space pills: every space in turn, twice
  await listen(app, 'click', '.space-bar');
  const pills = [...Array(2)].flatMap(() => Array.from({ length: SPACES }, (_, i) => `.space-bar [data-index="${(i + 1) % SPACES}"]`));
  await clickAll(app, pills);
  const switching = await samples(app, pills.length);

  // session rows of the shown slide (the default space's)
  await listen(app, 'click', '[data-session-id]');
  const rows = await app.run(() => {
    const slide = document.querySelector('[data-slide-space="default"]');
    const shown = slide.getBoundingClientRect();
    return [...slide.querySelectorAll('[data-session-id]')]
      .filter((row) => row.getBoundingClientRect().bottom <= shown.bottom)
      .slice(0, 20)
      .map((row) => row.dataset.sessionId);
  });
  // with fewer than 20 rows shown, the rows in turn: each click still activates another session
  const rowClicks = Array.from({ length: 20 }, (_, i) => `[data-slide-space="default"] [data-session-id="${rows[i % rows.length]}"]`);
  await clickAll(app, rowClicks);
  const activating = await samples(app, rowClicks.length);

  // a session dragged over the same path; the moves before the drag starts count too
  await listen(app, 'pointermove');
  const dragMoves = await movePath(app, route, true);
  const dragging = await samples(app, dragMoves);
  await app.run(() => window.__stopEvents());
  return { clickAnchor, moveAnchor, switching, activating, dragging };
}

// Every round's figures with `count` sessions.
async function measureAt(count) {
  const app = await startApp({ binary: process.env.BENCH_BINARY, env: { SHELL: '/bin/sh' } });
  const rounds = [];
  try {
    const { spaces, folders, sessions } = storedState(count);
    // the page writes its first session's record after a frame, and again once it has printed: planted before
    // that, the stored state would be overwritten
    await waitFor('the first session written', () =>
      app.run(() => JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').some((s) => s.hasOutput)));
    await app.run((s, f, x) => {
      window.__benchBefore = true;
      localStorage.setItem('tavrin_spaces', s);
      localStorage.setItem('tavrin_folders', f);
      localStorage.setItem('tavrin_sessions', x);
      localStorage.setItem('tavrin_active_space', 'default');
      localStorage.setItem('tavrin_active_session', '20');
    }, JSON.stringify(spaces), JSON.stringify(folders), JSON.stringify(sessions));
    const loadStart = Date.now();
    // the driver's own reload waits for a load event that the busy page reports late
    await app.run(() => setTimeout(() => location.reload()));
    await waitFor('the reloaded page', () => app.run(() => !window.__benchBefore).catch(() => false), 1800000);
    // every shell started and the start-up traffic over
    await waitFor('the restored sessions', () =>
      app.run((n) => document.querySelectorAll('.terminal-outer').length >= n && !!document.querySelector('[data-pane-id]'), count), 1800000);
    // every shell has printed its prompt and gone idle (no status "new" or "active" left), and no terminal has
    // opened ahead of being shown, for five seconds
    let settled = { busy: '', since: Date.now() };
    await waitFor('the start-up traffic to end', async () => {
      const busy = await app.run(() => {
        const dots = [...document.querySelectorAll('[data-slide-space] .status-dot')].filter(
          (dot) => dot.classList.contains('pulse') || dot.style.getPropertyValue('--dot').includes('--tavrin-info')).length;
        return `${dots} ${document.querySelectorAll('.terminal-outer .xterm').length}`;
      });
      if (busy !== settled.busy) settled = { busy, since: Date.now() };
      return busy.startsWith('0 ') && Date.now() - settled.since > 5000;
    }, 1800000);
    await installFrameProbes(app);
    console.log(`shells up after ${((Date.now() - loadStart) / 1000).toFixed(0)} s`);
    const rowsDrawn = await app.run(() => document.querySelectorAll('[data-session-id]').length);
    console.log(`sidebar with ${count} sessions in ${SPACES} spaces and ${folders.length} folders (${rowsDrawn} rows drawn), input event -> frame drawn`);
    const line = (name, s, anchor, verdict = '') =>
      `  ${name} (${s.length} samples)${verdict && ` [${verdict}]`}\n` +
      `    event to frame drawn: ${fieldFigures(s, 'ms')}; ratio to the anchor at the median ${anchorRatio(s, anchor)}\n` +
      `    its own time: ${fieldFigures(s, 'own')}; page's script and layout: ${fieldFigures(s, 'work')}; ` +
      `nodes touched median ${percentile(s.map((x) => x.nodes), 50)}\n` +
      `    web process CPU per input ${s.cpu.toFixed(0)} ms (anchor ${anchor.cpu.toFixed(0)}): ${s.threads}`;
    for (let round = 1; round <= ROUNDS; round++) {
      await clickAll(app, ['.space-bar [data-index="0"]']);
      const r = await measure(app);
      console.log(`run ${round}, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
      console.log(line('anchor, click on a bare button', r.clickAnchor, r.clickAnchor));
      console.log(line('anchor, pointer move without a drag', r.moveAnchor, r.moveAnchor));
      console.log(line('switching spaces from the bar', r.switching, r.clickAnchor, withinFrames(r.switching, { p99: true })));
      console.log(line('activating a session', r.activating, r.clickAnchor, withinFrames(r.activating, { p99: true })));
      console.log(line('pointer move during a drag', r.dragging, r.moveAnchor, withinFrames(r.dragging, { p99: true })));
      rounds.push(r);
    }
  } finally {
    await app.quit();
  }
  return rounds;
}

const median = (samples, key) => percentile(samples.map((sample) => sample[key]), 50);
const ratio = (a, b) => (a / b).toFixed(2);

// The largest count's last round against the smallest's, and first visits against later ones at the largest.
function compare(byCount) {
  const counts = [...byCount.keys()].sort((a, b) => a - b);
  const [few, many] = [counts[0], counts.at(-1)];
  const last = (n) => byCount.get(n).at(-1);
  console.log(`${many} sessions against ${few}, last round, medians (event to frame drawn / own time / script and layout)`);
  for (const [name, key] of [['switching spaces', 'switching'], ['activating a session', 'activating'], ['pointer move of a drag', 'dragging']]) {
    const [a, b] = [last(few)[key], last(many)[key]];
    console.log(`  ${name}: ${median(b, 'ms').toFixed(1)} / ${median(b, 'own').toFixed(1)} / ${median(b, 'work').toFixed(1)} ms ` +
      `against ${median(a, 'ms').toFixed(1)} / ${median(a, 'own').toFixed(1)} / ${median(a, 'work').toFixed(1)} ms: ` +
      `ratio ${ratio(median(b, 'ms'), median(a, 'ms'))} (own ${ratio(median(b, 'own'), median(a, 'own'))})`);
  }
  if (ROUNDS < 2) return;
  const first = byCount.get(many)[0];
  // round 1's first pass over the pills shows every space but the first for the first time
  const firstSwitches = first.switching.slice(0, SPACES);
  console.log(`first visits at ${many} sessions (round 1) against later ones (round ${ROUNDS}), medians (event to frame drawn / own time)`);
  for (const [name, a, b] of [['switch to a space', firstSwitches, last(many).switching], ['activation of a session', first.activating, last(many).activating]]) {
    console.log(`  ${name}: first ${median(a, 'ms').toFixed(1)} / ${median(a, 'own').toFixed(1)} ms, later ` +
      `${median(b, 'ms').toFixed(1)} / ${median(b, 'own').toFixed(1)} ms: ratio ${ratio(median(a, 'ms'), median(b, 'ms'))}`);
  }
}

const xvfb = process.env.DISPLAY ? null : await startXvfb();
try {
  const byCount = new Map();
  for (const count of COUNTS) byCount.set(count, await measureAt(count));
  compare(byCount);
} finally {
  xvfb?.stop();
}
