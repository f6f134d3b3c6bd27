// Command palette response, run by hand: node bench/palette_bench.js   (BUILD_DIR selects the build; SESSIONS,
//   default 1000; RUNS, default 3; ROUNDS of typing per run, default 5)
//   With 1,000 sessions in the sessions store (each with its terminal pane, so the page takes a while to start), real key presses are typed into the palette; each sample runs from
//   the key press (the keydown event's time stamp) to the frame after the input event, once that frame has been
//   drawn. The anchor is the same measure for key presses into a bare text field of the same page, with no list.
import { startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { By, Key } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');

const SESSIONS = Number(process.env.SESSIONS ?? 1000);
const RUNS = Number(process.env.RUNS ?? 3);
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const QUERY = 'session-12';

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
};

function chord(app, ...keys) {
  const actions = app.driver.actions();
  for (const key of keys) actions.keyDown(key);
  for (const key of [...keys].reverse()) actions.keyUp(key);
  return actions.perform();
}

// Stored session records as the sessions store writes them; their shells are a plain sh.
function storedSessions() {
  const now = Date.now();
  return Array.from({ length: SESSIONS }, (_, i) => ({
    id: i + 1, name: `session-${i + 1}`, type: 'terminal', status: 'new', spaceId: 'default', pinned: false,
    order: now + i, createdAt: now + i, lastActivity: now + i, cwd: '~',
  }));
}

// Records, in the page, one sample per key press into the given field.
function listen(app, selector) {
  return app.run((css) => {
    const field = document.querySelector(css);
    const samples = (window.__benchSamples = []);
    let pressed = null;
    field.addEventListener('keydown', (event) => (pressed = event.timeStamp), { capture: true });
    field.addEventListener('input', () => {
      const start = pressed;
      // the callback runs before the frame is drawn; the message after it runs once it has been
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => samples.push(performance.now() - start);
        channel.port2.postMessage(null);
      });
    });
    return true;
  }, selector);
}

async function typeRounds(app, selector) {
  await listen(app, selector);
  const field = await app.driver.findElement(By.css(selector));
  for (let round = 0; round < ROUNDS; round++) {
    for (const char of QUERY) await field.sendKeys(char);
    for (let i = 0; i < QUERY.length; i++) await field.sendKeys(Key.BACK_SPACE);
  }
  const expected = ROUNDS * QUERY.length * 2;
  return waitFor('the samples', () => app.run(() => window.__benchSamples.slice()).then((s) => s.length >= expected && s));
}

async function main() {
  const xvfb = process.env.DISPLAY ? null : await startXvfb();
  const app = await startApp({ env: { SHELL: '/bin/sh' } });
  try {
    await app.run((text) => localStorage.setItem('tavrin_sessions', text), JSON.stringify(storedSessions()));
    await app.run(() => localStorage.setItem('tavrin_sidebar_hidden', 'true'));
    await app.driver.navigate().refresh();
    // the page answers no script while it builds the panes
    await waitFor('the restored sessions', () =>
      app.run((n) => document.querySelectorAll('.terminal-outer').length >= n, SESSIONS).catch(() => false), 3600000);
    for (let run = 1; run <= RUNS; run++) await measure(app, run);
  } finally {
    await app.quit();
    xvfb?.stop();
  }
}

async function measure(app, run) {
  // the anchor: a bare text field over the page
  await app.run(() => {
    const input = document.createElement('input');
    input.id = 'bench-anchor';
    input.style.cssText = 'position:fixed;top:10px;left:10px;z-index:9999';
    document.body.appendChild(input);
    input.focus();
  });
  const anchor = await typeRounds(app, '#bench-anchor');
  await app.run(() => document.getElementById('bench-anchor').remove());

  await app.run(() => document.querySelector('.terminal-area .xterm-helper-textarea')?.focus());
  await chord(app, Key.CONTROL, Key.SHIFT, 'k');
  const selector = 'input[placeholder="Type a command or session name..."]';
  await waitFor('the palette', () => app.run((css) => document.activeElement === document.querySelector(css), selector));
  const rows = await app.run(() => document.querySelectorAll('.result-list .row').length);
  const palette = await typeRounds(app, selector);

  const line = (name, s) =>
    `${name}: median ${percentile(s, 50).toFixed(1)} ms, p99 ${percentile(s, 99).toFixed(1)} ms (${s.length} key presses)`;
  console.log(`run ${run}: palette with ${SESSIONS} sessions (${rows} rows for the empty query), key press -> list drawn`);
  console.log('  ' + line('anchor, bare text field', anchor));
  console.log('  ' + line('palette', palette));
  console.log(`  ratio palette/anchor at the median: ${(percentile(palette, 50) / percentile(anchor, 50)).toFixed(2)} (target: palette median under one frame, 16.7 ms)`);
  await chord(app, Key.ESCAPE);
  await waitFor('the palette closed', () => app.run(() => !document.querySelector('.palette')));
}

await main();
