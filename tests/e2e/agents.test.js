// The agents workspace in the real window, against real agent, skill and pipeline files in a fresh home: the
// lists, an own agent created in its editor, a pipeline built on the canvas and saved automatically, renamed,
// undone, launched through the page's runner and deleted.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, chord } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { By, Key, Origin } = require('selenium-webdriver');

const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-agents-shots');

// A stand-in for the Claude tool that only shows a prompt and waits.
const FAKE_CLAUDE = `#!/usr/bin/env node
process.stdout.write('* Welcome to Claude Code\\r\\n> ');
process.stdin.resume();
`;

async function prepareHome() {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-agents-'));
  const write = async (file, text, mode) => {
    await fs.mkdir(path.dirname(path.join(home, file)), { recursive: true });
    await fs.writeFile(path.join(home, file), text, mode ? { mode } : undefined);
  };
  await write('.claude/agents/reviewer.md', '---\nname: reviewer\ndescription: Reviews code\nmodel: sonnet\ntools: [Read, Grep]\n---\nYou review.\n');
  await write('.claude/agents/planner.md', '---\nname: planner\ndescription: Plans work\nmodel: claude-opus-4\n---\nYou plan.');
  await write('.tavrin/agents/helper.yaml', 'name: helper\ndescription: Helps\nbinary: codex\nprompt: Help out\n');
  await write('.claude/skills/formatter/SKILL.md', '---\nname: formatter\ndescription: Formats code\n---\nbody');
  await write('CLAUDE.md', 'intro\n# Build\nmake all\n## Test\nmake check\n');
  await write('bin/claude', FAKE_CLAUDE, 0o755);
  await write('.bash_profile', 'PATH="$HOME/bin:$PATH"\n');
  return home;
}

const shot = (app, name) => app.screenshot(path.join(shots, `${name}.png`));

const texts = (app, selector) => app.run((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);
const exists = (file) => fs.access(file).then(() => true, () => false);

async function button(app, text) {
  return waitFor(`the button ${text}`, async () =>
    (await app.driver.findElements(By.xpath(`//button[normalize-space()='${text}']`)))[0]);
}

async function choose(app, selectCss, value) {
  const option = await waitFor(`option ${value}`, async () =>
    (await app.driver.findElements(By.css(`${selectCss} option[value="${value}"]`)))[0]);
  await option.click();
  await waitFor(`${value} chosen`, () => app.run((s) => document.querySelector(s).value, selectCss).then((v) => v === value));
}

const status = (app) => app.run(() => document.querySelector('.editor .status')?.textContent);

describe('agents workspace', () => {
  it('lists real files, edits agents and builds, saves, renames, runs and deletes a pipeline', async () => {
    const home = await prepareHome();
    const app = await startApp({ home, env: { SHELL: '/bin/bash' } });
    const pipelines = path.join(home, '.tavrin/pipelines');
    try {
      await waitFor('the first terminal', () => app.run(() => !!document.querySelector('.terminal-outer')));
      await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'a');
      await waitFor('the workspace', async () => (await texts(app, '.agents-panel .row-name')).length === 3);
      assert.deepEqual(await texts(app, '.agents-panel .row-name'), ['helper', 'planner', 'reviewer']);
      assert.deepEqual(await texts(app, '.agents-panel .row-right'), ['codex', 'opus', 'sonnet']);
      assert.deepEqual(await texts(app, '.section-label'), ['Tavrin Agents', 'Claude Agents']);
      assert.deepEqual(await texts(app, '.row.selected .row-name'), ['planner']);
      await shot(app, '1-workspace');

      // project tab: the home is the first session's directory
      await (await button(app, 'Project')).click();
      await waitFor('the project view', async () => (await texts(app, '.project .box-title')).includes('Available Skills'));
      assert.deepEqual(await texts(app, '.project .box-title'), ['Project Agents', 'Build', 'Test', 'Available Skills']);
      await (await button(app, 'Agents2')).click();

      // a new own agent
      await (await button(app, 'New Tavrin Agent')).click();
      const name = await waitFor('the name field', async () => (await app.driver.findElements(By.css('input[placeholder="my-agent"]')))[0]);
      await name.sendKeys('my agent');
      await app.driver.findElement(By.css('input[placeholder="What this agent does"]')).sendKeys('Does things');
      await (await button(app, 'Save')).click();
      const agentFile = path.join(home, '.tavrin/agents/my-agent.yaml');
      await waitFor('the agent file', () => exists(agentFile));
      assert.match(await fs.readFile(agentFile, 'utf8'), /^name: my agent\ndescription: Does things\nbinary: claude\nmodel: sonnet\n/);
      await waitFor('the new row', async () => (await texts(app, '.agents-panel .row-name')).includes('my agent'));
      assert.equal(await app.run(() => !!document.querySelector('input[placeholder="my-agent"]')), false);

      // a pipeline on the canvas: a stage, a parallel group, a third stage dragged to the top
      await (await button(app, 'Pipelines')).click();
      await (await button(app, 'New Pipeline')).click();
      await waitFor('the new pipeline', async () => (await status(app)) === 'unsaved');
      await choose(app, '.node[data-index="0"] select', 'reviewer');
      await (await button(app, 'Parallel')).click();
      await choose(app, '.node[data-index="1"] .member:nth-child(1) select', 'planner');
      await choose(app, '.node[data-index="1"] .member:nth-child(2) select', 'reviewer');
      await app.driver.findElement(By.css('.node[data-index="1"] .member:nth-child(2) input[type=checkbox]')).click();
      await shot(app, '2-group');
      await (await button(app, 'Stage')).click();
      await choose(app, '.node[data-index="2"] select', 'planner');
      await app.driver.findElement(By.css('.node[data-index="2"] input[placeholder="Role / instruction..."]')).sendKeys('Plan first');
      await shot(app, '3-open-stage');
      // Escape closes it (and only it), then it is dragged two slots up
      await chord(app, Key.ESCAPE);
      await waitFor('the stage closed', () => app.run(() => !document.querySelector('.node[data-index="2"] .stage-form')));
      const node = app.driver.findElement(By.css('.node[data-index="2"]'));
      await app.driver.actions().move({ origin: node }).press().move({ origin: Origin.POINTER, y: -40 })
        .move({ origin: Origin.POINTER, y: -160 }).release().perform();
      assert.ok(await app.run(() => !!document.querySelector('.agents-panel')));
      await waitFor('the moved stage', async () => (await texts(app, '.node[data-index="0"] .node-agent')).join() === 'planner');

      const firstFile = path.join(pipelines, 'new-pipeline.yaml');
      await waitFor('the automatic save', async () => (await status(app)) === 'saved' && exists(firstFile));
      const yaml = await fs.readFile(firstFile, 'utf8');
      assert.match(yaml, /^name: New Pipeline\n/);
      assert.match(yaml, /parallel:/);
      assert.match(yaml, /optional: true/);
      const listed = (await app.invoke('list_pipelines')).ok;
      assert.deepEqual(listed[0].stages.map((s) => s.parallel ? s.parallel.map((m) => [m.agent, m.optional ?? null]) : [s.agent, s.role]), [
        ['planner', 'Plan first'],
        ['reviewer', ''],
        [['planner', null], ['reviewer', true]],
      ]);
      assert.deepEqual(await texts(app, '.row.selected .row-name'), ['New Pipeline']);

      // rename: the old file goes, the new one is selected
      const nameField = app.driver.findElement(By.css('.editor .name-field'));
      await app.run(() => document.querySelector('.editor .name-field').select());
      await nameField.sendKeys('Code Review');
      const renamed = path.join(pipelines, 'code-review.yaml');
      await waitFor('the renamed file', async () => (await status(app)) === 'saved' && (await exists(renamed)) && !(await exists(firstFile)));
      await waitFor('the renamed row', async () => (await texts(app, '.row.selected .row-name')).join() === 'Code Review');

      // undo the last letter from the canvas, then redo it
      await app.run(() => document.activeElement.blur());
      await chord(app, Key.CONTROL, Key.SHIFT, 'z');
      await waitFor('the undone letter', () => app.run(() => document.querySelector('.editor .name-field').value === 'Code Revie'));
      await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'z');
      await waitFor('the redone letter', () => app.run(() => document.querySelector('.editor .name-field').value === 'Code Review'));
      await waitFor('saved again', async () => (await status(app)) === 'saved' && exists(renamed));

      // the run form launches the page runner's first stage session
      await (await button(app, 'Run Pipeline')).click();
      const task = await waitFor('the task field', async () => (await app.driver.findElements(By.css('.run-form textarea')))[0]);
      await task.sendKeys('Review the change');
      await shot(app, '4-run-form');
      await (await button(app, 'Launch Pipeline')).click();
      await waitFor('the workspace to close', () => app.run(() => !document.querySelector('.agents-panel')));
      await waitFor('the first stage session', () => app.run(() =>
        JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').some((s) => s.name === 'Code Review: planner')));

      // delete it through the confirmation
      await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'a');
      await (await button(app, 'Pipelines1')).click();
      const row = await waitFor('the pipeline row', async () => (await app.driver.findElements(By.css('.agents-panel .row')))[0]);
      await row.click();
      await (await button(app, 'Delete')).click();
      assert.deepEqual(await texts(app, '.dialog p'), ['Delete pipeline Code Review?', 'This cannot be undone.']);
      await shot(app, '5-confirm');
      await app.driver.findElement(By.css('.dialog .danger')).click();
      await waitFor('the file removed', async () => !(await exists(renamed)));
      await waitFor('the empty list', async () => (await texts(app, '.list-text')).join() === 'No pipelines yet. Create one to orchestrate your agents.');
    } finally {
      await app.quit();
    }
  });

  it('a long chain panned in steps moves every drawn node by each step, an open group at its head', async () => {
    const app = await startApp({ env: { SHELL: '/bin/sh' } });
    try {
      const group = { name: 'g', parallel: [{ name: 'a', agent: 'a' }, { name: 'b', agent: 'b' }] };
      const stages = [group, group, ...Array.from({ length: 12 }, (_, i) => ({ name: `s${i}`, agent: `s${i}`, role: 'r' }))];
      assert.ok((await app.invoke('save_pipeline', { name: 'Long', description: '', stages, oldFilePath: null })).ok);
      await waitFor('the page', () => app.run(() => !!document.querySelector('.terminal-outer')));
      await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'a');
      await (await button(app, 'Pipelines1')).click();
      await (await waitFor('the row', async () => (await app.driver.findElements(By.css('.agents-panel .row')))[0])).click();
      await (await waitFor('the group', async () => (await app.driver.findElements(By.css('.node[data-index="0"]')))[0])).click();
      await waitFor('the open group', () => app.run(() => !!document.querySelector('.node[data-index="0"].open')));
      const tops = () => app.run(() => Object.fromEntries([...document.querySelectorAll('.chain .node')]
        .map((node) => [node.dataset.index, node.getBoundingClientRect().top])));
      let before = await tops();
      const firsts = new Set();
      for (let step = 0; step < 8; step++) {
        await app.run(() => document.querySelector('.canvas').dispatchEvent(new WheelEvent('wheel', { deltaY: 200, bubbles: true, cancelable: true })));
        const after = await tops();
        const kept = Object.keys(after).filter((i) => i in before);
        assert.ok(kept.length > 0, `a node stays drawn at step ${step}`);
        for (const i of kept) assert.ok(Math.abs(after[i] - (before[i] - 200)) < 0.01, `node ${i} at step ${step}: ${before[i]} -> ${after[i]}`);
        firsts.add(Math.min(...Object.keys(after).map(Number)));
        before = after;
      }
      // the drawn stages started at several places, both groups' heights among those above them
      assert.ok(firsts.size >= 3 && Math.max(...firsts) >= 2, `first drawn stages ${[...firsts]}`);

      // a stage dragged while the canvas pans far away keeps its node and its place, and drops where it is taken
      await (await button(app, '100%')).click();
      const node = app.driver.findElement(By.css('.node[data-index="3"]'));
      await app.driver.actions().move({ origin: node }).press().move({ origin: Origin.POINTER, y: 40 }).perform();
      const held = await app.run(() => {
        const dragged = document.querySelector('.node[data-index="3"]');
        dragged.held = true;
        return dragged.getBoundingClientRect();
      });
      await app.run(() => document.querySelector('.canvas').dispatchEvent(new WheelEvent('wheel', { deltaY: 1500, bubbles: true, cancelable: true })));
      const panned = await app.run(() => {
        const dragged = document.querySelector('.node[data-index="3"]');
        return { held: dragged.held === true, first: Number(document.querySelector('.chain .node:not(.moving)').dataset.index), ...dragged.getBoundingClientRect().toJSON() };
      });
      assert.ok(panned.held && panned.first > 3, JSON.stringify(panned));
      assert.ok(Math.abs(panned.top - (held.top - 1500)) < 0.01 && Math.abs(panned.left - held.left) < 0.01, JSON.stringify([held, panned]));
      await app.driver.actions().move({ origin: Origin.POINTER, y: 60 }).release().perform();
      await waitFor('the dropped stage saved', async () => (await status(app)) === 'saved' &&
        (await app.invoke('list_pipelines')).ok[0].stages.slice(2, 5).map((st) => st.agent).join() === 's0,s2,s1');
    } finally {
      await app.quit();
    }
  });
});
