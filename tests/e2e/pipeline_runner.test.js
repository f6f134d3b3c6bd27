// The page's own pipeline runner in the real window: a two-stage pipeline launched from the new-session dialog
// runs one fake agent session per stage, types each stage prompt, completes with nothing typed by hand, and a
// cancelled run ends its stage session.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, chord } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { By, Key } = require('selenium-webdriver');

const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-pipeline-shots');
const TASK = 'Add a notes file to the project. END-OF-TASK';
const CONFIRM_TASK = 'CONFIRM each edit. END-OF-TASK';

// A stand-in for the Claude command-line tool: it prints its prompt line, reads one prompt in raw mode up to the
// end of the task, records what it read with its directory and configuration directory, answers and falls idle;
// a task that asks for confirmation gets a question that waits for the user instead.
const FAKE_CLAUDE = `#!/usr/bin/env node
const fs = require('fs');
const path = require('path');
process.stdout.write('\\x1b[1m* Welcome to Claude Code\\x1b[0m\\r\\n\\r\\n> ');
process.stdin.setRawMode(true);
let read = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  read = Buffer.concat([read, chunk]);
  const text = read.toString('utf8');
  if (!/END-OF-TASK[\\r\\n]$/.test(text)) return;
  read = Buffer.alloc(0);
  const dir = path.join(process.env.HOME, 'prompts');
  fs.mkdirSync(dir, { recursive: true });
  const n = fs.readdirSync(dir).length + 1;
  const record = { prompt: text, cwd: process.cwd(), configDir: process.env.CLAUDE_CONFIG_DIR ?? null };
  fs.writeFileSync(path.join(dir, n + '.json'), JSON.stringify(record));
  if (text.includes('CONFIRM')) process.stdout.write('\\r\\nEdit notes.md\\r\\n Do you want to proceed?\\r\\n');
  else process.stdout.write('\\r\\nDone: notes.md written.\\r\\n\\r\\n> ');
});
`;

const STAGES = [
  { name: 'plan', agent: 'planner', role: 'Plan the change' },
  { name: 'build', agent: 'coder' },
];

// The prompt as the page builds it; the terminal turns the closing CR into LF while it is in line mode, which it
// is when the prompt arrives before the agent has switched it to raw mode.
function expectedPrompt(stage, index, total) {
  let prompt = `## Pipeline Stage ${index + 1}/${total}: ${stage.agent}\n\n`;
  if (stage.role) prompt += `**Your role:** ${stage.role}\n\n`;
  return `${prompt}## Task\n\n${TASK}`;
}

async function prepareHome() {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-pipeline-'));
  await fs.mkdir(path.join(home, 'bin'));
  await fs.mkdir(path.join(home, 'project'));
  await fs.writeFile(path.join(home, 'bin/claude'), FAKE_CLAUDE, { mode: 0o755 });
  await fs.writeFile(path.join(home, '.bash_profile'), 'PATH="$HOME/bin:$PATH"\n');
  return home;
}

async function prompts(home) {
  const dir = path.join(home, 'prompts');
  const names = await fs.readdir(dir).catch(() => []);
  const records = [];
  for (let n = 1; n <= names.length; n++) records.push(JSON.parse(await fs.readFile(path.join(dir, `${n}.json`), 'utf8')));
  return records;
}

// What the page shows of the runner and the sessions.
function view(app) {
  return app.run(() => ({
    sessions: JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]')
      .map(({ id, name, command, cwd, profileId }) => ({ id, name, command, cwd, profileId })),
    activeSession: Number(localStorage.getItem('tavrin_active_session')),
    boxes: [...document.querySelectorAll('.pipeline-progress')].map((box) => ({
      name: box.querySelector('.name')?.textContent,
      count: box.querySelector('.count')?.textContent,
      cancel: !!box.querySelector('button[title="Cancel pipeline"]'),
      completed: box.classList.contains('completed'),
      marks: [...box.querySelectorAll('.stage .mark')].map((mark) => mark.textContent).join(''),
    })),
  }));
}

const shot = (app, name) => app.screenshot(path.join(shots, `${name}.png`));

/** Opens the new-session dialog on its Pipeline tab and launches the named pipeline on `task`, with a profile when named. */
async function launch(app, pipelineName, dir, task, profileName) {
  await chord(app, Key.CONTROL, Key.SHIFT, 'n');
  const driver = app.driver;
  const tab = await waitFor('the Pipeline tab', async () => {
    const [button] = await driver.findElements(By.xpath("//button[normalize-space()='Pipeline']"));
    return button;
  });
  await tab.click();
  const card = await waitFor('the pipeline card', async () => {
    const [found] = await driver.findElements(
      By.xpath(`//button[.//span[normalize-space()='${pipelineName}'] and .//span[contains(., ' stages')]]`));
    return found;
  });
  await card.click();
  await driver.findElement(By.id('ns-task')).sendKeys(task);
  if (profileName) {
    await driver.findElement(By.css('[data-list="profile"] .trigger')).click();
    const option = await waitFor('the profile option', async () =>
      (await driver.findElements(By.xpath(`//button[@role='option' and normalize-space()='${profileName}']`)))[0]);
    await option.click();
    await waitFor('the chosen profile', async () =>
      (await app.run(() => document.querySelector('[data-list="profile"] .trigger .text').textContent)) === profileName);
  }
  // the directory last, since its completions may cover the fields below it; Ctrl+Enter launches from there
  const dirField = driver.findElement(By.id('ns-pipe-dir'));
  await dirField.clear();
  await dirField.sendKeys(dir);
  await chord(app, Key.CONTROL, Key.ENTER);
  await waitFor('the dialog to close', async () => (await driver.findElements(By.id('ns-task'))).length === 0);
}

describe('page pipeline runner', () => {
  it('runs a two-stage pipeline through two agent sessions and cancels a second run', async () => {
    const home = await prepareHome();
    const app = await startApp({ home, env: { SHELL: '/bin/bash' } });
    try {
      const saved = await app.invoke('save_pipeline', { name: 'Two step', description: 'plan, then build', stages: STAGES, oldFilePath: null });
      assert.ok(saved.ok, saved.err);
      const project = path.join(home, 'project');
      await waitFor('the first terminal', async () => (await view(app)).sessions.length === 1);
      // a second profile, read when the page starts
      const configDir = path.join(home, '.claude-work');
      await app.run((dir) => localStorage.setItem('tavrin_profiles', JSON.stringify([
        { id: 'default', name: 'Default', isDefault: true, configDir: null, envVars: {} },
        { id: 'profile-1', name: 'Work', isDefault: false, configDir: dir, envVars: {} },
      ])), configDir);
      await app.driver.navigate().refresh();
      await waitFor('the page again', () => app.run(() => document.readyState === 'complete' && !!document.querySelector('.terminal-outer')));

      await launch(app, 'Two step', `${project}/`, TASK, 'Work');
      let state = await waitFor('the first stage session', async () => {
        const v = await view(app);
        return v.sessions.length === 2 && v;
      });
      const first = state.sessions[1];
      assert.deepEqual(first, { id: first.id, name: 'Two step: planner', command: 'claude', cwd: project, profileId: 'profile-1' });
      assert.equal(state.activeSession, first.id);

      state = await waitFor('the second stage session', async () => {
        const v = await view(app);
        return v.sessions.length === 3 && v.boxes[0]?.marks === '✓●' && v;
      }, 60000);
      const second = state.sessions[2];
      assert.deepEqual(second, { id: second.id, name: 'Two step: coder', command: 'claude', cwd: project, profileId: 'profile-1' });
      assert.deepEqual(state.boxes, [{ name: 'Two step', count: '1/2', cancel: true, completed: false, marks: '✓●' }]);
      await shot(app, '1-second-stage');

      state = await waitFor('the run to complete', async () => {
        const v = await view(app);
        return v.boxes[0]?.count === '2/2' && v;
      }, 60000);
      assert.deepEqual(state.boxes, [{ name: 'Two step', count: '2/2', cancel: false, completed: true, marks: '✓✓' }]);
      // both stage sessions stay open
      assert.equal(state.sessions.length, 3);
      // Under load an agent may start after its stage has fallen idle; its prompt waits in the terminal for it.
      const records = await waitFor('both prompts read', async () => {
        const read = await prompts(home);
        return read.length === 2 && read;
      });
      records.forEach((record, index) => {
        assert.equal(record.prompt.slice(0, -1), expectedPrompt(STAGES[index], index, 2));
        assert.match(record.prompt.slice(-1), /[\r\n]/);
        assert.equal(record.cwd, project);
        // the chosen profile reaches every stage terminal
        assert.equal(record.configDir, configDir);
      });
      await shot(app, '2-completed');

      // The second run's agent asks a question, so its stage waits for the user until cancelled. (A stage falls
      // idle 4 s after its prompt was typed whatever the agent does, so an agent that starts later than that
      // asks its question one stage later.)
      await launch(app, 'Two step', project, CONFIRM_TASK);
      await waitFor('the question of the second run\'s agent', async () => (await prompts(home)).length === 3);
      // running runs come first in the sidebar
      state = await view(app);
      assert.equal(state.boxes.length, 2);
      assert.deepEqual(state.boxes[1], { name: 'Two step', count: '2/2', cancel: false, completed: true, marks: '✓✓' });
      const running = state.boxes[0];
      assert.ok(['●○', '✓●'].includes(running.marks), running.marks);
      const current = running.marks.indexOf('●');
      assert.deepEqual(running, { name: 'Two step', count: `${current}/2`, cancel: true, completed: false, marks: running.marks });

      await app.run(() => document.querySelector('.detail-button').click());
      const overview = await waitFor('the stage overview', () => app.run(() => {
        const panel = document.querySelector('.stage-overview');
        return panel && {
          title: panel.querySelector('.title').textContent,
          badge: panel.querySelector('.badge').textContent,
          task: panel.querySelector('.task').textContent,
          stages: [...panel.querySelectorAll('.stage')].map((b) => b.textContent + (b.classList.contains('selected') ? ' *' : '')),
          output: panel.querySelector('.output')?.textContent,
        };
      }));
      const stages = ['planner', 'coder'];
      stages[current] += ' *';
      assert.deepEqual(overview, { title: 'Two step', badge: 'running', task: CONFIRM_TASK, stages, output: '(waiting for output...)' });
      await shot(app, '3-stage-overview');

      // the current stage's session is the newest one
      const before = (await view(app)).sessions;
      const stageSession = before.at(-1);
      assert.equal(stageSession.name, `Two step: ${STAGES[current].agent}`);
      const [box] = await app.driver.findElements(By.css('.pipeline-progress'));
      await box.findElement(By.css('button[title="Cancel pipeline"]')).click();
      state = await waitFor('the cancelled run', async () => {
        const v = await view(app);
        return v.sessions.length === before.length - 1 && v;
      });
      assert.ok(!state.sessions.some((s) => s.id === stageSession.id));
      // the cancelled run is listed after the running ones, which are none now; its interrupted stage is pending
      assert.equal(state.boxes[0].marks, '✓✓');
      assert.deepEqual(state.boxes[1], { name: 'Two step', count: `${current}/2`, cancel: false, completed: false, marks: current === 0 ? '○○' : '✓○' });
      assert.equal(await app.run(() => !!document.querySelector('.stage-overview')), false);
      const write = await app.invoke('write_pty', { sessionId: stageSession.id, data: 'x' });
      assert.equal(write.err, 'Session not found');
      await shot(app, '4-cancelled');
    } finally {
      await app.quit();
    }
  });
});
