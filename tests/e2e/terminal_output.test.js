// A terminal pane under a flood of output: the view follows to the last line, also after the scrollback was
// cleared and filled again; a pane out of sight takes a flood whole, and shows what it printed
// meanwhile once it is shown again.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor, typeText } from './harness.js';
import { arriving, countFlood } from './flood.js';

// The first pane's rows and how many lines its view stands above the end of the scrollback.
function view(app) {
  return app.run(() => {
    const rows = document.querySelector('.space-view.shown [data-pane-id] .xterm-rows');
    if (!rows?.firstElementChild) return { text: '', above: 0 };
    const leaf = rows.closest('[data-pane-id]');
    const viewport = leaf.querySelector('.xterm-viewport');
    const rowHeight = rows.firstElementChild.getBoundingClientRect().height;
    return {
      text: [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n'),
      above: Math.round((viewport.scrollHeight - viewport.clientHeight - viewport.scrollTop) / rowHeight),
    };
  });
}

describe('terminal output', () => {
  let app;
  before(async () => {
    app = await startApp({ env: { SHELL: '/bin/bash' } });
    await waitFor('the first prompt in the focused terminal', async () =>
      /[$#] ?$/m.test((await view(app)).text) && app.run(() => document.activeElement?.classList.contains('xterm-helper-textarea')));
  });
  after(() => app?.quit());

  // Whether the output collected so far holds the text; the marker is short enough to arrive in one chunk.
  const printed = async (text) => (await app.collected('pty-output-1')).some((chunk) => Buffer.from(chunk, 'base64').includes(text));

  it('follows a flood to its last line, round after round of clearing the scrollback', async () => {
    for (let round = 1; round <= 4; round++) {
      await app.collect('pty-output-1');
      await typeText(app, `clear; seq -f 'flood ${round} %g' 20000; echo end-of-round-$((${round}*10))\n`);
      await waitFor(`the output of round ${round}`, () => printed(`end-of-round-${round * 10}`), 120000);
      let last;
      await waitFor(`round ${round} shown to its end`, async () => {
        last = await view(app);
        return new RegExp(`^end-of-round-${round * 10}$`, 'm').test(last.text) && last.above === 0;
      }, 20000).catch(() => assert.fail(`round ${round}: the view stopped ${last.above} lines above the end`));
      assert.match(last.text, new RegExp(`^flood ${round} 20000$`, 'm'));
    }
  });
});

describe('terminal output out of sight', () => {
  let app;
  before(async () => {
    // The second session's space is not shown: its terminal is never drawn.
    const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-flood-'));
    const stores = path.join(home, '.local/share/com.tavrin.app/stores');
    await fs.mkdir(stores, { recursive: true });
    const session = (id, spaceId) => ({
      id, name: `s${id}`, type: 'terminal', status: 'new', spaceId, pinned: false, order: id,
      createdAt: Date.now(), lastActivity: Date.now(), cwd: '~',
    });
    const stored = {
      tavrin_spaces: [
        { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
        { id: 'space-1', name: 'Alpha', color: '#3B82F6', order: 1 },
      ],
      tavrin_active_space: 'default',
      tavrin_sessions: [session(1, 'default'), session(2, 'space-1')],
      tavrin_active_session: '1',
    };
    for (const [key, value] of Object.entries(stored))
      await fs.writeFile(path.join(stores, `${key}.json`), typeof value === 'string' ? value : JSON.stringify(value));
    app = await startApp({ home, env: { SHELL: '/bin/bash' } });
  });
  // The home stays, as the harness's own do: the application may still write its stores as it quits.
  after(() => app?.quit());

  it('takes a flood of many times what the reader sends unacknowledged, every byte', async () => {
    await waitFor('the hidden session', async () => 'ok' in (await app.invoke('write_pty', { sessionId: 2, data: '' })));
    const size = 8_000_000;
    const result = await countFlood(app, { sessionId: 2, size, limitMs: 120000 });
    assert.equal(result.error, undefined);
    assert.equal(result.bytes, arriving(size));
    // its pane stayed out of sight all along: the shown view holds the other session's alone
    const placed = await app.run(() => ({
      panes: document.querySelectorAll('.terminal-outer').length,
      shown: document.querySelectorAll('.space-view.shown .terminal-outer').length,
    }));
    assert.deepEqual(placed, { panes: 2, shown: 1 });
  });

  it('shows what was printed out of sight once its space is shown again', async () => {
    const showSpace = async (id) => {
      const { x, y } = await app.run((spaceId) => {
        const r = document.querySelector(`[data-space-pill="${spaceId}"]`).getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }, id);
      await app.driver.actions().move({ x, y }).click().perform();
      await waitFor(`space ${id} shown`, () => app.run((spaceId) => !!document.querySelector(`.space-view.shown[data-view-space="${spaceId}"] .xterm-rows`), id));
    };
    // drawn once, then out of sight while the line is printed
    await showSpace('space-1');
    await waitFor('the prompt', async () => /[$#] ?$/m.test((await view(app)).text));
    await showSpace('default');
    await app.collect('pty-output-2');
    await app.invoke('write_pty', { sessionId: 2, data: 'echo printed-$((6 * 7))-out-of-sight\r' });
    await waitFor('the line in the page', async () =>
      (await app.collected('pty-output-2')).map((chunk) => Buffer.from(chunk, 'base64').toString()).join('').includes('printed-42-'));
    await showSpace('space-1');
    await waitFor('the printed line in the shown pane', async () => /^printed-42-out-of-sight$/m.test((await view(app)).text));
  });
});
