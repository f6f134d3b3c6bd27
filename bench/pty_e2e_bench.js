// End-to-end output throughput of a terminal session, run by hand: node bench/pty_e2e_bench.js [MiB] [rounds]
// (BUILD_DIR selects the build, default build/; needs DISPLAY or starts its own Xvfb). A child writes the given
// amount into its terminal; the page's pty-output handler decodes every payload (atob), counts the bytes and
// acknowledges them.
// Reports MB/s from create_pty to the last byte handled in the page.
import path from 'node:path';
import { buildDir, startApp, startXvfb } from '../tests/e2e/harness.js';

const mib = Number(process.argv[2] ?? 64);
const rounds = Number(process.argv[3] ?? 3);
const bytes = mib * 1024 * 1024;
const writer = path.join(buildDir, 'pty_throughput');

async function round(app, id) {
  return app.driver.executeAsyncScript(`
    const [id, bytes, command, done] = arguments;
    let received = 0, events = 0, start, unacknowledged = 0;
    window.__TAVRIN__.listen('pty-output-' + id, (e) => {
      const n = atob(e.payload).length;
      received += n;
      events++;
      // the reader sends no more than 1 MiB that the page has not acknowledged, as a pane does in 128 KiB steps
      unacknowledged += n;
      if (unacknowledged >= 128 * 1024) {
        window.__TAVRIN__.invoke('ack_pty', { sessionId: id, bytes: unacknowledged });
        unacknowledged = 0;
      }
      if (received >= bytes && start !== undefined) {
        const seconds = (performance.now() - start) / 1000;
        start = undefined;
        done({ received, events, seconds });
      }
    }).then(() => {
      start = performance.now();
      window.__TAVRIN__.invoke('create_pty', { sessionId: id, cols: 80, rows: 24, command })
        .catch((err) => done({ error: String(err) }));
    });`, id, bytes, `exec '${writer}' --write ${bytes}`);
}

const xvfb = process.env.DISPLAY ? null : await startXvfb();
const app = await startApp({ env: { SHELL: '/bin/sh' } });
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  const rates = [];
  for (let i = 0; i < rounds; i++) {
    const result = await round(app, 800 + i);
    if (result.error) throw new Error(result.error);
    await app.invoke('kill_pty', { sessionId: 800 + i });
    const rate = result.received / result.seconds / 1e6;
    rates.push(rate);
    console.log(`round ${i + 1}: ${result.received} bytes in ${result.events} events, ${result.seconds.toFixed(2)} s, ${rate.toFixed(1)} MB/s`);
  }
  rates.sort((a, b) => a - b);
  console.log(`median of ${rounds} rounds, ${mib} MiB each: ${rates[Math.floor(rates.length / 2)].toFixed(1)} MB/s reaching pty-output handlers`);
} finally {
  await app.quit();
  xvfb?.stop();
}
