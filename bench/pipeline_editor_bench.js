// Pipeline editor on a large pipeline, run by hand: node bench/pipeline_editor_bench.js   (BUILD_DIR selects the
// build; ROUNDS, default 10)
//   A pipeline of 200 stages, 20 of them parallel groups of three, is opened in the editor of the agents workspace.
//   Each sample runs from the event (a row click that loads the pipeline, a pointer move of a stage drag, a zoom
//   button click) to the frame after it, once that frame has been drawn, with the page's own work for it (from
//   the event's handling to the updated document laid out: script, style and layout, not the drawing). The anchor
//   is the same measure for a click on a bare button of the same page that changes nothing. Per sample it also
//   prints the web process's CPU: its main thread, the tile painting and the software compositing (a load or zoom
//   sample counts the click before it too, which loads the small pipeline or zooms the other way).
import { chord, startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import { FRAME_MS, cpuPerSample, figures, installFrameProbes, percentile, threadCpu } from './frames.js';
import { drawingWebProcess } from './process_tree.js';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { By, Key, Origin } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');

const STAGES = 200;
const GROUPS = 20;
const ROUNDS = Number(process.env.ROUNDS ?? 10);

function bigStages() {
  return Array.from({ length: STAGES }, (_, i) =>
    i % (STAGES / GROUPS) === 5
      ? { name: `group-${i}`, parallel: [0, 1, 2].map((m) => ({ name: `m${m}`, agent: `agent-${m}`, role: 'check' })) }
      : { name: `stage-${i}`, agent: `agent-${i % 7}`, role: `Step ${i}` });
}

// Clicks the element `css` names `rounds` times in the page, each time once the frame after the previous click
// has been drawn, and answers the click-to-drawn times and the page's work for each click.
function timedClicks(app, css, rounds, alternate = null) {
  return app.driver.executeAsyncScript(`
    const [css, rounds, alternate, done] = arguments;
    const samples = [];
    const work = [];
    const drawn = () => new Promise((resolve) => window.__afterFrame(resolve));
    (async () => {
      for (let i = 0; i < rounds; i++) {
        if (alternate) { document.querySelector(alternate).click(); await drawn(); }
        const start = performance.now();
        document.querySelector(css).click();
        window.__afterWork(() => work.push(performance.now() - start));
        await drawn();
        samples.push(performance.now() - start);
      }
      done({ samples, work });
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
    await installFrameProbes(app);
    const web = await drawingWebProcess(app.pid);
    // runs `measure` and adds to its answer the web process's CPU over it
    const withCpu = async (measure) => {
      const before = await threadCpu(web);
      const result = await measure();
      return { ...result, cpu: cpuPerSample(before, await threadCpu(web), result.samples.length) };
    };
    await app.run(() => {
      const button = document.createElement('button');
      button.id = 'bench-anchor';
      button.style.cssText = 'position:fixed;top:0;left:0;z-index:9999';
      document.body.appendChild(button);
    });
    const anchor = await withCpu(() => timedClicks(app, '#bench-anchor', ROUNDS * 3));

    await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'a');
    const tab = await waitFor('the workspace', async () => (await app.driver.findElements(By.xpath("//button[starts-with(normalize-space(), 'Pipelines')]")))[0]);
    await tab.click();
    await waitFor('the rows', () => app.run(() => document.querySelectorAll('.agents-panel .row').length === 2));
    // rows are in name order: Big, then Small
    const load = await withCpu(() => timedClicks(app, '.agents-panel .row:nth-child(1)', ROUNDS, '.agents-panel .row:nth-child(2)'));
    const nodes = await app.run(() => document.querySelectorAll('.chain .node').length);
    const elements = await app.run(() => document.querySelectorAll('.chain *').length);

    // a stage drag: real pointer moves, each timed from the move event to the frame after it
    await app.run(() => {
      const samples = (window.__benchMoves = []);
      const work = (window.__benchMoveWork = []);
      window.addEventListener('pointermove', (event) => {
        const start = event.timeStamp;
        const handled = performance.now();
        window.__afterWork(() => work.push(performance.now() - handled));
        window.__afterFrame(() => samples.push(performance.now() - start));
      }, { capture: true });
    });
    const node = app.driver.findElement(By.css('.node[data-index="1"]'));
    const moves = await withCpu(async () => {
      for (let round = 0; round < ROUNDS; round++) {
        const actions = app.driver.actions().move({ origin: node }).press();
        for (let step = 0; step < 10; step++) actions.move({ origin: Origin.POINTER, y: 3, duration: 16 });
        for (let step = 0; step < 10; step++) actions.move({ origin: Origin.POINTER, y: -3, duration: 16 });
        await actions.release().perform();
      }
      // the first move of each round presses nothing yet
      return app.run(() => ({
        samples: window.__benchMoves.filter((_, i) => i % 21 !== 0),
        work: window.__benchMoveWork.filter((_, i) => i % 21 !== 0),
      }));
    });

    const zoom = await withCpu(async () => {
      const zoomIn = await timedClicks(app, 'button[title="Zoom in"]', ROUNDS, 'button[title="Zoom out"]');
      const zoomOut = await timedClicks(app, 'button[title="Zoom out"]', ROUNDS, 'button[title="Zoom in"]');
      return { samples: [...zoomIn.samples, ...zoomOut.samples], work: [...zoomIn.work, ...zoomOut.work] };
    });

    console.log(`pipeline editor with ${STAGES} stages, ${GROUPS} groups (${nodes} stage nodes, ${elements} elements in the drawn chain), event -> frame drawn`);
    const line = (name, { samples, work, cpu }) =>
      `${name}: ${figures(samples)} (${samples.length} samples); the page's work: ${figures(work)}\n` +
      `  the web process's CPU per sample: ${cpu}`;
    console.log(line('anchor, bare button click', anchor));
    for (const [name, result] of [['load into the editor', load], ['pointer move of a drag', moves], ['zoom step', zoom]]) {
      const median = percentile(result.samples, 50);
      console.log(line(name, result));
      console.log(`  ratio to the anchor at the median: ${(median / percentile(anchor.samples, 50)).toFixed(2)}; ` +
        `median ${median <= FRAME_MS ? 'within' : 'NOT within'} one frame (${FRAME_MS.toFixed(1)} ms)`);
    }
  } finally {
    await app.quit();
    xvfb?.stop();
  }
}

await main();
