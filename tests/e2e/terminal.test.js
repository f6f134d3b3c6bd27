// Terminal panes in the real window: real login shells, keys, splits, closing and restoring.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, chord, typeText } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { Key, Origin } = require('selenium-webdriver');

const env = { SHELL: '/bin/bash' };
const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-terminal-shots');

// What the page shows: the visible panes in pane order with their text, the stored sessions and layout.
function view(app) {
  return app.run(() => {
    const panes = [...document.querySelectorAll('.space-view.shown [data-pane-id]')].map((leaf) => ({
      paneId: leaf.getAttribute('data-pane-id'),
      text: [...leaf.querySelectorAll('.xterm-rows > div')].map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n'),
    }));
    return {
      panes,
      hidden: document.querySelectorAll('#terminal-host .terminal-outer').length,
      emptyState: !!document.querySelector('.empty-state'),
      sessions: JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').map(({ id, name }) => ({ id, name })),
      splits: JSON.parse(localStorage.getItem('tavrin_splits') ?? '{}'),
      // index of the pane whose terminal has the keyboard focus, or -1
      focused: [...document.querySelectorAll('.space-view.shown [data-pane-id]')].findIndex((leaf) =>
        leaf.contains(document.activeElement) && document.activeElement.classList.contains('xterm-helper-textarea')),
    };
  });
}

// A shell has started once its pane shows a prompt.
const prompted = (pane) => pane && /[$#] ?$/m.test(pane.text);

const shot = (app, name) => app.screenshot(path.join(shots, `${name}.png`));

describe('terminal panes', () => {
  it('runs a shell, splits, closes panes and shows the empty state after the last one', async () => {
    const app = await startApp({ env });
    try {
      // the session's record is written after a frame, which may come after a quick shell's prompt
      let state = await waitFor('the first prompt and the stored session', async () => {
        const v = await view(app);
        return v.panes.length === 1 && prompted(v.panes[0]) && v.focused === 0 && v.sessions.length > 0 && v;
      });
      assert.deepEqual(state.sessions, [{ id: 1, name: 'terminal' }]);
      assert.equal(state.emptyState, false);
      assert.equal(state.splits.default.type, 'leaf');
      assert.equal(state.splits.default.sessionId, 1);

      await typeText(app, 'echo tavrin-$((6*7))\n');
      state = await waitFor('the command output', async () => {
        const v = await view(app);
        return /^tavrin-42$/m.test(v.panes[0].text) && v;
      });
      await shot(app, '1-first-shell');

      await chord(app, Key.CONTROL, Key.SHIFT, 'd');
      // the records and the layout are written after the frame that shows the change
      state = await waitFor('the second prompt', async () => {
        const v = await view(app);
        return v.panes.length === 2 && prompted(v.panes[1]) && v.focused === 1 && v.sessions.length === 2 &&
          v.splits.default?.type === 'branch' && v;
      });
      assert.deepEqual(state.sessions, [{ id: 1, name: 'terminal' }, { id: 2, name: 'terminal' }]);
      assert.equal(state.splits.default.type, 'branch');
      assert.equal(state.splits.default.direction, 'horizontal');
      assert.deepEqual(state.splits.default.children.map((c) => c.sessionId), [1, 2]);
      assert.equal(state.panes[0].paneId, state.splits.default.children[0].id);
      assert.match(state.panes[0].text, /^tavrin-42$/m, 'the first terminal keeps its contents when moved');

      // The new pane has the focus: what is typed reaches the second shell only, whose terminal has the pane's
      // size and not the one it was started with.
      await typeText(app, 'echo second-$((1+1)); stty size\n');
      state = await waitFor('output in the second pane', async () => {
        const v = await view(app);
        return /^second-2$\n^\d+ \d+$/m.test(v.panes[1].text) && v;
      });
      assert.doesNotMatch(state.panes[0].text, /second-2/);
      const rows = Number(state.panes[1].text.match(/^second-2\n(\d+) \d+$/m)[1]);
      assert.equal(rows, state.panes[1].text.split('\n').length);
      await shot(app, '2-split');
      // The open terminals, both printed, draw with one sheet of colours in the head; none is left in a terminal,
      // and the cells keep their size and the terminal's font, which the sheet gives them.
      const styles = await app.run(() => {
        const cell = getComputedStyle(document.querySelector('.space-view.shown .xterm-rows span'));
        const sheets = [...document.head.querySelectorAll('style')].filter((s) => /xterm-colours-\d+ \.xterm-rows \{/.test(s.textContent));
        const classes = [...document.querySelectorAll('.xterm')].map((x) => [...x.classList].find((c) => c.startsWith('xterm-colours-')));
        return {
          inTerminals: document.querySelectorAll('.xterm style').length,
          colours: sheets.length,
          drawnWithIt: classes.length === 2 && classes.every((c) => sheets[0]?.textContent.startsWith(`.${c} `)),
          cell: [cell.display, cell.verticalAlign, /Fira Code/.test(cell.fontFamily)],
        };
      });
      assert.deepEqual(styles, { inTerminals: 0, colours: 1, drawnWithIt: true, cell: ['inline-block', 'top', true] });

      await chord(app, Key.CONTROL, Key.SHIFT, 'w');
      state = await waitFor('one pane', async () => {
        const v = await view(app);
        return v.panes.length === 1 && v.sessions.length === 1 && v.splits.default?.type === 'leaf' && v;
      });
      assert.deepEqual(state.sessions, [{ id: 1, name: 'terminal' }]);
      assert.equal(state.splits.default.type, 'leaf');
      assert.match(state.panes[0].text, /^tavrin-42$/m);
      await shot(app, '3-closed-split');

      await waitFor('the focus back in the first terminal', async () => (await view(app)).focused === 0);
      await chord(app, Key.CONTROL, Key.SHIFT, 'w');
      state = await waitFor('the empty state', async () => {
        const v = await view(app);
        return v.emptyState && v.sessions.length === 0 && v;
      });
      assert.deepEqual(state.sessions, []);
      assert.deepEqual(state.panes, []);
      assert.equal(state.hidden, 0);
      const blink = await app.run(() => {
        const style = getComputedStyle(document.querySelector('.empty-state .nav-light'));
        return [style.animationName, style.animationDuration, style.animationDelay, style.animationIterationCount];
      });
      assert.match(blink[0], /nav-blink$/);
      assert.deepEqual(blink.slice(1), ['2s', '1s', 'infinite']);
      await shot(app, '4-empty-state');
    } finally {
      await app.quit();
    }
  });

  it('redraws only the cursor row of a pane that loses the focus, and the selected rows with it', async () => {
    const app = await startApp({ env });
    // marks the drawn cells of every row; a row drawn again loses its marks
    const mark = () =>
      app.run(() => {
        for (const cell of document.querySelectorAll('.space-view.shown .xterm-rows > div > span')) cell.dataset.kept = '';
      });
    // per row with text: its text, whether it was drawn again since marked, and its cursor's classes
    const rows = () =>
      app.run(() =>
        [...document.querySelectorAll('.space-view.shown .xterm-rows > div')]
          .filter((row) => row.textContent.trim())
          .map((row) => ({
            text: row.textContent.replace(/\u00a0/g, ' ').trim(),
            redrawn: [...row.children].some((cell) => !('kept' in cell.dataset)),
            cursor: row.querySelector('.xterm-cursor')?.className ?? null,
          })),
      );
    const blur = () => app.run(() => document.querySelector('.sidebar input').focus());
    try {
      await waitFor('the first prompt', async () => {
        const v = await view(app);
        return v.focused === 0 && prompted(v.panes[0]);
      });
      await typeText(app, 'seq 101 110\n');
      await waitFor('the output and a prompt', async () => /^110\n.*[$#] ?$/m.test((await view(app)).panes[0].text));
      await mark();
      await blur();
      let drawn = await waitFor('the cursor drawn unfocused', async () => {
        const r = await rows();
        return r.some((row) => row.cursor?.includes('xterm-cursor-outline')) && r;
      });
      assert.deepEqual(drawn.filter((row) => row.redrawn).map((row) => row.cursor !== null), [true]);
      // Escape leaves the search, whose results lie over the pane's first columns, and gives the pane the focus
      await chord(app, Key.ESCAPE);
      await waitFor('the focus back in the pane', async () => (await view(app)).focused === 0);

      // a word selected with the pointer is drawn in the colours of an unfocused selection
      const word = await app.run(() => {
        const row = [...document.querySelectorAll('.space-view.shown .xterm-rows > div')].find((r) => r.textContent.trim() === '105');
        const box = row.getBoundingClientRect();
        return { x: Math.round(box.left + 8), y: Math.round(box.top + box.height / 2) };
      });
      await app.driver.actions().move({ ...word, origin: Origin.VIEWPORT }).doubleClick().perform();
      await waitFor('the focus back in the pane', async () => (await view(app)).focused === 0);
      await mark();
      await blur();
      drawn = await waitFor('the rows drawn unfocused', async () => {
        const r = await rows();
        return r.some((row) => row.cursor?.includes('xterm-cursor-outline')) && r;
      });
      assert.ok(drawn.find((row) => row.text === '105').redrawn);
      assert.ok(drawn.filter((row) => row.redrawn).length > 2);
    } finally {
      await app.quit();
    }
  });

  it('restores the sessions and the layout after a restart', async () => {
    let app = await startApp({ env });
    const { home, xdgDataHome } = app;
    let before;
    try {
      await waitFor('the first prompt', async () => prompted((await view(app)).panes[0]));
      await chord(app, Key.CONTROL, Key.SHIFT, 'd');
      await waitFor('the second prompt', async () => {
        const v = await view(app);
        return prompted(v.panes[1]) && v.focused === 1;
      });
      await typeText(app, 'echo restored\n');
      // the records and the layout reach storage a moment after they are shown
      before = await waitFor('the split stored', async () => {
        const v = await view(app);
        return v.sessions.length === 2 && JSON.stringify(v.splits).includes('"sessionId":2') && v;
      });
      await app.requestClose();
      assert.equal(await app.waitForExit(), 0);
    } finally {
      await app.quit();
    }

    app = await startApp({ env, home, xdgDataHome });
    try {
      const after = await waitFor('two prompts', async () => {
        const v = await view(app);
        return v.panes.length === 2 && v.panes.every(prompted) && v.focused === 1 && v;
      });
      assert.deepEqual(after.sessions, before.sessions);
      assert.deepEqual(after.splits, before.splits);
      assert.deepEqual(after.panes.map((p) => p.paneId), before.panes.map((p) => p.paneId));
      // Each restored pane runs a fresh shell that answers.
      await typeText(app, 'echo again-$((2+2))\n');
      await waitFor('output after the restart', async () => /^again-4$/m.test((await view(app)).panes[1].text));
      await shot(app, '5-restored');
    } finally {
      await app.quit();
    }
  });
});
