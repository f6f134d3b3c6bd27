// Sidebar response, run by hand: node bench/sidebar_bench.js   (BUILD_DIR selects the build; ROUNDS, default 3;
//   SESSIONS, default 500, a multiple of 10)
//   With 500 sessions in 10 spaces and 20 folders, real pointer input through WebDriver: clicks on the space bar's
//   pills, clicks on session rows, and pointer moves while a session is dragged over rows, folders and a terminal
//   pane. Each sample runs from the input event's time stamp to the frame after it, once that frame has been drawn.
//   The anchors are the same measures for clicks on a bare button of the same page and for pointer moves over the
//   same path with no drag in progress.
import { startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { Origin, Button } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');

const SPACES = 10;
const FOLDERS_PER_SPACE = 2;
const SESSIONS = Number(process.env.SESSIONS ?? 500);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const FRAME_MS = 1000 / 60;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
};

// Stored records as the stores write them: per space 50 sessions, 10 of them in its two folders, 5 pinned alone.
function storedState() {
  const now = Date.now();
  const spaces = Array.from({ length: SPACES }, (_, i) =>
    i === 0
      ? { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 }
      : { id: `space-${i}`, name: `Space ${i}`, color: '#3B82F6', order: i });
  const folders = spaces.flatMap((space, s) =>
    Array.from({ length: FOLDERS_PER_SPACE }, (_, f) => ({
      id: `folder-${s * FOLDERS_PER_SPACE + f + 1}`, name: `Folder ${f + 1}`, spaceId: space.id, order: f, collapsed: false,
    })));
  const perSpace = SESSIONS / SPACES;
  const sessions = Array.from({ length: SESSIONS }, (_, i) => {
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

// Records, in the page, one sample per event of that type on targets matching the selector.
function listen(app, type, selector) {
  return app.run((eventType, css) => {
    const samples = (window.__benchSamples = []);
    window.__benchStop?.();
    const onEvent = (event) => {
      if (css && !(event.target instanceof Element && event.target.closest(css))) return;
      const start = event.timeStamp;
      // the callback runs before the frame is drawn; the message after it runs once it has been
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => samples.push(performance.now() - start);
        channel.port2.postMessage(null);
      });
    };
    window.addEventListener(eventType, onEvent, true);
    window.__benchStop = () => window.removeEventListener(eventType, onEvent, true);
    return true;
  }, type, selector);
}

const samples = (app, count) =>
  waitFor('the samples', () => app.run(() => window.__benchSamples.slice()).then((s) => s.length >= count && s));

const centre = (app, selector) =>
  app.run((css) => {
    const r = document.querySelector(css).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, selector);

async function clickAll(app, selectors) {
  for (const selector of selectors) {
    const { x, y } = await centre(app, selector);
    await app.driver.actions().move({ x, y, origin: Origin.VIEWPORT }).click().perform();
  }
}

// Down the shown slide's rows, across the terminal pane and back, then up to the title strip.
async function pointerPath(app) {
  return app.run(() => {
    const slide = [...document.querySelectorAll('.track > .slide')].find((s) => {
      const r = s.getBoundingClientRect();
      return r.left >= -1 && r.left < 10;
    });
    const rows = [...slide.querySelectorAll('[data-session-id]')].slice(0, 30).map((row) => {
      const r = row.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 4) };
    });
    const pane = document.querySelector('.terminal-area [data-pane-id]').getBoundingClientRect();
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
    return [...slide.querySelectorAll('[data-session-id]')].slice(0, 20).map((r) => r.dataset.sessionId);
  });
  await clickAll(app, rows.map((id) => `[data-slide-space="default"] [data-session-id="${id}"]`));
  const activating = await samples(app, rows.length);

  // a session dragged over the same path; the moves before the drag starts count too
  await listen(app, 'pointermove');
  const dragMoves = await movePath(app, route, true);
  const dragging = await samples(app, dragMoves);
  await app.run(() => window.__benchStop());
  return { clickAnchor, moveAnchor, switching, activating, dragging };
}

async function main() {
  const xvfb = process.env.DISPLAY ? null : await startXvfb();
  const app = await startApp({ env: { SHELL: '/bin/sh' } });
  try {
    const { spaces, folders, sessions } = storedState();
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
      app.run((n) => document.querySelectorAll('.terminal-outer').length >= n && !!document.querySelector('[data-pane-id]'), SESSIONS), 1800000);
    let settled = { count: -1, since: Date.now() };
    await waitFor('the start-up traffic to end', async () => {
      const count = await app.run(() => document.querySelectorAll('.status-dot.pulse').length);
      if (count !== settled.count) settled = { count, since: Date.now() };
      return count > 0 && Date.now() - settled.since > 5000;
    }, 1800000);
    console.log(`shells up after ${((Date.now() - loadStart) / 1000).toFixed(0)} s`);
    const rowsDrawn = await app.run(() => document.querySelectorAll('[data-session-id]').length);
    console.log(`sidebar with ${SESSIONS} sessions in ${SPACES} spaces and ${folders.length} folders (${rowsDrawn} rows drawn), input event -> frame drawn`);
    const line = (name, s, anchor) =>
      `${name}: median ${percentile(s, 50).toFixed(1)} ms, p99 ${percentile(s, 99).toFixed(1)} ms (${s.length} samples), ` +
      `ratio to anchor at the median ${(percentile(s, 50) / percentile(anchor, 50)).toFixed(2)}`;
    const verdict = (s) => (percentile(s, 50) <= FRAME_MS && percentile(s, 99) <= 2 * FRAME_MS ? 'within' : 'NOT within');
    for (let round = 1; round <= ROUNDS; round++) {
      await clickAll(app, ['.space-bar [data-index="0"]']);
      const r = await measure(app);
      console.log(`run ${round}`);
      console.log(`  ${line('anchor, click on a bare button', r.clickAnchor, r.clickAnchor)}`);
      console.log(`  ${line('anchor, pointer move without a drag', r.moveAnchor, r.moveAnchor)}`);
      console.log(`  ${line('switching spaces from the bar', r.switching, r.clickAnchor)} [${verdict(r.switching)} one frame / two frames]`);
      console.log(`  ${line('activating a session', r.activating, r.clickAnchor)} [${verdict(r.activating)} one frame / two frames]`);
      console.log(`  ${line('pointer move during a drag', r.dragging, r.moveAnchor)} [${verdict(r.dragging)} one frame / two frames]`);
    }
  } finally {
    await app.quit();
    xvfb?.stop();
  }
}

await main();
