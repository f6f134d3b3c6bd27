// The keyboard in the real window: after every navigation the user can type on into the pane that looks focused,
// driven with real pointer and key input. Each step of the table acts, types `echo focus-<n>` and Enter, and reads
// that the shell of the focused pane ran it, with exactly one pane looking focused.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { chord, startApp, typeText, waitFor } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { Button, Key, Origin } = require('selenium-webdriver');

const run = promisify(execFile);
const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-focus-shots');

const session = (id, fields = {}) => ({
  id, name: `s${id}`, type: 'terminal', status: 'new', spaceId: 'default', pinned: false,
  order: id, createdAt: Date.now(), lastActivity: id, cwd: `~/d${id}`, ...fields,
});

/**
 * A temporary home whose native store holds the given page keys; every session's directory exists and the shell's
 * prompt names it ("[d2]> "), so a line run shows which session's shell ran it.
 */
async function prepareHome(stored, ids) {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-focus-'));
  const stores = path.join(home, '.local/share/com.tavrin.app/stores');
  await fs.mkdir(stores, { recursive: true });
  for (const [key, value] of Object.entries(stored)) {
    await fs.writeFile(path.join(stores, `${key}.json`), typeof value === 'string' ? value : JSON.stringify(value));
  }
  for (const id of ids) await fs.mkdir(path.join(home, `d${id}`));
  await fs.writeFile(path.join(home, '.bash_profile'), "PS1='[\\W]> '\n");
  return home;
}

const point = (x, y) => ({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT });

function box(app, selector) {
  return app.run((s) => {
    const element = document.querySelector(s);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
}

async function click(app, selector) {
  const target = await waitFor(selector, () => box(app, selector));
  await app.driver.actions().move(point(target.x, target.y)).click().perform();
}

/** Clicks the first element matching the selector whose text is `text`. */
async function clickText(app, selector, text) {
  const target = await waitFor(`${selector} "${text}"`, () =>
    app.run((s, t) => {
      const element = [...document.querySelectorAll(s)].find((e) => e.textContent.trim() === t);
      if (!element) return null;
      const r = element.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, selector, text));
  await app.driver.actions().move(point(target.x, target.y)).click().perform();
}

// A real secondary click through the X server: the driver's own leaves the button held in the page.
async function rightClick(app, selector) {
  const target = await waitFor(selector, () => box(app, selector));
  await run('xdotool', ['mousemove', '--window', await app.windowId(), String(Math.round(target.x)), String(Math.round(target.y)), 'click', '3']);
}

async function drag(app, from, to) {
  const actions = app.driver.actions().move(point(from.x, from.y)).press(Button.LEFT);
  for (let i = 1; i <= 6; i++) {
    actions.move({ ...point(from.x + ((to.x - from.x) * i) / 6, from.y + ((to.y - from.y) * i) / 6), duration: 20 });
  }
  await actions.release(Button.LEFT).perform();
}

/** The shown slide of the sidebar (the all-spaces slide is the first). */
const shownSlide = (app) =>
  app.run(() => {
    const track = document.querySelector('.track');
    const slides = [...track.children];
    const left = track.parentElement.getBoundingClientRect().left;
    return slides.findIndex((s) => Math.abs(s.getBoundingClientRect().left - left) < 2) + 1;
  });

/** A selector of the shown slide's row of a session. */
const row = async (app, id) => `.track > .slide:nth-child(${await shownSlide(app)}) [data-session-id="${id}"]`;

/**
 * What looks focused and what has the keyboard: the panes marked focused (the ring, and the bar cursor of a
 * terminal that believes it has the focus), the pane whose terminal has the keyboard, and the highlighted row.
 */
function focusState(app) {
  return app.run(() => {
    const view = document.querySelector('.space-view.shown');
    const leaves = [...view.querySelectorAll('[data-pane-id]')];
    const keyboard = document.activeElement?.classList.contains('xterm-helper-textarea')
      ? leaves.findIndex((l) => l.contains(document.activeElement))
      : -1;
    const activeRows = [...document.querySelectorAll('.track > .slide .session-row.active')].map((r) => Number(r.dataset.sessionId));
    return {
      panes: leaves.length,
      keyboard,
      focusedTerminals: [...document.querySelectorAll('.xterm.focus')].map((t) => leaves.findIndex((l) => l.contains(t))),
      barCursors: [...document.querySelectorAll('.xterm-rows .xterm-cursor-bar')].map((c) => leaves.findIndex((l) => l.contains(c))),
      rings: leaves.map((l, i) => (l.classList.contains('focused') ? i : -1)).filter((i) => i >= 0),
      activeRow: [...new Set(activeRows)],
      sidebarShown: document.querySelector('.track') !== null,
      active: document.activeElement?.tagName ?? null,
    };
  });
}

/** The lines of the terminal in the pane at `index` of the shown view. */
const paneLines = (app, index) =>
  app.run((i) => {
    const leaf = document.querySelectorAll('.space-view.shown [data-pane-id]')[i];
    return leaf ? [...leaf.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.trimEnd()) : [];
  }, index);

const detailDirectory = (app) =>
  app.run(() => {
    const rowOf = [...document.querySelectorAll('.detail-panel .row')].find((r) => r.querySelector('.label').textContent === 'Directory');
    return rowOf?.querySelector('.value').textContent ?? null;
  });

const storedIds = (app) => app.run(() => JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').map((s) => [s.id, s.spaceId]));

const COMMAND = [Key.CONTROL, Key.SHIFT];

describe('the keyboard follows every navigation', () => {
  it('types into the focused pane after each action, and the active session stays in sight', async () => {
    const ids = [1, 2, 3, 4];
    const home = await prepareHome({
      tavrin_spaces: [
        { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
        { id: 'space-2', name: 'Two', color: '#3B82F6', order: 1 },
      ],
      tavrin_active_space: 'default',
      tavrin_sessions: [session(1), session(2), session(3, { spaceId: 'space-2' }), session(4)],
      tavrin_active_session: '1',
    }, ids);
    const app = await startApp({ home, env: { SHELL: '/bin/bash' } });

    // Each step acts with real input; `session` is the session whose shell must run the line typed next.
    const steps = [
      ['a click on a session row', 2, async () => click(app, await row(app, 2))],
      ['a command of the sidebar search', 2, async () => {
        await click(app, '.sidebar-search input');
        await typeText(app, 'detail panel');
        await typeText(app, Key.ENTER);
        await waitFor('the detail panel', () => box(app, '.detail-panel'));
      }],
      ['a command of the palette, with the sidebar hidden', 2, async () => {
        await chord(app, ...COMMAND, 'b');
        await waitFor('the sidebar hidden', () => box(app, '.sidebar-reveal'));
        await chord(app, ...COMMAND, 'k');
        await waitFor('the palette', () => box(app, '.palette input'));
        await typeText(app, 'detail panel');
        await typeText(app, Key.ENTER);
        await waitFor('the detail panel closed', async () => !(await box(app, '.detail-panel')));
      }],
      ['the sidebar revealed by its strip', 2, async () => {
        await click(app, '.sidebar-reveal');
        await waitFor('the sidebar', () => box(app, '.sidebar-search input'));
      }],
      ['All Spaces (Ctrl+Shift+0)', null, async () => {
        await chord(app, ...COMMAND, '0');
        await waitFor('the all-spaces view', () => box(app, '.space-view.shown[data-view-space="__hyperspace__"] [data-pane-id]'));
      }],
      ['a "Group by" button', null, async () => clickText(app, '.group-by button', 'Status')],
      ['a space pill', 3, async () => click(app, '[data-space-pill="space-2"]')],
      ['Ctrl+Shift+1', 2, async () => chord(app, ...COMMAND, '1')],
      ['a row dropped onto the left edge of a pane', 1, async () => {
        const pane = await box(app, '.space-view.shown [data-pane-id]');
        await drag(app, await box(app, await row(app, 1)), { x: pane.left + 30, y: pane.y });
        await waitFor('two panes', async () => (await focusState(app)).panes === 2);
      }],
      ['a row menu action', 1, async () => {
        await rightClick(app, await row(app, 4));
        await clickText(app, '.context-menu button', 'Pin');
        await waitFor('the menu closed', async () => !(await box(app, '.context-menu')));
      }],
      ['the settings dialog closed with Escape', 1, async () => {
        await chord(app, ...COMMAND, ',');
        await waitFor('the settings', () => box(app, '.dialog[aria-label="Settings"]'));
        await typeText(app, Key.ESCAPE);
      }],
      ['the new-session dialog closed after the ssh preset', 1, async () => {
        await chord(app, ...COMMAND, 'n');
        await clickText(app, '.preset', '🌐ssh');
        await typeText(app, 'devbox');
        assert.equal(await app.run(() => document.querySelector('#ns-command').value), 'ssh devbox');
        await typeText(app, Key.ESCAPE);
      }],
      ['the active session moved to another space from its row menu', 4, async () => {
        await chord(app, ...COMMAND, '.');
        await waitFor('the detail panel', () => box(app, '.detail-panel'));
        await rightClick(app, await row(app, 1));
        await clickText(app, '.context-menu button', 'Move to Space ▸');
        await clickText(app, '.context-menu .submenu button', 'Two');
        await waitFor('session 1 in the second space', async () =>
          JSON.stringify(await storedIds(app)) === JSON.stringify([[1, 'space-2'], [2, 'default'], [3, 'space-2'], [4, 'default']]));
        // the space's last session takes its place: the panel describes it and its row is highlighted
        await waitFor('the detail panel of session 4', async () => (await detailDirectory(app)) === '~/d4');
      }],
      ['Ctrl+Shift+W, which kills the session seen focused', 2, async () => {
        await chord(app, ...COMMAND, 'w');
        await waitFor('session 4 killed', async () => !(await storedIds(app)).some(([id]) => id === 4));
        assert.deepEqual((await storedIds(app)).map(([id]) => id), [1, 2, 3]);
      }],
    ];

    try {
      await waitFor('the first prompt', async () => (await paneLines(app, 0)).some((l) => l.startsWith('[d1]>')));
      let n = 0;
      for (const [name, expected, act] of steps) {
        n += 1;
        await act();
        await app.screenshot(path.join(shots, `${String(n).padStart(2, '0')}-${name.replace(/[^a-z0-9]+/gi, '-')}.png`));
        await typeText(app, `echo focus-${n}`);
        await typeText(app, Key.ENTER);
        const state = await focusState(app);
        assert.notEqual(state.keyboard, -1, `${n}. ${name}: the keyboard is in a pane (it is on ${state.active})`);
        const lines = await waitFor(`${n}. ${name}: the shell ran the line`, async () => {
          const shown = await paneLines(app, state.keyboard);
          return shown.includes(`focus-${n}`) && shown;
        }, 15000).catch(async (error) => {
          throw new Error(`${error.message}; focus ${JSON.stringify(await focusState(app))}`);
        });
        const ran = lines.find((l) => l.endsWith(`> echo focus-${n}`));
        if (expected !== null) assert.equal(ran, `[d${expected}]> echo focus-${n}`, `${n}. ${name}: the session that ran it`);
        // one pane looks focused, and it is the one with the keyboard; its session's row is the highlighted one
        const seen = await waitFor(`${n}. ${name}: one bar cursor`, async () => {
          const now = await focusState(app);
          return now.barCursors.length === 1 && now;
        }, 5000).catch(async (error) => {
          throw new Error(`${error.message}; focus ${JSON.stringify(await focusState(app))}`);
        });
        assert.deepEqual(seen.focusedTerminals, [state.keyboard], `${n}. ${name}: the terminals that look focused`);
        assert.deepEqual(seen.barCursors, [state.keyboard], `${n}. ${name}: the bar cursors`);
        assert.deepEqual(seen.rings, seen.panes > 1 ? [state.keyboard] : [], `${n}. ${name}: the focus rings`);
        const runner = Number(ran.match(/^\[d(\d+)\]/)[1]);
        assert.deepEqual(seen.activeRow, seen.sidebarShown ? [runner] : [], `${n}. ${name}: the highlighted row`);
      }
    } finally {
      await app.quit();
    }
  });

  it('keeps the application keys the terminal leaves to the window away from the shell', async () => {
    const home = await prepareHome({ tavrin_sessions: [session(1)], tavrin_active_session: '1' }, [1]);
    const app = await startApp({ home, env: { SHELL: '/bin/bash' } });
    try {
      await waitFor('the first prompt', async () => (await paneLines(app, 0)).some((l) => l.startsWith('[d1]>')));
      await typeText(app, 'echo od-$((1+1)); od -An -c');
      await typeText(app, Key.ENTER);
      await waitFor('od reading', async () => (await paneLines(app, 0)).includes('od-2'));
      await chord(app, ...COMMAND, 'i');
      await chord(app, ...COMMAND, Key.ALT, 'w');
      await typeText(app, 'x');
      await typeText(app, Key.ENTER);
      await chord(app, Key.CONTROL, 'd');
      const dump = await waitFor('od done', async () => {
        const shown = await paneLines(app, 0);
        const after = shown.slice(shown.indexOf('od-2') + 1);
        const prompt = after.findIndex((l) => l.startsWith('[d1]>'));
        return prompt >= 0 && after.slice(0, prompt).join('\n');
      });
      // the line as the terminal echoed it, then what od read of it
      assert.match(dump, /^x\n\s*x\s+\\n$/, 'only x and the newline reached the shell');
    } finally {
      await app.quit();
    }
  });
});
