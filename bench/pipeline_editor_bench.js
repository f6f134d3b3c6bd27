// Pipeline editor on a large pipeline, run by hand: node bench/pipeline_editor_bench.js   (BUILD_DIR selects the
// build; ROUNDS, default 10)
//   A pipeline of 200 stages, 20 of them parallel groups of three, is opened in the editor of the agents workspace.
//   Each sample runs from the event (a row click that loads the pipeline, a pointer move of a stage drag, a zoom
//   button click) to the frame after it, once that frame has been drawn. The anchor is the same measure for a
//   click on a bare button of the same page that changes nothing.
import { startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { By, Key, Origin } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');

const STAGES = 200;
const GROUPS = 20;
const ROUNDS = Number(process.env.ROUNDS ?? 10);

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

function bigStages() {
  return Array.from({ length: STAGES }, (_, i) =>
    i % (STAGES / GROUPS) === 5
      ? { name: `group-${i}`, parallel: [0, 1, 2].map((m) => ({ name: `m${m}`, agent: `agent-${m}`, role: 'check' })) }
      : { name: `stage-${i}`, agent: `agent-${i % 7}`, role: `Step ${i}` });
}

// Clicks the element `css` names `rounds` times in the page, each time once the frame after the previous click
// has been drawn, and answers the click-to-drawn times.
function timedClicks(app, css, rounds, alternate = null) {
  return app.driver.executeAsyncScript(`
    const [css, rounds, alternate, done] = arguments;
    const samples = [];
    const drawn = () => new Promise((resolve) => requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(null);
    }));
    (async () => {
      for (let i = 0; i < rounds; i++) {
        if (alternate) { document.querySelector(alternate).click(); await drawn(); }
        const start = performance.now();
        document.querySelector(css).click();
        await drawn();
        samples.push(performance.now() - start);
      }
      done(samples);
    })();
  `, css, rounds, alternate);
}

async function main() {
  const xvfb = process.env.DISPLAY ? null : await startXvfb();
  const app = await startApp({ env: { SHELL: '/bin/sh' } });
  try {
    for (const [name, stages] of [['Big', bigStages()], ['Small', [{ name: 'one', agent: 'a' }]]]) {
      const saved = await app.invoke('save_pipeline', { name, description: '', stages, oldFilePath: null });
      if (!saved.ok) throw new Error(saved.err);
    }
    await waitFor('the page', () => app.run(() => !!document.querySelector('.terminal-outer')));
    await app.run(() => {
      const button = document.createElement('button');
      button.id = 'bench-anchor';
      button.style.cssText = 'position:fixed;top:0;left:0;z-index:9999';
      document.body.appendChild(button);
    });
    const anchor = await timedClicks(app, '#bench-anchor', ROUNDS * 3);

    await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'a');
    const tab = await waitFor('the workspace', async () => (await app.driver.findElements(By.xpath("//button[starts-with(normalize-space(), 'Pipelines')]")))[0]);
    await tab.click();
    await waitFor('the rows', () => app.run(() => document.querySelectorAll('.agents-panel .row').length === 2));
    // rows are in name order: Big, then Small
    const load = await timedClicks(app, '.agents-panel .row:nth-child(1)', ROUNDS, '.agents-panel .row:nth-child(2)');
    const nodes = await app.run(() => document.querySelectorAll('.chain .node').length);

    // a stage drag: real pointer moves, each timed from the move event to the frame after it
    await app.run(() => {
      const samples = (window.__benchMoves = []);
      window.addEventListener('pointermove', (event) => {
        const start = event.timeStamp;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => samples.push(performance.now() - start);
          channel.port2.postMessage(null);
        });
      }, { capture: true });
    });
    const node = app.driver.findElement(By.css('.node[data-index="1"]'));
    for (let round = 0; round < ROUNDS; round++) {
      const actions = app.driver.actions().move({ origin: node }).press();
      for (let step = 0; step < 10; step++) actions.move({ origin: Origin.POINTER, y: 3, duration: 16 });
      for (let step = 0; step < 10; step++) actions.move({ origin: Origin.POINTER, y: -3, duration: 16 });
      await actions.release().perform();
    }
    const moves = await app.run(() => window.__benchMoves.filter((_, i) => i % 21 !== 0));

    const zoomIn = await timedClicks(app, 'button[title="Zoom in"]', ROUNDS, 'button[title="Zoom out"]');
    const zoomOut = await timedClicks(app, 'button[title="Zoom out"]', ROUNDS, 'button[title="Zoom in"]');
    const zoom = [...zoomIn, ...zoomOut];

    const line = (name, s) => `${name}: median ${percentile(s, 50).toFixed(1)} ms, p99 ${percentile(s, 99).toFixed(1)} ms (${s.length} samples)`;
    console.log(`pipeline editor with ${STAGES} stages, ${GROUPS} groups (${nodes} stage nodes in the page), event -> frame drawn`);
    console.log(line('anchor, bare button click', anchor));
    console.log(line('load into the editor', load));
    console.log(line('pointer move of a drag', moves));
    console.log(line('zoom step', zoom));
    for (const [name, s] of [['load', load], ['drag move', moves], ['zoom', zoom]]) {
      console.log(`ratio ${name}/anchor at the median: ${(percentile(s, 50) / percentile(anchor, 50)).toFixed(2)} (target: median under one frame, 16.7 ms)`);
    }
  } finally {
    await app.quit();
    xvfb?.stop();
  }
}

await main();
