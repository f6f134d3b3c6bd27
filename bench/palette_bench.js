// Command palette response, run by hand: node bench/palette_bench.js   (BUILD_DIR selects the build; SESSIONS,
//   the session counts to compare, default "20,500"; RUNS, default 3; ROUNDS of typing per run, default 5)
//   For each count, with that many sessions in the sessions store, each with its terminal pane and its shell, real key presses are typed
//   into the palette; each sample runs from the key press (the keydown event's time stamp) to the frame after the
//   input event, once that frame has been drawn. The anchor is the same measure for key presses into a bare text
//   field of the same page, with no list. It first prints how long the page took to start with those sessions and
//   to open their terminals, which it waits for.
//   Per input it also prints the CPU the web process's threads spent per key press: its main thread (script, style,
//   layout), the compositor's GL threads (llvmpipe where there is no GPU) and the painting workers. At the end it
//   prints the last run's medians at the largest count against the smallest.
import { chord, startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import { cpuPerSample, figures, installFrameProbes, percentile, threadCpu } from './frames.js';
import { drawingWebProcess, processTree, treeTicks } from './process_tree.js';
import fs from 'node:fs/promises';
import os from 'node:os';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { Key } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');

const COUNTS = (process.env.SESSIONS ?? '20,500').split(',').map(Number);
const RUNS = Number(process.env.RUNS ?? 3);
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const QUERY = 'session-12';
// how long each step of the start-up may take (about 30 s each in all at a load of 25)
const STARTUP_LIMIT_S = Number(process.env.STARTUP_LIMIT_S ?? 300);

// Stored session records as the sessions store writes them after a run in which each printed; their shells are a
// plain sh.
function storedSessions(count) {
  const now = Date.now();
  return Array.from({ length: count }, (_, i) => ({
    id: i + 1, name: `session-${i + 1}`, type: 'terminal', status: 'new', spaceId: 'default', pinned: false,
    order: now + i, createdAt: now + i, lastActivity: now + i, cwd: '~', hasOutput: true,
  }));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const loadAverage = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

const commands = async (pid) =>
  Promise.all((await processTree(pid)).map(async (p) => [p, (await fs.readFile(`/proc/${p}/comm`, 'utf8').catch(() => '')).trim()]));

async function shellCount(pid) {
  return (await commands(pid)).filter(([, name]) => name === 'sh').length;
}

// True once the page has drawn 30 frames in a row, each within 50 ms of the one before: start-up has settled.
function settled(app) {
  return app.driver
    .executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let last = performance.now(), calm = 0, frames = 0;
      const tick = (now) => {
        calm = now - last < 50 ? calm + 1 : 0;
        last = now;
        if (calm >= 30) done(true);
        else if (++frames > 600) done(false);
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);`)
    .catch(() => false);
}

// Records, in the page, one sample per key press into the given field, and the page's own work for it: from the
// key's handling to the updated document laid out (script, style and layout, not the drawing).
async function listen(app, selector) {
  await installFrameProbes(app);
  return app.run((css) => {
    // the listener of the field measured before
    window.__benchStop?.();
    const field = document.querySelector(css);
    const samples = (window.__benchSamples = []);
    const work = (window.__benchWork = []);
    let pressed = null;
    let handled = null;
    field.addEventListener(
      'keydown',
      (event) => {
        pressed = event.timeStamp;
        handled = performance.now();
      },
      { capture: true },
    );
    // after the page's own handlers, and after the updates they queued
    const afterHandlers = () => {
      const start = handled;
      window.__afterWork(() => work.push(performance.now() - start));
    };
    window.addEventListener('input', afterHandlers);
    window.__benchStop = () => window.removeEventListener('input', afterHandlers);
    field.addEventListener('input', () => {
      const start = pressed;
      window.__afterFrame(() => samples.push(performance.now() - start));
    });
    return true;
  }, selector);
}

async function typeRounds(app, selector, webPid) {
  await listen(app, selector);
  // Keys as the keyboard sends them, to the focused field: an element's own sendKeys has the driver find and check
  // the element again at every key, and that grew with the page as the page's own work did not.
  await app.run((css) => document.querySelector(css).focus(), selector);
  const press = (key) => app.driver.actions().sendKeys(key).perform();
  const before = await threadCpu(webPid);
  for (let round = 0; round < ROUNDS; round++) {
    for (const char of QUERY) await press(char);
    for (let i = 0; i < QUERY.length; i++) await press(Key.BACK_SPACE);
  }
  const expected = ROUNDS * QUERY.length * 2;
  const samples = await waitFor('the samples', () => app.run(() => window.__benchSamples.slice()).then((s) => s.length >= expected && s));
  const threads = cpuPerSample(before, await threadCpu(webPid), expected);
  return { samples, work: await app.run(() => window.__benchWork.slice()), threads };
}

// CPU seconds each kind of process of the tree used between two readings of treeTicks, shells left out: the window
// process (its native side) and the web process (the page) apart.
function cpuUsed(before, after) {
  const byName = {};
  for (const [pid, { name, ticks }] of after) {
    if (name !== 'sh') byName[name] = (byName[name] ?? 0) + (ticks - (before.get(pid)?.ticks ?? 0)) / 100;
  }
  return Object.entries(byName).filter(([, seconds]) => seconds >= 0.1).map(([name, seconds]) => `${name} ${seconds.toFixed(1)} s`).join(', ');
}

// What the start-up has reached so far, for a step that did not end in time: the page, the processes, the end of
// the driver's log.
async function startupState(app) {
  const page = await Promise.race([
    app
      .run(() => {
        const stored = JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]');
        const statuses = {};
        for (const { status } of stored) statuses[status] = (statuses[status] ?? 0) + 1;
        return `${document.querySelectorAll('.terminal-outer').length} panes, ${stored.length} stored sessions ${JSON.stringify(statuses)}, document ${document.readyState}`;
      })
      .catch((error) => `no answer (${error.message.split('\n')[0]})`),
    sleep(10000).then(() => 'no answer within 10 s'),
  ]);
  const names = {};
  for (const [, name] of await commands(app.pid)) names[name] = (names[name] ?? 0) + 1;
  const tree = Object.entries(names).map(([name, count]) => `${name} ${count}`).join(', ');
  // the harness keeps the driver's log beside the temporary home
  const log = await fs.readFile(path.join(path.dirname(app.home), 'driver.log'), 'utf8').catch(() => '');
  return `page: ${page}\n  processes: ${tree}; load average ${loadAverage()}\n  driver log, last lines:\n${log.split('\n').slice(-8).join('\n')}`;
}

// Waits for one step of the start-up, at most STARTUP_LIMIT_S seconds even when the page stops answering; past
// that it fails with what it waited for and what it saw.
async function startupStep(app, what, check) {
  const limit = STARTUP_LIMIT_S * 1000;
  let timer;
  const late = new Promise((resolve, reject) => (timer = setTimeout(() => reject(new Error('timed out')), limit + 1000)));
  try {
    await Promise.race([waitFor(what, check, limit), late]);
  } catch (error) {
    if (!error.message.startsWith('timed out')) throw error;
    throw new Error(`start-up: no ${what} within ${STARTUP_LIMIT_S} s; saw ${await startupState(app)}`);
  } finally {
    clearTimeout(timer);
  }
}

// Every run's figures with `count` sessions.
async function measureAt(count) {
  const app = await startApp({ env: { SHELL: '/bin/sh' } });
  const runs = [];
  try {
    // The page writes its first session's record after a frame, and again once the shell has printed; planted
    // before those writes, the stored sessions would be overwritten.
    await startupStep(app, 'first session written', () =>
      app.run(() => JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').some((s) => s.hasOutput)).catch(() => false));
    const ticks = await treeTicks(app.pid);
    const start = Date.now();
    const seconds = () => ((Date.now() - start) / 1000).toFixed(1);
    // Stored and reloaded in one go, and the page's own later writes (a status change) left unstored, so nothing
    // can come between. A reload from the page: the driver's own waits for a load the window reports only once it
    // has started the shells, and gives up first.
    await app.run((text) => {
      window.__benchBefore = true;
      localStorage.setItem('tavrin_sessions', text);
      localStorage.setItem('tavrin_sidebar_hidden', 'true');
      Storage.prototype.setItem = () => {};
      setTimeout(() => location.reload(), 0);
    }, JSON.stringify(storedSessions(count)));
    // the window answers no script while it starts the shells
    await startupStep(app, 'reloaded page', () => app.run(() => !window.__benchBefore).catch(() => false));
    const restored = await app.run(() => JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').length);
    if (restored !== count) throw new Error(`start-up: the page restored ${restored} of the ${count} stored sessions`);
    await startupStep(app, 'pane for every session', () =>
      app.run((n) => document.querySelectorAll('.terminal-outer').length >= n, count).catch(() => false));
    const panes = seconds();
    await startupStep(app, 'shell for every session', async () => (await shellCount(app.pid)) >= count);
    const shells = seconds();
    // the panes open their terminals one per idle moment after start; typing meanwhile measured that work
    await startupStep(app, 'terminal open in every pane', () =>
      app.run((n) => document.querySelectorAll('.terminal-outer .xterm').length >= n, count).catch(() => false));
    const terminals = seconds();
    await startupStep(app, 'settled page', () => settled(app));
    console.log(
      `start-up with ${count} sessions: every pane after ${panes} s, every shell after ${shells} s, ` +
        `every terminal open after ${terminals} s, settled after ${seconds()} s`,
    );
    console.log(`  CPU used meanwhile: ${cpuUsed(ticks, await treeTicks(app.pid))}; load average ${loadAverage()}`);
    const webPid = await drawingWebProcess(app.pid);
    for (let run = 1; run <= RUNS; run++) runs.push(await measure(app, run, webPid, count));
  } finally {
    // a driver that stopped answering would hold the end too
    const quit = await Promise.race([app.quit().then(() => true), sleep(30000)]);
    if (!quit) {
      process.kill(app.pid);
      process.exit(1);
    }
  }
  return runs;
}

async function measure(app, run, webPid, count) {
  // the anchor: a bare text field over the page
  await app.run(() => {
    const input = document.createElement('input');
    input.id = 'bench-anchor';
    input.style.cssText = 'position:fixed;top:10px;left:10px;z-index:9999';
    document.body.appendChild(input);
    input.focus();
  });
  const anchor = await typeRounds(app, '#bench-anchor', webPid);
  await app.run(() => document.getElementById('bench-anchor').remove());

  await app.run(() => document.querySelector('.space-view.shown .xterm-helper-textarea')?.focus());
  await chord(app, Key.CONTROL, Key.SHIFT, 'k');
  const selector = 'input[placeholder="Type a command or session name..."]';
  await waitFor('the palette', () => app.run((css) => document.activeElement === document.querySelector(css), selector));
  const rows = await app.run(() => document.querySelectorAll('.result-list .row').length);
  const palette = await typeRounds(app, selector, webPid);

  const line = (name, { samples, work, threads }) =>
    `${name}: ${figures(samples)} (${samples.length} key presses); the page's work: ${figures(work)}\n    web process CPU per key press: ${threads}`;
  console.log(`run ${run}: palette with ${count} sessions (${rows} rows drawn for the empty query), key press -> list drawn`);
  console.log('  ' + line('anchor, bare text field', anchor));
  console.log('  ' + line('palette', palette));
  const ratio = percentile(palette.samples, 50) / percentile(anchor.samples, 50);
  console.log(`  ratio palette/anchor at the median: ${ratio.toFixed(2)} (target: palette median under one frame, 16.7 ms)`);
  await chord(app, Key.ESCAPE);
  await waitFor('the palette closed', () => app.run(() => !document.querySelector('.palette')));
  return palette;
}

const xvfb = process.env.DISPLAY ? null : await startXvfb();
try {
  const byCount = new Map();
  for (const count of COUNTS) byCount.set(count, await measureAt(count));
  const counts = [...byCount.keys()].sort((a, b) => a - b);
  const [few, many] = [byCount.get(counts[0]).at(-1), byCount.get(counts.at(-1)).at(-1)];
  const median = (values) => percentile(values, 50);
  console.log(`palette key press, ${counts.at(-1)} sessions against ${counts[0]}, last run, medians: ` +
    `${median(many.samples).toFixed(1)} ms (page's work ${median(many.work).toFixed(1)} ms) against ` +
    `${median(few.samples).toFixed(1)} ms (${median(few.work).toFixed(1)} ms): ratio ${(median(many.samples) / median(few.samples)).toFixed(2)}`);
} finally {
  xvfb?.stop();
}
