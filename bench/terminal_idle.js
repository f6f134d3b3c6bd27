// What terminals cost at rest, run by hand: node bench/terminal_idle.js   (BUILD_DIR selects the build; ROUNDS, default 3)
//   CPU: the whole process tree of the application over 30 s, with four panes each holding 1,000 lines of
//   scrollback and a blinking cursor, one of them focused, once the sessions are idle; the anchor is the same application after its only session
//   was closed, measured in the same round. Figures are percent of one core.
//   Memory: proportional set size of the whole process tree 10 s after start, the full page with one terminal and
//   its shell, against a minimal WebKit2GTK page (bench-minimal-webview), started alternately in the same round.
//   Both start with Mesa's on-disk shader cache off: Tavrin's sandboxed web process cannot reach it, the minimal
//   page's unsandboxed one can, and then skips compiling its shaders (about 6 MiB less) once any earlier run
//   has filled the cache, so the anchor would depend on the machine's history.
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { buildDir, chord, startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import { treeMemory, treeTicks } from './process_tree.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../ui/package.json'));
const { Key } = require('selenium-webdriver');

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const CPU_MS = 30000;
const TICKS_PER_SECOND = 100;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Percent of one core used by the tree over CPU_MS, and by process name.
async function cpuOver(root) {
  const before = await treeTicks(root);
  const start = performance.now();
  await sleep(CPU_MS);
  const after = await treeTicks(root);
  const seconds = (performance.now() - start) / 1000;
  const byName = {};
  let total = 0;
  for (const [pid, { name, ticks }] of after) {
    const used = ticks - (before.get(pid)?.ticks ?? 0);
    total += used;
    byName[name] = (byName[name] ?? 0) + used;
  }
  const percent = (used) => (used / TICKS_PER_SECOND / seconds) * 100;
  return {
    percent: percent(total),
    parts: Object.entries(byName).filter(([, used]) => used > 0).map(([name, used]) => `${name} ${percent(used).toFixed(1)}`).join(', '),
  };
}


async function idleMemory(program, home) {
  const child = spawn(program, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), SHELL: '/bin/bash', NO_AT_BRIDGE: '1', MESA_SHADER_CACHE_DISABLE: 'true' },
    stdio: 'ignore',
  });
  await sleep(10000);
  const memory = await treeMemory(child.pid);
  child.kill();
  await new Promise((resolve) => child.once('exit', resolve));
  return memory;
}

const panes = (app) =>
  app.run(() =>
    [...document.querySelectorAll('.space-view.shown [data-pane-id]')].map((leaf) =>
      [...leaf.querySelectorAll('.xterm-rows > div')].map((row) => row.textContent.trimEnd()).join('\n'),
    ),
  );


// The homes are removed only once the display has ended: the session buses that the first application on a
// display starts point into its home and outlive it.
const homes = [];

async function withApp(run) {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-idle-'));
  homes.push(home);
  const app = await startApp({ home, env: { SHELL: '/bin/bash' } });
  try {
    return await run(app);
  } finally {
    await app.quit();
  }
}

// The application with no session: its only session closed, the empty state shown.
const noSession = () =>
  withApp(async (app) => {
    await waitFor('the first prompt', async () => /[$#] ?$/m.test((await panes(app))[0] ?? ''));
    await chord(app, Key.CONTROL, Key.SHIFT, 'w');
    await waitFor('the empty state', () => app.run(() => !!document.querySelector('.empty-state')));
    await sleep(3000);
    return cpuOver(app.pid);
  });

// Four panes, each with 1,000 lines of scrollback; the last one has the focus.
const fourPanes = () =>
  withApp(async (app) => {
    for (let pane = 0; pane < 4; pane++) {
      if (pane > 0) await chord(app, ...(pane % 2 ? [Key.CONTROL, Key.SHIFT, 'd'] : [Key.CONTROL, Key.SHIFT, Key.ALT, 'd']));
      await waitFor(`pane ${pane + 1}`, async () => {
        const text = await panes(app);
        return text.length === pane + 1 && /[$#] ?$/m.test(text[pane]) && app.run(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
      });
      await app.driver.actions().sendKeys('seq 1000 | sed "s/^/line /"; echo fill-$((1+1))\n').perform();
      await waitFor(`the lines of pane ${pane + 1}`, async () => /^fill-2$/m.test((await panes(app))[pane]));
    }
    // At rest: the sessions turn idle 15 s after their last output.
    await sleep(20000);
    return cpuOver(app.pid);
  });

const minMedianMax = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0].toFixed(2)}, median ${sorted[Math.floor(sorted.length / 2)].toFixed(2)}, max ${sorted.at(-1).toFixed(2)}`;
};

const xvfb = process.env.DISPLAY ? null : await startXvfb();
try {
  const extra = [];
  for (let round = 0; round < ROUNDS; round++) {
    const anchor = await noSession();
    const busy = await fourPanes();
    extra.push(busy.percent - anchor.percent);
    console.log(`round ${round + 1}: no session (anchor) ${anchor.percent.toFixed(2)} % [${anchor.parts}]; four panes ${busy.percent.toFixed(2)} % [${busy.parts}]; load ${os.loadavg()[0].toFixed(1)}`);
  }
  console.log(`idle CPU, four panes minus no session: ${minMedianMax(extra)} % of one core (target at most 3)`);

  const ratios = [];
  const rssRatios = [];
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-idle-'));
  homes.push(home);
  for (let round = 0; round < ROUNDS; round++) {
    const minimal = await idleMemory(path.join(buildDir, 'bench-minimal-webview'), home);
    const ours = await idleMemory(path.join(buildDir, 'tavrin-test'), home);
    ratios.push(ours.pssMiB / minimal.pssMiB);
    rssRatios.push(ours.rssMiB / minimal.rssMiB);
    console.log(`round ${round + 1}: minimal page (anchor) PSS ${minimal.pssMiB.toFixed(0)} MiB, resident ${minimal.rssMiB.toFixed(0)} [${minimal.parts}]; Tavrin ${ours.pssMiB.toFixed(0)} MiB, resident ${ours.rssMiB.toFixed(0)} [${ours.parts}]; load ${os.loadavg()[0].toFixed(1)}`);
  }
  console.log(`idle memory, Tavrin / minimal page: ${minMedianMax(ratios)} (target at most 1.20)`);
  // PSS shares library pages with every other process that maps them, other WebKit applications included, so
  // on a busy machine it moves with them; resident size does not, but counts the tree's shared pages per process.
  console.log(`resident size, Tavrin / minimal page: ${minMedianMax(rssRatios)} (steady on a busy machine)`);
} finally {
  xvfb?.stop();
  if (xvfb) for (const home of homes) await fs.rm(home, { recursive: true, force: true }).catch(() => {});
}
