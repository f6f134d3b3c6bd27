// The new-session and space dialogs, the command palette and the sidebar search in the real window: keys, clicks,
// the real directory completion and a real shell started where the dialog says.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, chord, typeText } from './harness.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { By, Key } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');

const env = { SHELL: '/bin/bash' };
const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-dialog-shots');

const shot = (app, name) => app.screenshot(path.join(shots, `${name}.png`));

const click = async (app, css) => (await app.driver.findElement(By.css(css))).click();
const clickText = async (app, tag, text) => (await app.driver.findElement(By.xpath(`//${tag}[normalize-space()="${text}"]`))).click();

// What the page shows of the dialogs and the sessions.
function view(app) {
  return app.run(() => ({
    dialog: document.querySelector('[role="dialog"]')?.getAttribute('aria-label') ?? null,
    focused: document.activeElement?.id || document.activeElement?.getAttribute('placeholder') || document.activeElement?.tagName,
    name: document.querySelector('#space-name')?.value ?? null,
    query: document.querySelector('.palette input')?.value ?? null,
    directory: document.querySelector('#ns-dir')?.value ?? null,
    suggestions: [...document.querySelectorAll('.directory-field .suggestion')].map((s) => s.textContent.trim()),
    rows: [...document.querySelectorAll('.result-list .row')].map((r) => r.textContent.trim()),
    sessions: JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]'),
    activeSession: localStorage.getItem('tavrin_active_session'),
    spaces: JSON.parse(localStorage.getItem('tavrin_spaces') ?? '[]'),
    panes: [...document.querySelectorAll('.space-view.shown [data-pane-id]')].map((leaf) =>
      [...leaf.querySelectorAll('.xterm-rows > div')].map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n')),
  }));
}

// waitFor that leaves a screenshot and the page's view when it times out
async function until(app, what, check, name = what.replace(/\W+/g, '-')) {
  try {
    return await waitFor(what, check);
  } catch (error) {
    await shot(app, `failed-${name}`).catch(() => {});
    const { panes, ...rest } = await view(app).catch(() => ({}));
    error.message += `\n${JSON.stringify(rest)}\n${JSON.stringify(panes)}`;
    throw error;
  }
}

const prompted = (text) => /[$#] ?$/m.test(text ?? '');

describe('dialogs and palette', () => {
  it('creates a session through the dialog in a directory found by completion', async () => {
    const app = await startApp({ env });
    try {
      for (const dir of ['projects/alpha', 'projects/beta', 'prototypes', 'public']) {
        await fs.mkdir(path.join(app.home, dir), { recursive: true });
      }
      await fs.mkdir(path.join(app.home, '.tavrin/pipelines'), { recursive: true });
      await fs.writeFile(path.join(app.home, '.tavrin/pipelines/review.yaml'),
        'name: review\nstages:\n  - agent: coder\n  - agent: reviewer\n');
      await until(app, 'the first prompt', async () => prompted((await view(app)).panes[0]));

      await chord(app, Key.CONTROL, Key.SHIFT, 'n');
      let state = await until(app, 'the dialog', async () => {
        const v = await view(app);
        return v.dialog === 'New Session' && v.focused === 'ns-dir' && v;
      });
      assert.equal(state.directory, '~');
      await chord(app, Key.CONTROL, 'a');
      await typeText(app, '~/pro');
      state = await until(app, 'the completions of ~/pro', async () => {
        const v = await view(app);
        return v.suggestions.length > 0 && v;
      });
      assert.deepEqual(state.suggestions, ['~/projects', '~/prototypes']);
      await shot(app, '1-new-session');
      await typeText(app, Key.ESCAPE);
      state = await view(app);
      assert.equal(state.dialog, 'New Session', 'Escape with the list open closes only the list');
      assert.deepEqual(state.suggestions, []);

      await typeText(app, 'j');
      await until(app, 'the completions of ~/proj', async () => (await view(app)).suggestions.join() === '~/projects');
      await typeText(app, Key.TAB);
      state = await until(app, 'the completions of ~/projects/', async () => {
        const v = await view(app);
        return v.directory === '~/projects/' && v.suggestions.length === 2 && v;
      });
      assert.deepEqual(state.suggestions, ['~/projects/alpha', '~/projects/beta']);
      await typeText(app, Key.ARROW_DOWN + Key.ARROW_DOWN + Key.ENTER);
      await until(app, 'the chosen directory', async () => (await view(app)).directory === '~/projects/beta/');

      await clickText(app, 'button', 'Pipeline');
      await until(app, 'the pipeline tab', async () => (await view(app)).focused === 'ns-pipe-dir');
      await until(app, 'the pipeline list', () => app.run(() => document.querySelectorAll('.pipeline').length === 1));
      await shot(app, '2-pipeline-tab');
      await clickText(app, 'button', 'Session');
      await until(app, 'the session tab', async () => (await view(app)).focused === 'ns-dir');

      // A directory that does not exist is refused in the field, and nothing is created.
      await chord(app, Key.CONTROL, 'a');
      await typeText(app, '~/projects/gamma');
      await clickText(app, 'button', 'Create');
      await until(app, 'the directory error', () =>
        app.run(() => document.querySelector('#ns-dir-error')?.textContent === 'No such directory'));
      state = await view(app);
      assert.equal(state.dialog, 'New Session');
      assert.equal(state.sessions.length, 1);
      await shot(app, '2b-missing-directory');
      await chord(app, Key.CONTROL, 'a');
      await typeText(app, '~/projects/beta/');
      await until(app, 'the error cleared', () => app.run(() => !document.querySelector('#ns-dir-error')));

      await clickText(app, 'button', 'Create');
      state = await until(app, 'the new session', async () => {
        const v = await view(app);
        return v.dialog === null && v.sessions.length === 2 && v;
      });
      assert.equal(state.sessions[1].cwd, '~/projects/beta');
      await until(app, 'its prompt', async () => prompted((await view(app)).panes[0]));
      await typeText(app, 'pwd\n');
      await until(app, 'pwd in the new pane', async () =>
        (await view(app)).panes[0].split('\n').some((line) => line.trim() === path.join(app.home, 'projects/beta')));

      // The sidebar search takes the palette shortcut while the sidebar is shown.
      await chord(app, Key.CONTROL, Key.SHIFT, 'k');
      state = await until(app, 'the sidebar search', async () => {
        const v = await view(app);
        return v.focused === 'Search or command...' && v;
      });
      assert.equal(state.dialog, null);
      await typeText(app, 'term');
      await until(app, 'the search results', async () => (await view(app)).rows.length === 1);
      await shot(app, '3-sidebar-search');
      await typeText(app, Key.ESCAPE);

      await chord(app, Key.CONTROL, Key.SHIFT, 'b');
      await chord(app, Key.CONTROL, Key.SHIFT, 'k');
      state = await until(app, 'the palette', async () => {
        const v = await view(app);
        return v.dialog === 'Command Palette' && v.focused === 'Type a command or session name...' && v;
      });
      await shot(app, '4-palette');
      await typeText(app, 'termin');
      state = await until(app, 'the matching session', async () => {
        const v = await view(app);
        return v.rows.length === 1 && v;
      });
      assert.match(state.rows[0], /^Switch to terminal/);
      await typeText(app, Key.ENTER);
      state = await until(app, 'the first session active', async () => {
        const v = await view(app);
        return v.dialog === null && v.activeSession === '1' && v;
      });
    } finally {
      await app.quit();
    }
  });

  it('creates a space through the dialog', async () => {
    const app = await startApp({ env });
    try {
      await fs.mkdir(path.join(app.home, 'work/site'), { recursive: true });
      await until(app, 'the first prompt', async () => prompted((await view(app)).panes[0]));
      await click(app, 'button[title="New..."]');
      await clickText(app, 'button', 'New Space');
      await until(app, 'the space dialog', async () => {
        const v = await view(app);
        return v.dialog === 'New Space' && v.focused === 'space-name';
      });
      await typeText(app, 'Work');
      await click(app, '#space-dir');
      await typeText(app, '~/wo');
      await until(app, 'the completion', async () => (await view(app)).suggestions.join() === '~/work');
      await typeText(app, Key.TAB);
      await until(app, 'the next level', async () => (await view(app)).suggestions.join() === '~/work/site');
      await click(app, '.swatch[title="#EF4444"]');
      await click(app, '.swatch[title="#0D9488"]');
      await shot(app, '5-space-dialog');
      await chord(app, Key.CONTROL, Key.ENTER);
      const state = await until(app, 'the new space', async () => {
        const v = await view(app);
        return v.dialog === null && v.spaces.length === 2 && v;
      });
      assert.deepEqual(
        { name: state.spaces[1].name, color: state.spaces[1].color, bgColor: state.spaces[1].bgColor, directory: state.spaces[1].directory },
        { name: 'Work', color: '#EF4444', bgColor: '#0D9488', directory: '~/work' });
    } finally {
      await app.quit();
    }
  });
});
