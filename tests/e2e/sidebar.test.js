// The sidebar in the real window, driven with pointer actions: folders, dragging sessions onto rows, zones and
// panes, the space bar, resizing, the all-spaces view and the detail panel with its notes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { isDeepStrictEqual, promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { startApp, typeText, waitFor } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { Origin, Button } = require('selenium-webdriver');

const run = promisify(execFile);
const env = { SHELL: '/bin/bash' };
const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-sidebar-shots');

const session = (id, fields = {}) => ({
  id, name: `s${id}`, type: 'terminal', status: 'new', spaceId: 'default', pinned: false,
  order: id, createdAt: Date.now(), lastActivity: Date.now(), cwd: '~', ...fields,
});

/** A temporary home whose native store holds the given page keys, as if an earlier run had written them. */
async function prepareHome(stored) {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-sidebar-'));
  const stores = path.join(home, '.local/share/com.tavrin.app/stores');
  await fs.mkdir(stores, { recursive: true });
  for (const [key, value] of Object.entries(stored)) {
    await fs.writeFile(path.join(stores, `${key}.json`), typeof value === 'string' ? value : JSON.stringify(value));
  }
  return home;
}

const shot = (app, name) => app.screenshot(path.join(shots, `${name}.png`));

const stored = (app, key) => app.run((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);

function storedSessions(app) {
  return app.run(() =>
    Object.fromEntries(
      JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').map((s) => [s.id, { pinned: s.pinned, folderId: s.folderId ?? null, spaceId: s.spaceId }]),
    ),
  );
}

/** The centre and box of the first element matching the selector, or null. */
function box(app, selector) {
  return app.run((s) => {
    const element = document.querySelector(s);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
}

const slide = (n) => `.track > .slide:nth-child(${n})`;

/** The session ids listed in a part of the shown default slide, in order. */
function rowsIn(app, selector) {
  return app.run(
    (s) => [...document.querySelectorAll(s)].map((e) => Number(e.dataset.sessionId)),
    `${slide(2)} ${selector} [data-session-id]`,
  );
}

const point = (x, y) => ({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT });

/** Presses at `from`, moves in steps to `to` and, unless told otherwise, releases there. */
async function drag(app, from, to, { release = true } = {}) {
  const actions = app.driver.actions().move(point(from.x, from.y)).press(Button.LEFT);
  const steps = 6;
  for (let i = 1; i <= steps; i++) {
    actions.move({ ...point(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps), duration: 20 });
  }
  if (release) actions.release(Button.LEFT);
  await actions.perform();
}

const releasePointer = (app) => app.driver.actions().release(Button.LEFT).perform();

/** The session shown in the default space's pane whose terminal has the keyboard, or null. */
function focusedSession(app) {
  return app.run(() => {
    const leaf = document.activeElement?.closest('.space-view.shown [data-pane-id]');
    const find = (node) =>
      node.type === 'leaf' ? (String(node.id) === leaf.dataset.paneId ? node.sessionId : null) : node.children.map(find).find((id) => id !== null);
    return leaf ? (find(JSON.parse(localStorage.getItem('tavrin_splits')).default) ?? null) : null;
  });
}

// A real secondary click through the X server: the driver's own leaves the button held in the page.
async function rightClick(app, x, y) {
  await run('xdotool', ['mousemove', '--window', await app.windowId(), String(Math.round(x)), String(Math.round(y)), 'click', '3']);
}

async function click(app, selector) {
  const target = await waitFor(selector, () => box(app, selector));
  await app.driver.actions().move(point(target.x, target.y)).click().perform();
}

describe('sidebar', () => {
  it('drags sessions into a folder, between rows, onto the unpinned zone and onto terminal panes', async () => {
    const home = await prepareHome({ tavrin_sessions: [1, 2, 3, 4].map((id) => session(id)), tavrin_active_session: '1' });
    const app = await startApp({ home, env });
    try {
      await waitFor('four rows', async () => (await rowsIn(app, '.unpinned-zone')).length === 4);
      await shot(app, '1-sidebar-dark');

      // "New Folder" from the menu of the empty area below the rows
      const zone = await box(app, `${slide(2)} .unpinned-zone`);
      await rightClick(app, zone.x, zone.bottom - 40);
      await click(app, '.empty-menu button:first-child');
      const [folder] = await waitFor('a folder', async () => (await stored(app, 'tavrin_folders'))?.length === 1 && stored(app, 'tavrin_folders'));
      assert.deepEqual({ ...folder, id: undefined }, { id: undefined, name: 'New Folder', spaceId: 'default', order: 0, collapsed: false });
      assert.equal(await box(app, '.empty-menu'), null);

      // collapse it, then drop session 2 onto its header: it opens and lists the session
      await click(app, `${slide(2)} [data-folder-id] .folder-header`);
      await waitFor('the collapsed folder', async () => (await stored(app, 'tavrin_folders'))[0].collapsed);
      let from = await box(app, `${slide(2)} [data-session-id="2"]`);
      let to = await box(app, `${slide(2)} [data-folder-id] .folder-header`);
      await drag(app, from, to, { release: false });
      await waitFor('the folder highlighted', () => box(app, '.folder-header.targeted'));
      assert.ok(await box(app, '.session-row.dragged[data-session-id="2"]'));
      await shot(app, '2-drag-onto-folder');
      await releasePointer(app);
      await waitFor('session 2 in the open folder', async () =>
        JSON.stringify(await rowsIn(app, '.folder-sessions')) === '[2]' && !(await stored(app, 'tavrin_folders'))[0].collapsed);
      // the records are written once the frame that shows the drop has been drawn
      await waitFor('session 2 stored in the folder', async () =>
        isDeepStrictEqual((await storedSessions(app))[2], { pinned: true, folderId: folder.id, spaceId: 'default' }));
      assert.deepEqual(await rowsIn(app, '.unpinned-zone'), [1, 3, 4]);

      // a click on a row gives the keyboard to its session's terminal; a drag leaves it there
      await click(app, `${slide(2)} [data-session-id="3"]`);
      await waitFor('the clicked session\'s terminal focused', async () => (await focusedSession(app)) === 3);
      await click(app, `${slide(2)} [data-session-id="1"]`);
      await waitFor('the first terminal focused again', async () => (await focusedSession(app)) === 1);

      // session 4 before session 3 (upper half of its row), session 1 after session 3 (lower half)
      from = await box(app, `${slide(2)} [data-session-id="4"]`);
      to = await box(app, `${slide(2)} [data-session-id="3"]`);
      await drag(app, from, { x: to.x, y: to.top + 6 });
      assert.equal(await focusedSession(app), 1);
      await waitFor('4 before 3', async () => JSON.stringify(await rowsIn(app, '.unpinned-zone')) === '[1,4,3]');
      from = await box(app, `${slide(2)} [data-session-id="1"]`);
      to = await box(app, `${slide(2)} [data-session-id="3"]`);
      await drag(app, from, { x: to.x, y: to.bottom - 6 });
      await waitFor('1 after 3', async () => JSON.stringify(await rowsIn(app, '.unpinned-zone')) === '[4,3,1]');

      // session 2 out of its folder onto the empty part of the unpinned zone: last, unpinned, no folder
      from = await box(app, `${slide(2)} [data-session-id="2"]`);
      const unpinned = await box(app, `${slide(2)} .unpinned-zone`);
      await drag(app, from, { x: unpinned.x, y: unpinned.bottom - 30 });
      await waitFor('2 at the end of the unpinned list', async () => JSON.stringify(await rowsIn(app, '.unpinned-zone')) === '[4,3,1,2]');
      await waitFor('session 2 stored unpinned', async () =>
        isDeepStrictEqual((await storedSessions(app))[2], { pinned: false, folderId: null, spaceId: 'default' }));

      // session 3 onto the left edge of the pane: the pane splits with session 3 on the left
      const pane = await box(app, '.space-view.shown [data-pane-id]');
      const shownBefore = (await stored(app, 'tavrin_splits')).default;
      from = await box(app, `${slide(2)} [data-session-id="3"]`);
      await drag(app, from, { x: pane.left + 30, y: pane.y }, { release: false });
      await waitFor('the left drop zone', () => box(app, '.drop-zone.split-left'));
      await shot(app, '3-drag-onto-pane-edge');
      await releasePointer(app);
      const split = await waitFor('a split', async () => {
        const tree = (await stored(app, 'tavrin_splits')).default;
        return tree.type === 'branch' && tree;
      });
      assert.equal(split.direction, 'horizontal');
      assert.deepEqual(split.children.map((c) => c.sessionId), [3, shownBefore.sessionId]);
      assert.equal(split.children[1].id, shownBefore.id);
      await waitFor('the split group', async () => JSON.stringify(await rowsIn(app, '.split-group')) === JSON.stringify([3, shownBefore.sessionId]));

      // session 4 onto the centre of the right pane: it replaces that pane's session
      const right = await box(app, `[data-pane-id="${shownBefore.id}"]`);
      from = await box(app, `${slide(2)} [data-session-id="4"]`);
      await drag(app, from, { x: right.x, y: right.y });
      await waitFor('session 4 in the right pane', async () => {
        const tree = (await stored(app, 'tavrin_splits')).default;
        return tree.children?.[1].sessionId === 4 && tree.children[0].sessionId === 3;
      });
      await shot(app, '4-after-drops');

      // a drag onto the pane that shows the dragged session itself targets nothing
      from = await box(app, `${slide(2)} [data-session-id="4"]`);
      await drag(app, from, { x: right.x, y: right.y }, { release: false });
      // the drop target follows the pointer in the frame after a move
      await app.run(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
      assert.equal(await app.run(() => document.querySelector('.drop-zone')), null);
      await releasePointer(app);

      await app.run(() => document.documentElement.setAttribute('data-theme', 'light'));
      await shot(app, '5-sidebar-light');
    } finally {
      await app.quit();
    }
  });

  it('reorders space pills by dragging, switches spaces from the bar and resizes the sidebar', async () => {
    const spaces = [
      { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
      { id: 'space-1', name: 'Alpha', color: '#3B82F6', order: 1, bgColor: '#2563EB' },
      { id: 'space-2', name: 'Beta', color: '#10B981', order: 2 },
    ];
    const home = await prepareHome({
      tavrin_spaces: spaces,
      tavrin_active_space: 'default',
      tavrin_sessions: [session(1), session(2, { spaceId: 'space-1' }), session(3, { spaceId: 'space-2' })],
      tavrin_active_session: '1',
    });
    const app = await startApp({ home, env });
    const pill = (id) => `[data-space-pill="${id}"]`;
    const order = async () => (await stored(app, 'tavrin_spaces')).map((s) => s.id);
    try {
      await waitFor('three pills', () => box(app, pill('space-2')));

      // Alpha onto the gap after Beta
      const alpha = await box(app, pill('space-1'));
      const beta = await box(app, pill('space-2'));
      await drag(app, alpha, { x: beta.right + 2, y: beta.y }, { release: false });
      assert.ok(await box(app, '.space-pill.dragged'));
      assert.ok(await box(app, '.drop-bar.visible'));
      await releasePointer(app);
      await waitFor('the new order', async () => JSON.stringify(await order()) === '["default","space-2","space-1"]');
      assert.equal(await app.run(() => localStorage.getItem('tavrin_active_space')), 'default', 'the drag is no click');

      // a click on a pill switches to it and shows its slide and session
      await click(app, pill('space-1'));
      await waitFor('Alpha active', async () => (await app.run(() => localStorage.getItem('tavrin_active_space'))) === 'space-1');
      await waitFor('its session active', async () => (await app.run(() => localStorage.getItem('tavrin_active_session'))) === '2');
      const viewport = await box(app, '.viewport');
      const shown = await box(app, '[data-slide-space="space-1"] [data-session-id="2"]');
      assert.ok(shown.left >= viewport.left && shown.right <= viewport.right + 1, 'the slide of Alpha is in view');
      // a row of a slide out of view takes no focus, which would scroll that slide into the sidebar's view
      const focused = await app.run(() => {
        document.querySelector('[data-slide-space="default"] [data-session-id="1"]').focus();
        return { inOther: !!document.activeElement?.closest('[data-slide-space="default"]'),
          scrolled: document.querySelector('.viewport').scrollLeft };
      });
      assert.deepEqual(focused, { inOther: false, scrolled: 0 });
      await shot(app, '6-space-with-tint');

      // resizing stops at 450 px, and at half the window in a window narrower than 900 px; below 180 px it hides
      const { width: windowWidth } = await app.run(() => ({ width: innerWidth }));
      let handle = await box(app, '.resize-handle');
      await drag(app, handle, { x: windowWidth - 20, y: handle.y });
      const limit = Math.min(450, Math.floor(windowWidth / 2));
      await waitFor('the widest sidebar', async () => (await box(app, '.sidebar'))?.width === limit);
      assert.equal(await app.run(() => localStorage.getItem('tavrin_sidebar_width')), String(limit));
      await run('xdotool', ['windowsize', await app.windowId(), '800', '600']);
      await waitFor('the narrower window', async () => (await app.run(() => innerWidth)) <= 800);
      handle = await box(app, '.resize-handle');
      await drag(app, handle, { x: handle.x - 20, y: handle.y });
      const half = Math.floor((await app.run(() => innerWidth)) / 2);
      await waitFor('half the window', async () => (await box(app, '.sidebar'))?.width === half);
      handle = await box(app, '.resize-handle');
      await drag(app, handle, { x: 150, y: handle.y });
      await waitFor('the hidden sidebar', async () => (await box(app, '.sidebar')) === null);
      assert.equal(await app.run(() => localStorage.getItem('tavrin_sidebar_hidden')), 'true');
      assert.ok(await box(app, '.sidebar-reveal'));
    } finally {
      await app.quit();
    }
  });

  it("keeps a space's terminal out of sight while another is shown, and shows what it printed meanwhile", async () => {
    const home = await prepareHome({
      tavrin_spaces: [
        { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
        { id: 'space-1', name: 'Alpha', color: '#3B82F6', order: 1 },
      ],
      tavrin_active_space: 'default',
      tavrin_sessions: [session(1), session(2, { spaceId: 'space-1' })],
      tavrin_active_session: '1',
    });
    const app = await startApp({ home, env });
    const shownText = () => app.run(() => document.querySelector('.space-view.shown .xterm-rows')?.textContent ?? '');
    try {
      await waitFor('the first prompt', async () => /[$#]\s*$/.test((await shownText()).trimEnd()));
      await waitFor('the keyboard in the terminal', () =>
        app.run(() => document.activeElement?.classList.contains('xterm-helper-textarea')));
      // the shell prints once the test lets it, while the space is out of sight, and then removes the file
      const go = path.join(home, 'go');
      await typeText(app, 'while [ ! -e go ]; do sleep 0.1; done; echo later-$((6*7)); rm go\n');
      await click(app, '[data-space-pill="space-1"]');
      await waitFor("Alpha's prompt", async () => /[$#]\s*$/.test((await shownText()).trimEnd()));
      const views = await app.run(() =>
        [...document.querySelectorAll('.space-view')].map((view) => [view.dataset.viewSpace, view.classList.contains('shown')]));
      assert.deepEqual(views, [['default', false], ['space-1', true]]);
      // the hidden terminal draws nothing meanwhile, and Alpha's has the keyboard
      await fs.writeFile(go, '');
      await waitFor('the hidden shell to print', () => fs.access(go).then(() => false, () => true));
      await new Promise((resolve) => setTimeout(resolve, 300));
      const hidden = await app.run(() => ({
        text: document.querySelector('[data-view-space="default"] .xterm-rows').textContent,
        focusInShown: !!document.activeElement?.closest('.space-view.shown'),
      }));
      assert.equal(hidden.text.includes('later-42'), false);
      assert.equal(hidden.focusInShown, true);
      await click(app, '[data-space-pill="default"]');
      await waitFor('the output printed while hidden', async () => /^later-42$/m.test(
        await app.run(() => [...document.querySelectorAll('.space-view.shown .xterm-rows > div')].map((r) => r.textContent.trimEnd()).join('\n'))));
    } finally {
      await app.quit();
    }
  });

  it('groups the all-spaces view by status, still after a restart', async () => {
    const spaces = [
      { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
      { id: 'space-1', name: 'Alpha', color: '#3B82F6', order: 1 },
    ];
    const home = await prepareHome({
      tavrin_spaces: spaces,
      tavrin_sessions: [session(1), session(2, { spaceId: 'space-1' })],
      tavrin_active_session: '1',
    });
    let app = await startApp({ home, env });
    const view = () =>
      app.run(() => ({
        groups: [...document.querySelectorAll('.hyperspace .group')].map((g) => ({
          label: g.querySelector('.group-label').textContent,
          space: g.dataset.spaceId ?? null,
          rows: [...g.querySelectorAll('[data-session-id]')].map((r) => Number(r.dataset.sessionId)),
          badges: [...g.querySelectorAll('.space-badge')].map((b) => b.textContent),
        })),
        current: document.querySelector('.group-by .current')?.textContent,
        footer: document.querySelector('.hyperspace .counts').textContent.replace(/\s+/g, ' ').trim(),
      }));
    try {
      await waitFor('the pills', () => box(app, '.space-pill.all'));
      await click(app, '.space-pill.all');
      await waitFor('the all-spaces view', async () => (await app.run(() => localStorage.getItem('tavrin_active_space'))) === '__hyperspace__');
      let v = await waitFor('groups by space', async () => {
        const state = await view();
        return state.groups.length === 2 && state;
      });
      assert.deepEqual(v.groups.map((g) => [g.label, g.space, g.rows]), [['DEFAULT', 'default', [1]], ['ALPHA', 'space-1', [2]]]);
      assert.equal(v.current, 'Space');

      // both shells run: their status is "active" once started
      await click(app, '.group-by button:nth-of-type(2)');
      v = await waitFor('one status group', async () => {
        const state = await view();
        return state.current === 'Status' && state.groups.length === 1 && state.groups[0].rows.length === 2 && state;
      });
      assert.equal(v.groups[0].label, 'ACTIVE');
      assert.deepEqual(v.groups[0].badges.sort(), ['A', 'D']);
      assert.equal(v.footer, '2 active');
      await shot(app, '7-all-spaces-by-status');
      await app.requestClose();
      assert.equal(await app.waitForExit(), 0);
    } finally {
      await app.quit();
    }

    app = await startApp({ home, env });
    try {
      const v = await waitFor('the view grouped by status', async () => {
        const state = await view().catch(() => null);
        return state?.current === 'Status' && state.groups.length > 0 && state;
      });
      assert.equal(v.groups.every((g) => g.space === null), true);
      assert.equal(await app.run(() => localStorage.getItem('tavrin_active_space')), '__hyperspace__');
    } finally {
      await app.quit();
    }
  });

  it('shows a shell session\'s details and keeps one note per directory, across sessions and restarts', async () => {
    const home = await prepareHome({});
    await fs.mkdir(path.join(home, 'app'));
    const stores = path.join(home, '.local/share/com.tavrin.app/stores');
    await fs.writeFile(path.join(stores, 'tavrin_sessions.json'), JSON.stringify([
      session(1, { name: 'first', cwd: '~/app' }),
      session(2, { name: 'second', cwd: '~/app' }),
      session(3, { name: 'elsewhere' }),
    ]));
    await fs.writeFile(path.join(stores, 'tavrin_active_session.json'), '1');
    let app = await startApp({ home, env });
    const rows = () =>
      app.run(() => Object.fromEntries([...document.querySelectorAll('.detail-panel .row')].map((r) => [
        r.querySelector('.label').textContent, r.querySelector('.value').textContent,
      ])));
    const titles = () => app.run(() => [...document.querySelectorAll('.detail-panel h3')].map((h) => h.textContent));
    const note = () => app.run(() => document.querySelector('.detail-panel textarea')?.value ?? null);
    try {
      await waitFor('the rows', () => box(app, `${slide(2)} [data-session-id="3"]`));
      // the active session's terminal takes the focus once it is drawn; typing into the note comes after that
      await waitFor('the terminal focused', () => app.run(() => !!document.activeElement?.closest('.terminal-outer')));
      await click(app, '.detail-button');
      await waitFor('the detail panel', () => box(app, '.detail-panel'));
      assert.deepEqual(await titles(), ['SESSION', 'PROCESS', 'NOTES']);
      const shown = await rows();
      assert.deepEqual(
        { ...shown, Activity: undefined, Started: undefined },
        { Space: 'Default', Profile: 'Default', Shell: 'shell', Uptime: shown.Uptime, Directory: '~/app', Activity: undefined, Started: undefined },
      );
      assert.match(shown.Uptime, /^\d+s$/);
      assert.match(shown.Started, /^\d\d:\d\d/);

      await click(app, '.detail-panel textarea');
      await app.driver.actions().sendKeys('run make first').perform();
      // the keys may still be on their way into the page when the driver reports them sent
      await waitFor('the typed note', async () => (await note()) === 'run make first');
      await click(app, `${slide(2)} [data-session-id="2"]`);
      await waitFor('the second session', async () => (await app.run(() => localStorage.getItem('tavrin_active_session'))) === '2');
      assert.equal(await note(), 'run make first');
      await click(app, `${slide(2)} [data-session-id="3"]`);
      await waitFor('an empty note elsewhere', async () => (await note()) === '');
      await shot(app, '8-detail-panel');
      const [saved] = await stored(app, 'tavrin_notes');
      assert.deepEqual({ content: saved.content, key: saved.key, keyType: saved.keyType }, { content: 'run make first', key: '~/app', keyType: 'cwd' });
      await app.requestClose();
      assert.equal(await app.waitForExit(), 0);
    } finally {
      await app.quit();
    }

    // after a restart with browser storage gone, the note comes back from the native store
    await fs.rm(path.join(home, '.local/share/com.tavrin.app/webkit'), { recursive: true, force: true });
    app = await startApp({ home, env });
    try {
      await waitFor('the rows', () => box(app, `${slide(2)} [data-session-id="1"]`));
      await click(app, `${slide(2)} [data-session-id="1"]`);
      await click(app, '.detail-button');
      await waitFor('the note again', async () => (await note()) === 'run make first');
    } finally {
      await app.quit();
    }
  });

  it('shows the usage rows of a Claude session', async () => {
    const claudeSession = '4b2c9e1a-7f3d-4c5e-8a9b-0c1d2e3f4a5b';
    const home = await prepareHome({});
    await fs.mkdir(path.join(home, 'bin'));
    await fs.writeFile(path.join(home, 'bin/claude'), `#!/bin/sh
dir="$HOME/.claude/projects/$(pwd | tr / -)"
mkdir -p "$dir"
cat > "$dir/${claudeSession}.jsonl" <<'EOF'
{"type":"user","message":{"role":"user","content":"add a notes file"}}
{"type":"assistant","message":{"role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"done"}],"usage":{"input_tokens":1200,"output_tokens":45000,"cache_read_input_tokens":3000000,"cache_creation_input_tokens":200}}}
EOF
printf 'Welcome to Claude Code\\r\\n> '
read -r answer
`, { mode: 0o755 });
    await fs.writeFile(path.join(home, '.bash_profile'), 'PATH="$HOME/bin:$PATH"\n');
    const stores = path.join(home, '.local/share/com.tavrin.app/stores');
    await fs.writeFile(path.join(stores, 'tavrin_sessions.json'), JSON.stringify([
      session(1, { name: 'claude', type: 'agent', agentType: 'claude', command: 'claude', cwd: home }),
    ]));
    const app = await startApp({ home, env });
    try {
      await waitFor('the row', () => box(app, `${slide(2)} [data-session-id="1"]`));
      await click(app, '.detail-button');
      const shown = await waitFor('the usage rows', () =>
        app.run(() => {
          const titles = [...document.querySelectorAll('.detail-panel h3')].map((h) => h.textContent);
          if (!titles.includes('USAGE')) return null;
          return {
            titles,
            rows: Object.fromEntries([...document.querySelectorAll('.detail-panel .row')].map((r) => [
              r.querySelector('.label').textContent, r.querySelector('.value').textContent,
            ])),
          };
        }));
      assert.deepEqual(shown.titles, ['SESSION', 'USAGE', 'AGENT', 'NOTES']);
      assert.equal(shown.rows.Input, '1K');
      assert.equal(shown.rows.Output, '45K');
      assert.equal(shown.rows['Cache read'], '3.0M');
      assert.equal(shown.rows['Cache write'], '200');
      assert.equal(shown.rows.Turns, '1');
      assert.equal(shown.rows.Type, 'claude');
      assert.equal(shown.rows.Model, 'claude-sonnet-4-5');
      assert.match(shown.rows.Rate, /^(—|\d+ tok\/min)$/);
      assert.equal(shown.rows.Directory, home.replace(/^\/home\/[^/]+/, '~').split('/').filter(Boolean).length > 2 ? `…/${home.split('/').slice(-2).join('/')}` : home);
      await shot(app, '9-detail-claude');
    } finally {
      await app.quit();
    }
  });
});
