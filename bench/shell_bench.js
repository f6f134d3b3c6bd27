// Benchmarks of the shell, run by hand: node bench/shell_bench.js   (BUILD_DIR selects the build, default build/)
//   invoke round trip from the page (median of 1000), events per second from a native thread to the page with
//   8 KiB Base64 payloads, start-up from exec to the boot script having run, idle memory (RSS and PSS) of the
//   whole process tree against a minimal WebKit2GTK page measured in the same run.
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { buildDir, startApp, startXvfb } from '../tests/e2e/harness.js';
import { treeMemory } from './process_tree.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function invokeRoundTrip(app) {
  const intervals = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    (async () => {
      for (let i = 0; i < 100; i++) await window.__TAVRIN__.invoke('bench_tick');  // warm-up
      await window.__TAVRIN__.invoke('bench_ticks');
      for (let i = 0; i <= 1000; i++) await window.__TAVRIN__.invoke('bench_tick');
      done(await window.__TAVRIN__.invoke('bench_ticks'));
    })();`);
  const sorted = [...intervals].sort((a, b) => a - b);
  return { count: sorted.length, median: sorted[500] / 1000, p90: sorted[900] / 1000, max: sorted.at(-1) / 1000 };
}

async function eventRate(app, count) {
  return app.driver.executeAsyncScript(`
    const [count, done] = arguments;
    let next = 0, inOrder = true, start;
    window.__TAVRIN__.listen('bench-event', (e) => {
      if (e.payload.seq !== next) inOrder = false;
      next++;
      if (next === count) done({ received: next, inOrder, perSecond: count / ((performance.now() - start) / 1000) });
    }).then(() => {
      start = performance.now();
      window.__TAVRIN__.invoke('bench_emit', { count, size: 8192 });
    });`, count);
}

// Starts the bench build directly (no driver) and resolves with the first stdout line starting with `prefix`
// and the milliseconds from exec to it.
async function firstLine(home, args, prefix) {
  const start = process.hrtime.bigint();
  const child = spawn(path.join(buildDir, 'tavrin-bench'), args, {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const found = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n').find((l, i, all) => i < all.length - 1 && l.startsWith(prefix));
      if (line) resolve({ line, ms: Number(process.hrtime.bigint() - start) / 1e6 });
    });
    child.once('exit', () => reject(new Error(`exited before writing ${prefix}`)));
  });
  child.kill();
  await new Promise((resolve) => child.once('exit', resolve));
  return found;
}

// exec -> the page's DOMContentLoaded (its module scripts have run), reported by the bench build.
async function startupTime(home) {
  return (await firstLine(home, [], 'startup-mark')).ms;
}

async function roundTripsWithoutDriver(home) {
  const { line } = await firstLine(home, ['--round-trips'], 'round-trips ');
  const sorted = JSON.parse(line.slice('round-trips '.length)).sort((a, b) => a - b);
  return { count: sorted.length, median: sorted[500] / 1000, p90: sorted[900] / 1000, max: sorted.at(-1) / 1000 };
}


async function idleMemory(program, home, settleMs = 6000) {
  const child = spawn(program, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), NO_AT_BRIDGE: '1' },
    stdio: 'ignore',
  });
  await sleep(settleMs);
  const memory = await treeMemory(child.pid);
  child.kill();
  await new Promise((resolve) => child.once('exit', resolve));
  return memory;
}

const xvfb = process.env.DISPLAY ? null : await startXvfb();
const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-bench-'));
try {
  const app = await startApp({ binary: 'tavrin-bench', home });
  try {
    const trip = await invokeRoundTrip(app);
    console.log(`invoke round trip under WebDriver (${trip.count} calls): median ${trip.median.toFixed(3)} ms, p90 ${trip.p90.toFixed(3)} ms, max ${trip.max.toFixed(3)} ms`);
    await eventRate(app, 1000);  // warm-up
    const rates = [];
    for (let run = 0; run < 3; run++) {
      const events = await eventRate(app, 10000);
      if (events.received !== 10000 || !events.inOrder) throw new Error(`events lost or out of order: ${JSON.stringify(events)}`);
      rates.push(events.perSecond);
    }
    console.log(`events, 8 KiB Base64 payloads, native thread -> page: ${rates.map((r) => r.toFixed(0)).join(', ')} per second, all received in order (target >= 5000)`);
  } finally {
    await app.quit();
  }

  const trip = await roundTripsWithoutDriver(home);
  console.log(`invoke round trip (${trip.count} calls): median ${trip.median.toFixed(3)} ms, p90 ${trip.p90.toFixed(3)} ms, max ${trip.max.toFixed(3)} ms (target <= 0.5 ms median)`);

  const startups = [];
  for (let run = 0; run < 5; run++) startups.push(await startupTime(home));
  console.log(`start-up, exec -> boot script run: median ${median(startups).toFixed(0)} ms (${startups.map((t) => t.toFixed(0)).join(', ')})`);

  // Alternating runs, as other processes on the machine change how much of the libraries is shared.
  const ours = [];
  const minimal = [];
  for (let run = 0; run < 2; run++) {
    minimal.push(await idleMemory(path.join(buildDir, 'bench-minimal-webview'), home));
    ours.push(await idleMemory(path.join(buildDir, 'tavrin-test'), home));
  }
  for (const [name, runs] of [['Tavrin', ours], ['minimal WebKit2GTK page', minimal]]) {
    for (const m of runs)
      console.log(`idle memory, ${name}: RSS ${m.rssMiB.toFixed(0)} MiB, PSS ${m.pssMiB.toFixed(0)} MiB (PSS by process: ${m.parts})`);
  }
  const pss = (runs) => runs.reduce((sum, m) => sum + m.pssMiB, 0) / runs.length;
  const ratio = (pss(ours) / pss(minimal) - 1) * 100;
  console.log(`PSS difference (mean of runs): ${ratio >= 0 ? '+' : ''}${ratio.toFixed(1)} % (target within 10 %)`);
} finally {
  await fs.rm(home, { recursive: true, force: true });
  xvfb?.stop();
}
