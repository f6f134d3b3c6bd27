// Pipeline editor on a large pipeline, run by hand: node bench/pipeline_editor_bench.js   (BUILD_DIR selects the
// build; ROUNDS, default 20)
//   A pipeline of 200 stages, 20 of them parallel groups of three, is opened in the editor of the agents workspace.
//   Every input is real pointer input, arriving at any moment of the frame as a user's does. Each sample runs from
//   the event (a row click that loads the pipeline, a pointer move of a stage drag, a zoom button click) to the
//   frame after it, once that frame has been drawn. An input is judged by its own time: that time without the wait
//   for the display's next frame, between its handlers' work and the frame. The page's work is its script, style
//   and layout, not the drawing. The anchor is the same measure for a click on a bare button over the editor that
//   changes nothing. Per sample it also prints the web process's CPU: its main thread, the tile painting and the
//   software compositing (a load or zoom sample counts the click before it too, which loads the small pipeline or
//   zooms the other way, and every click the pointer's move onto its button).
import { chord, startApp, startXvfb, waitFor } from '../tests/e2e/harness.js';
import {
  anchorRatio,
  clickAtAnyMoment,
  cpuPerSample,
  fieldFigures,
  installFrameProbes,
  percentile,
  recordEvents,
  recordedEvents,
  threadCpu,
  withinFrames,
} from './frames.js';
import { drawingWebProcess } from './process_tree.js';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { By, Key, Origin } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');

const STAGES = 200;
const GROUPS = 20;
const ROUNDS = Number(process.env.ROUNDS ?? 20);

function bigStages() {
  return Array.from({ length: STAGES }, (_, i) =>
    i % (STAGES / GROUPS) === 5
      ? { name: `group-${i}`, parallel: [0, 1, 2].map((m) => ({ name: `m${m}`, agent: `agent-${m}`, role: 'check' })) }
      : { name: `stage-${i}`, agent: `agent-${i % 7}`, role: `Step ${i}` });
}

// Clicks the element `css` names `rounds` times, each time after clicking `before` when given.
async function clickRounds(app, css, rounds, before = null) {
  const click = async (selector) => clickAtAnyMoment(app, { origin: await app.driver.findElement(By.css(selector)) });
  for (let i = 0; i < rounds; i++) {
    if (before) await click(before);
    await click(css);
  }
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
    // runs `measure` and adds to its samples the web process's CPU over it
    const withCpu = async (measure) => {
      const before = await threadCpu(web);
      const result = await measure();
      return { samples: result, cpu: cpuPerSample(before, await threadCpu(web), result.length) };
    };

    await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'a');
    const tab = await waitFor('the workspace', async () => (await app.driver.findElements(By.xpath("//button[starts-with(normalize-space(), 'Pipelines')]")))[0]);
    await tab.click();
    await waitFor('the rows', () => app.run(() => document.querySelectorAll('.agents-panel .row').length === 2));
    // rows are in name order: Big, then Small
    const big = '.agents-panel .row:nth-child(1)';
    await recordEvents(app, 'click', big);
    const load = await withCpu(async () => {
      await clickRounds(app, big, ROUNDS, '.agents-panel .row:nth-child(2)');
      return recordedEvents(app, ROUNDS);
    });
    const nodes = await app.run(() => document.querySelectorAll('.chain .node').length);
    const elements = await app.run(() => document.querySelectorAll('.chain *').length);

    await app.run(() => document.body.insertAdjacentHTML('beforeend',
      '<button id="bench-anchor" style="position:fixed;top:0;left:0;z-index:9999">anchor</button>'));
    await recordEvents(app, 'click', '#bench-anchor');
    const anchor = await withCpu(async () => {
      await clickRounds(app, '#bench-anchor', ROUNDS * 3);
      return recordedEvents(app, ROUNDS * 3);
    });
    await app.run(() => document.getElementById('bench-anchor').remove());

    // a stage drag: each move of the pointer while the node is pressed
    await recordEvents(app, 'pointermove', '.node[data-index="1"]');
    const node = app.driver.findElement(By.css('.node[data-index="1"]'));
    const moves = await withCpu(async () => {
      const drag = [];
      for (let round = 0; round < ROUNDS; round++) {
        // the move onto the node presses nothing yet: its sample is dropped
        await app.driver.actions().move({ origin: node }).perform();
        await recordedEvents(app, 1);
        await app.run(() => (window.__eventSamples.length = 0));
        const actions = app.driver.actions().press();
        for (let step = 0; step < 10; step++) actions.move({ origin: Origin.POINTER, y: 3, duration: 16 });
        for (let step = 0; step < 10; step++) actions.move({ origin: Origin.POINTER, y: -3, duration: 16 });
        await actions.release().perform();
        drag.push(...(await recordedEvents(app, 20)));
      }
      return drag;
    });

    await recordEvents(app, 'click', '.zoom-controls');
    const zoom = await withCpu(async () => {
      await clickRounds(app, 'button[title="Zoom in"]', ROUNDS, 'button[title="Zoom out"]');
      return recordedEvents(app, ROUNDS * 2);
    });

    console.log(`pipeline editor with ${STAGES} stages, ${GROUPS} groups (${nodes} stage nodes, ${elements} elements in the drawn chain), event -> frame drawn, ` +
      `load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    const line = (name, { samples, cpu }) =>
      `${name} (${samples.length} samples): event to frame drawn ${fieldFigures(samples, 'ms')}; ` +
      `its own time ${fieldFigures(samples, 'own')}; the page's work ${fieldFigures(samples, 'work')}; ` +
      `nodes touched median ${percentile(samples.map((s) => s.nodes), 50)}\n` +
      `  the web process's CPU per sample: ${cpu}`;
    console.log(line('anchor, bare button click', anchor));
    for (const [name, result] of [['load into the editor', load], ['pointer move of a drag', moves], ['zoom step', zoom]]) {
      console.log(line(name, result));
      console.log(`  ratio to the anchor at the median: ${anchorRatio(result.samples, anchor.samples)}; ` +
        `${withinFrames(result.samples)}`);
    }
  } finally {
    await app.quit();
    xvfb?.stop();
  }
}

await main();
