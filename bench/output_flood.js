// Memory under a flood of output, run by hand: node bench/output_flood.js   (BUILD_DIR selects the build; MIB, a multiple of 25, default 500)
//   The proportional set size of the application's whole process tree (window, web processes, the shell and the
//   flood's programs), sampled once a second while a bash in the first pane, the focused one, prints MIB MiB of
//   lines, against the same application idle just before (the median of 10 samples once it has settled). The
//   flood's bytes are counted in the page as they arrive: every one must. Target: the highest sample at most 1.3
//   times the idle figure. JSC_* variables pass on to the web process (JSC_logGC=1: its engine logs every collection).
import { startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import { arriving, countFlood } from '../tests/e2e/flood.js';
import { treeMemory } from './process_tree.js';

const SIZE = Number(process.env.MIB ?? 500) * 1024 * 1024;
const LIMIT_S = Number(process.env.LIMIT_S ?? 900);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let xvfb;
if (!process.env.DISPLAY) xvfb = await startXvfb();
const app = await startApp({ env: { SHELL: '/bin/bash', ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith('JSC_'))) } });
try {
  await app.driver.manage().setTimeouts({ script: (LIMIT_S + 60) * 1000 });
  await waitFor('the first prompt in the focused terminal', () =>
    app.run(() => {
      const rows = [...(document.querySelector('.space-view.shown [data-pane-id] .xterm-rows')?.children ?? [])];
      const text = rows.map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n');
      return /[$#] ?$/m.test(text) && document.activeElement?.classList.contains('xterm-helper-textarea');
    }));
  await sleep(10000);
  const idle = [];
  for (let i = 0; i < 10; i++) {
    idle.push((await treeMemory(app.pid)).pssMiB);
    await sleep(1000);
  }
  const idleMiB = median(idle);
  console.log(`idle: ${(await treeMemory(app.pid)).parts}`);

  let peak = { pssMiB: 0 };
  let flooding = true;
  const samples = [];
  const sampler = (async () => {
    while (flooding) {
      const memory = await treeMemory(app.pid);
      samples.push(memory.pssMiB);
      if (memory.pssMiB > peak.pssMiB) peak = memory;
      await sleep(1000);
    }
  })();
  const result = await countFlood(app, { sessionId: 1, size: SIZE, limitMs: LIMIT_S * 1000 }).finally(() => (flooding = false));
  await sampler;
  if (result.error) throw new Error(result.error);
  const expected = arriving(SIZE);
  const ratio = peak.pssMiB / idleMiB;
  console.log(`at the highest: ${peak.parts}`);
  console.log(`flood: ${SIZE / 1024 / 1024} MiB of lines; ${result.bytes} of ${expected} bytes arrived ` +
    `(${result.bytes === expected ? 'all' : `${expected - result.bytes} MISSING`}) in ${result.events} events, ` +
    `${(result.bytes / 1e6 / (result.ms / 1000)).toFixed(1)} MB/s`);
  console.log(`whole-tree PSS: idle ${idleMiB.toFixed(0)} MiB (${Math.min(...idle).toFixed(0)} to ${Math.max(...idle).toFixed(0)}); ` +
    `flood median ${median(samples).toFixed(0)} MiB, highest ${peak.pssMiB.toFixed(0)} MiB of ${samples.length} samples; ` +
    `ratio ${ratio.toFixed(2)} (target at most 1.30)`);
  if (result.bytes !== expected || ratio > 1.3) process.exitCode = 1;
} finally {
  await app.quit();
  xvfb?.stop();
}
