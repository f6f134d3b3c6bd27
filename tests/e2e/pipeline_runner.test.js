// The page's own pipeline runner in the real window, with a stand-in `claude` that works for a while printing a
// spinner before it answers: stages run one after another, a stage whose agent crashes fails its run, an optional
// one does not, a cancelled run says so, and agent sessions of one directory resume their own conversations after
// the page starts again.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, chord } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../ui/package.json'));
const { By, Key } = require('selenium-webdriver');

const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-pipeline-shots');
const FAKE_CLAUDE = path.join(here, '../standins/fake_claude.js');
// Longer than the quiet period after which a session that has answered falls idle (5 s), so a stage completed
// before its agent answered shows in the agent's own log.
const WORK_MS = 8000;
const TASK = 'Add a notes file to the project. END-OF-TASK';

const THREE = [
  { name: 'plan', agent: 'planner', role: 'Plan the change' },
  { name: 'build', agent: 'coder' },
  { name: 'check', agent: 'reviewer' },
];
const BREAKS = [
  { name: 'plan', agent: 'planner', role: 'FAIL at once' },
  { name: 'build', agent: 'coder' },
];
const OPTIONAL_BREAK = [
  { name: 'lint', agent: 'linter', role: 'FAIL at once', optional: true },
  { name: 'build', agent: 'coder' },
];

async function prepareHome(dirs) {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-pipeline-'));
  await fs.mkdir(path.join(home, 'bin'));
  for (const dir of dirs) await fs.mkdir(path.join(home, dir));
  await fs.symlink(FAKE_CLAUDE, path.join(home, 'bin/claude'));
  await fs.writeFile(path.join(home, '.bash_profile'), 'PATH="$HOME/bin:$PATH"\n');
  return home;
}

/** What the stand-ins recorded: starts, prompts, answers and exits, in order. */
async function agentLog(home) {
  const text = await fs.readFile(path.join(home, 'fake-claude.log'), 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// What the page shows of the runner and the sessions.
function view(app) {
  return app.run(() => ({
    sessions: JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]')
      .map(({ id, name, command, cwd, profileId, claudeSessionId }) => ({ id, name, command, cwd, profileId, claudeSessionId })),
    boxes: [...document.querySelectorAll('.pipeline-progress')].map((box) => ({
      name: box.querySelector('.name')?.textContent,
      count: box.querySelector('.count')?.textContent,
      outcome: box.querySelector('.outcome')?.textContent ?? null,
      cancel: !!box.querySelector('button[title="Cancel pipeline"]'),
      completed: box.classList.contains('completed'),
      rows: [...box.querySelectorAll('.stage')].map((row) => row.textContent.trim().replace(/\s+/g, ' ')),
    })),
  }));
}

// the box of the named run; the cancelled run of the same pipeline is told apart by its outcome
const box = async (app, name) => (await view(app)).boxes.find((b) => b.name === name && b.outcome !== 'cancelled');

function overview(app) {
  return app.run(() => {
    const panel = document.querySelector('.stage-overview');
    return panel && {
      title: panel.querySelector('.title').textContent,
      badge: panel.querySelector('.badge').textContent,
      stages: [...panel.querySelectorAll('.stage')].map((b) => b.textContent + (b.classList.contains('selected') ? ' *' : '')),
      header: [...panel.querySelectorAll('.output-header span')].map((span) => span.textContent).join(' | '),
      output: panel.querySelector('.output')?.textContent,
    };
  });
}

/** Whether the sidebar shows the named session working (its dot pulses while the session is active). */
const working = (app, name) => app.run((n) => [...document.querySelectorAll('.session-row')]
  .find((row) => row.querySelector('.name')?.textContent.trim() === n)?.querySelector('.status-dot').classList.contains('pulse'), name);

const shot = (app, name) => app.screenshot(path.join(shots, `${name}.png`));

async function dialog(app) {
  await chord(app, Key.CONTROL, Key.SHIFT, 'n');
  return waitFor('the new-session dialog', async () => (await app.driver.findElements(By.id('ns-dir'))).length > 0);
}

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

// The prompt as the page builds it.
function expectedPrompt(stage, index, total) {
  let prompt = `## Pipeline Stage ${index + 1}/${total}: ${stage.agent}\n\n`;
  if (stage.role) prompt += `**Your role:** ${stage.role}\n\n`;
  return `${prompt}## Task\n\n${TASK}`;
}

describe('page pipeline runner', () => {
  it('runs stages one after another, fails a run whose agent crashes unless the stage is optional, and cancels', async () => {
    const home = await prepareHome(['three', 'breaks', 'optional', 'cancelled']);
    const app = await startApp({ home, env: { SHELL: '/bin/bash', FAKE_CLAUDE_WORK_MS: String(WORK_MS) } });
    try {
      for (const [name, stages] of [['Three step', THREE], ['Breaks', BREAKS], ['Optional break', OPTIONAL_BREAK]]) {
        const saved = await app.invoke('save_pipeline', { name, description: '', stages, oldFilePath: null });
        assert.ok(saved.ok, saved.err);
      }
      await waitFor('the first terminal', async () => (await view(app)).sessions.length === 1);
      // a second profile, read when the page starts
      const configDir = path.join(home, '.claude-work');
      await app.run((dir) => localStorage.setItem('tavrin_profiles', JSON.stringify([
        { id: 'default', name: 'Default', isDefault: true, configDir: null, envVars: {} },
        { id: 'profile-1', name: 'Work', isDefault: false, configDir: dir, envVars: {} },
      ])), configDir);
      await app.driver.navigate().refresh();
      await waitFor('the page again', () => app.run(() => document.readyState === 'complete' && !!document.querySelector('.terminal-outer')));
      const dirOf = (name) => path.join(home, name);
      const inDir = async (name) => (await agentLog(home)).filter((e) => e.cwd === dirOf(name));

      // Cancelled while its first agent works: the box says so and the stage session is closed.
      await launch(app, 'Three step', dirOf('cancelled'), TASK);
      await waitFor('the first prompt of the run to cancel', async () => (await inDir('cancelled')).some((e) => e.event === 'prompt'), 60000);
      const cancelledSession = (await view(app)).sessions.at(-1);
      assert.equal(cancelledSession.name, 'Three step: planner');
      await app.driver.findElement(By.css('.pipeline-progress button[title="Cancel pipeline"]')).click();
      const cancelled = await waitFor('the cancelled run', async () =>
        (await view(app)).boxes.find((b) => b.outcome === 'cancelled'));
      assert.deepEqual(cancelled, {
        name: 'Three step', count: '0/3', outcome: 'cancelled', cancel: false, completed: false,
        rows: ['○ planner', '○ coder', '○ reviewer'],
      });
      await waitFor('the stage session closed', async () => !(await view(app)).sessions.some((s) => s.id === cancelledSession.id));
      await shot(app, '1-cancelled');

      await launch(app, 'Optional break', dirOf('optional'), TASK);
      await launch(app, 'Three step', dirOf('three'), TASK, 'Work');

      // The second stage starts only once the first agent has answered.
      await waitFor('the second stage of three', async () => (await box(app, 'Three step'))?.rows[1] === '● coder', 90000);
      await shot(app, '2-running');
      await app.run(() => document.querySelector('.detail-button').click());
      await waitFor('the stage overview', () => overview(app));
      await app.driver.findElement(By.xpath("//div[contains(@class, 'stage-overview')]//button[normalize-space()='planner']")).click();
      const first = await overview(app);
      assert.equal(first.title, 'Three step');
      assert.equal(first.badge, 'running');
      assert.deepEqual(first.stages, ['planner *', 'coder', 'reviewer']);
      assert.equal(first.header, 'plan | ✓ Completed');
      // its terminal's last screen, not a wait for output
      assert.match(first.output, /Stage 1 done\./);
      assert.doesNotMatch(first.output, /waiting for output/);
      await shot(app, '3-stage-overview');
      // the sidebar tells the same: the second agent works, the first has finished
      await waitFor('the second prompt', async () => (await inDir('three')).some((e) => e.event === 'prompt' && e.stage === 2), 60000);
      assert.equal(await working(app, 'Three step: coder'), true);
      assert.equal(await working(app, 'Three step: planner'), false);

      // A crashing agent fails its stage and its run, and no later stage starts.
      await launch(app, 'Breaks', dirOf('breaks'), TASK);
      const failed = await waitFor('the failed run', async () => {
        const b = await box(app, 'Breaks');
        return b?.outcome === 'failed' && b;
      }, 60000);
      assert.deepEqual(failed, {
        name: 'Breaks', count: '0/2', outcome: 'failed', cancel: false, completed: false, rows: ['✗ planner failed', '○ coder'],
      });
      const failedView = await waitFor('the failed stage in the overview', async () => {
        const o = await overview(app);
        return o?.title === 'Breaks' && o.badge === 'failed' && /agent crashed/.test(o.output) && o;
      });
      assert.deepEqual(failedView.stages, ['planner *', 'coder']);
      assert.equal(failedView.header, 'plan | ✗ Failed');
      await shot(app, '4-failed');

      // The optional stage's failure let its run go on.
      await waitFor('the run past its optional failure', async () => (await box(app, 'Optional break'))?.completed, 90000);
      assert.deepEqual(await box(app, 'Optional break'), {
        name: 'Optional break', count: '1/2', outcome: null, cancel: false, completed: true, rows: ['✗ linter failed', '✓ coder'],
      });
      await waitFor('the three stages completed', async () => (await box(app, 'Three step'))?.count === '3/3', 120000);
      assert.deepEqual(await box(app, 'Three step'), {
        name: 'Three step', count: '3/3', outcome: null, cancel: false, completed: true, rows: ['✓ planner', '✓ coder', '✓ reviewer'],
      });
      await shot(app, '5-completed');

      // The agents' own log: each stage of the three started after the one before it had answered.
      const three = await inDir('three');
      const starts = three.filter((e) => e.event === 'start');
      const prompts = three.filter((e) => e.event === 'prompt');
      const answers = three.filter((e) => e.event === 'answer');
      assert.equal(starts.length, 3);
      assert.deepEqual(prompts.map((e) => e.prompt.replace(/\n$/, '')), THREE.map((s, i) => expectedPrompt(s, i, 3)));
      assert.deepEqual(answers.map((e) => e.stage), [1, 2, 3]);
      for (let i = 1; i < 3; i++) assert.ok(starts[i].t > answers[i - 1].t, `stage ${i + 1} started before stage ${i} answered`);
      for (let i = 0; i < 3; i++) assert.ok(answers[i].t - prompts[i].t >= WORK_MS);
      // the chosen profile reaches every stage terminal
      const stageSessions = (await view(app)).sessions.filter((s) => s.cwd === dirOf('three'));
      assert.deepEqual(stageSessions.map((s) => [s.name, s.command, s.profileId]),
        THREE.map((s) => [`Three step: ${s.agent}`, 'claude', 'profile-1']));
      // the crashed run started nothing after its failed stage; the optional one did
      assert.deepEqual((await inDir('breaks')).map((e) => e.event), ['start', 'prompt', 'exit']);
      assert.deepEqual((await inDir('optional')).map((e) => e.event), ['start', 'prompt', 'exit', 'start', 'prompt', 'answer']);
    } finally {
      await app.quit();
    }
  });

  it('agent sessions of one directory started 1 s apart resume their own conversations', async () => {
    const home = await prepareHome(['project']);
    const app = await startApp({ home, env: { SHELL: '/bin/bash', FAKE_CLAUDE_WORK_MS: '0' } });
    try {
      const project = path.join(home, 'project');
      await waitFor('the first terminal', async () => (await view(app)).sessions.length === 1);
      for (let n = 0; n < 2; n++) {
        if (n > 0) await new Promise((resolve) => setTimeout(resolve, 1000));
        await dialog(app);
        await app.driver.findElement(By.id('ns-command')).sendKeys('claude');
        const dirField = app.driver.findElement(By.id('ns-dir'));
        await dirField.clear();
        await dirField.sendKeys(project);
        await chord(app, Key.CONTROL, Key.ENTER);
        await waitFor('the dialog to close', async () => (await app.driver.findElements(By.id('ns-dir'))).length === 0);
      }
      const agents = await waitFor('both sessions to know their Claude session', async () => {
        const found = (await view(app)).sessions.filter((s) => s.command === 'claude');
        return found.length === 2 && found.every((s) => s.claudeSessionId) && found;
      }, 60000);
      assert.notEqual(agents[0].claudeSessionId, agents[1].claudeSessionId);

      // Which stand-in answers in each session's terminal: its own log names the conversation it runs.
      const conversationIn = async (sessionId, word) => {
        const typed = await app.invoke('write_pty', { sessionId, data: `${word}\r` });
        assert.ok('ok' in typed, typed.err);
        const prompt = await waitFor(`the prompt ${word}`, async () => (await agentLog(home)).find((e) => e.prompt === word));
        return { id: prompt.id, args: prompt.args };
      };
      for (const [n, s] of agents.entries())
        assert.deepEqual(await conversationIn(s.id, `who-${n}`), { id: s.claudeSessionId, args: [] });

      await app.driver.navigate().refresh();
      await waitFor('both agents started again', async () =>
        (await agentLog(home)).filter((e) => e.event === 'start' && e.args[0] === '--resume').length === 2, 60000);
      for (const [n, s] of agents.entries())
        assert.deepEqual(await conversationIn(s.id, `again-${n}`), { id: s.claudeSessionId, args: ['--resume', s.claudeSessionId] });
    } finally {
      await app.quit();
    }
  });
});
