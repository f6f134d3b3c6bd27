// Output throughput of a terminal pane, run by hand: node bench/terminal_throughput.js   (BUILD_DIR selects the build)
//   A bash in the first pane prints a 64 MiB file (MIB sets another size, ROUNDS the rounds, default 3); the pane rate runs from the first output byte to the moment the
//   terminal shows the round's end marker. In the same page, a second xterm.js terminal of the same size and options is then
//   fed the same bytes directly (8 KiB writes, as the native reader delivers them) over the pane and fitted to its
//   size; its rate runs from the first write to the callback of the last. Rates are in MB/s (10^6 bytes) of the bytes the terminal received.
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, startXvfb } from '../tests/e2e/harness.js';

const SIZE = Number(process.env.MIB ?? 64) * 1024 * 1024;
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const LIMIT_S = Number(process.env.LIMIT_S ?? 300);
const here = path.dirname(fileURLToPath(import.meta.url));
const xtermSources = ['xterm/lib/xterm.js', 'addon-fit/lib/addon-fit.js'].map((file) =>
  path.join(here, '../ui/node_modules/@xterm', file));

// Whole lines of plain text with a coloured word, as a build log might look, at least `size` bytes; a cut line could
// end inside an escape sequence that swallows the end marker. Also run inside the page.
function benchText(size) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const line = `${String(i).padStart(8, '0')} \x1b[32mok\x1b[0m the quick brown fox jumps over the lazy dog ${((i * 2654435761) >>> 0).toString(16)}\n`;
    parts.push(line);
    length += line.length;
  }
  return parts.join('');
}

// A round that does not show the end marker within LIMIT_S seconds fails, with where the view stands.
async function paneRound(app, round) {
  return app.driver.executeAsyncScript(`
    const [limitMs, marker, done] = arguments;
    const rows = document.querySelector('.space-view.shown [data-pane-id] .xterm-rows');
    const viewport = document.querySelector('.space-view.shown [data-pane-id] .xterm-viewport');
    let first = 0, bytes = 0, events = 0;
    const finish = (result) => {
      clearTimeout(limit);
      observer.disconnect();
      stop.then((unlisten) => unlisten());
      done(result);
    };
    const limit = setTimeout(() => {
      const rowHeight = rows.firstElementChild.getBoundingClientRect().height;
      const above = Math.round((viewport.scrollHeight - viewport.clientHeight - viewport.scrollTop) / rowHeight);
      finish({ error: 'no end marker after ' + limitMs / 1000 + ' s: ' + bytes + ' bytes arrived in ' + events +
        ' events; the view stands ' + above + ' lines above the end of ' +
        Math.round(viewport.scrollHeight / rowHeight) + ' lines, showing ' +
        JSON.stringify([...rows.children].map((row) => row.textContent.trim()).filter(Boolean).slice(-2)) });
    }, limitMs);
    const observer = new MutationObserver(() => {
      if (rows.textContent.includes(marker)) finish({ ms: performance.now() - first, bytes, events });
    });
    const stop = window.__TAVRIN__.listen('pty-output-1', (e) => {
      if (!first) first = performance.now();
      events++;
      const p = e.payload;
      bytes += (p.length / 4) * 3 - (p.endsWith('==') ? 2 : p.endsWith('=') ? 1 : 0);
    });
    stop.then(() => {
      observer.observe(rows, { childList: true, subtree: true, characterData: true });
      window.__TAVRIN__.invoke('write_pty', { sessionId: 1, data: 'clear; cat ~/bench.txt; printf "BENCH-%s-%s\\\\n" DONE ' + marker.slice(11) + '\\r' });
    });`, LIMIT_S * 1000, `BENCH-DONE-${round}`);
}

async function directRound(app) {
  return app.driver.executeAsyncScript(`
    const [size, done] = arguments;
    ${benchText.toString()}
    const bytes = new TextEncoder().encode(benchText(size).replaceAll('\\n', '\\r\\n'));
    const inner = document.querySelector('.space-view.shown [data-pane-id] .terminal-inner');
    const box = inner.getBoundingClientRect();
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;z-index:9999;background:#0a0a0f;left:' + box.left + 'px;top:' + box.top +
      'px;width:' + box.width + 'px;height:' + box.height + 'px;line-height:normal';
    document.body.appendChild(host);
    const pane = inner.querySelector('.xterm');
    const term = new Terminal({ cursorBlink: true, cursorStyle: 'bar', scrollback: 5000, allowProposedApi: true,
      fontSize: 13, fontFamily: getComputedStyle(pane).fontFamily });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(host);
    fit.fit();
    // The pane's window of unparsed bytes: xterm.js discards writes beyond about 50 MB.
    const window = 4 * 1024 * 1024;
    let at = 0, unparsed = 0;
    const start = performance.now();
    const feed = () => {
      while (at < bytes.length && unparsed < window) {
        const chunk = bytes.subarray(at, at + 8192);
        at += chunk.length;
        unparsed += chunk.length;
        const last = at >= bytes.length;
        term.write(chunk, () => {
          unparsed -= chunk.length;
          if (!last) return feed();
          const ms = performance.now() - start;
          term.dispose();
          host.remove();
          done({ ms, bytes: bytes.length });
        });
      }
    };
    feed();`, SIZE);
}

const rate = ({ ms, bytes }) => bytes / 1e6 / (ms / 1000);

let xvfb;
if (!process.env.DISPLAY) xvfb = await startXvfb();
const app = await startApp({ env: { SHELL: '/bin/bash' } });
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await fs.writeFile(path.join(app.home, 'bench.txt'), benchText(SIZE));
  const until = async (check) => {
    while (!(await check())) await new Promise((resolve) => setTimeout(resolve, 100));
  };
  await until(() => app.run(() => /[$#]/.test(document.querySelector('.space-view.shown .xterm-rows')?.textContent ?? '')));
  // The same xterm.js build as the page's, for the direct terminal.
  for (const file of xtermSources) await app.run((source) => (0, eval)(source), await fs.readFile(file, 'utf8'));
  const pane = [];
  const direct = [];
  for (let round = 0; round < ROUNDS; round++) {
    const result = await paneRound(app, round + 1);
    if (result.error) throw new Error(`round ${round + 1}: the pane stopped following its output: ${result.error}`);
    pane.push(result);
    console.error(`round ${round + 1}: pane ${rate(pane.at(-1)).toFixed(1)} MB/s`);
    direct.push(await directRound(app));
    console.error(`round ${round + 1}: direct ${rate(direct.at(-1)).toFixed(1)} MB/s`);
  }
  const best = (list) => Math.max(...list.map(rate));
  const ratios = pane.map((r, i) => rate(r) / rate(direct[i])).sort((a, b) => a - b);
  console.log(`pane path:    ${pane.map((r) => rate(r).toFixed(1)).join(', ')} MB/s (best ${best(pane).toFixed(1)}; ${(pane[0].bytes / 1e6).toFixed(1)} MB each)`);
  console.log(`pane events:  ${pane.map((r) => `${r.events} of ${Math.round(r.bytes / r.events)} bytes on average`).join(', ')}`);
  console.log(`direct write (anchor): ${direct.map((r) => rate(r).toFixed(1)).join(', ')} MB/s (best ${best(direct).toFixed(1)}; ${(direct[0].bytes / 1e6).toFixed(1)} MB each)`);
  console.log(`ratio pane / direct per round: min ${ratios[0].toFixed(2)}, median ${ratios[Math.floor(ratios.length / 2)].toFixed(2)}, max ${ratios.at(-1).toFixed(2)} (target at least 0.90)`);
} finally {
  await app.quit();
  xvfb?.stop();
}
