import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chord, startApp, waitFor } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { By, Key } = require('selenium-webdriver');

const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-e2e-shots');

// Written by hand: a .yml name, no stage names, and a last stage with a role and no agent.
const REVIEW = `name: Review
description: Reviews a change
stages:
  - agent: planner
    role: Plan the review
  - agent: reviewer
  - parallel:
      - agent: reviewer
      - agent: planner
        optional: true
  - role: Check the summary
`;

const status = (app) => app.run(() => document.querySelector('.editor .status')?.textContent);
const exists = (file) => fs.access(file).then(() => true, () => false);

describe('pipeline autosave', () => {
  it('a hand-written review.yml keeps its four stages and its name; a new blank stage shows it is not saved', async () => {
    const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-autosave-'));
    const pipelines = path.join(home, '.tavrin/pipelines');
    await fs.mkdir(pipelines, { recursive: true });
    const file = path.join(pipelines, 'review.yml');
    await fs.writeFile(file, REVIEW);
    const app = await startApp({ home });
    try {
      await waitFor('the first terminal', () => app.run(() => !!document.querySelector('.terminal-outer')));
      await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'a');
      const tab = await waitFor('the Pipelines tab', async () =>
        (await app.driver.findElements(By.xpath("//button[starts-with(normalize-space(), 'Pipelines')]")))[0]);
      await tab.click();
      const row = await waitFor('the Review row', async () =>
        (await app.driver.findElements(By.xpath("//*[contains(@class,'row-name') and text()='Review']")))[0]);
      await row.click();
      const description = await waitFor('the editor', async () => (await app.driver.findElements(By.css('.description-field')))[0]);
      await description.sendKeys(' today');
      await waitFor('the change waiting', async () => (await status(app)) === 'unsaved');
      await waitFor('the automatic save', async () => (await status(app)) === 'saved');

      assert.equal(await exists(path.join(pipelines, 'review.yaml')), false);
      const listed = (await app.invoke('list_pipelines')).ok;
      assert.deepEqual(listed.map((p) => path.basename(p.file_path)), ['review.yml']);
      assert.equal(listed[0].description, 'Reviews a change today');
      assert.deepEqual(listed[0].stages.map((s) => s.parallel ? s.parallel.map((m) => m.agent) : [s.agent ?? null, s.role ?? null]), [
        ['planner', 'Plan the review'],
        ['reviewer', null],
        ['reviewer', 'planner'],
        [null, 'Check the summary'],
      ]);

      // a stage added now, without an agent, is shown as not saved and stays out of the file
      await (await app.driver.findElement(By.xpath("//button[normalize-space()='Stage']"))).click();
      await chord(app, Key.ESCAPE);
      await waitFor('the badge', () => app.run(() => document.querySelector('.node[data-index="4"] .unsaved-badge')?.textContent));
      await waitFor('the save after it', async () => (await status(app)) === 'saved');
      await app.screenshot(path.join(shots, 'pipeline-not-saved.png'));
      assert.equal((await app.invoke('list_pipelines')).ok[0].stages.length, 4);
    } finally {
      await app.quit();
    }
  });
});
