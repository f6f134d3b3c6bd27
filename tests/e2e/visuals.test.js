// What the user sees in the real window, measured from what is drawn: check boxes that show their state, a
// terminal readable in the light theme, the reveal strip's hint and the "+" menu inside the window, and the
// screens with Linux-length labels at the default and the smallest window size in both themes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { isDeepStrictEqual, promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { chord, startApp, typeText, waitFor } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { Key, Origin } = require('selenium-webdriver');

const run = promisify(execFile);
const env = { SHELL: '/bin/bash' };
const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-visuals-shots');

const session = (id, fields = {}) => ({
  id, name: `s${id}`, type: 'terminal', status: 'new', spaceId: 'default', pinned: false,
  order: id, createdAt: Date.now(), lastActivity: Date.now(), cwd: '~', ...fields,
});

async function prepareHome() {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-visuals-'));
  const write = async (file, text) => {
    await fs.mkdir(path.dirname(path.join(home, file)), { recursive: true });
    await fs.writeFile(path.join(home, file), typeof text === 'string' ? text : JSON.stringify(text));
  };
  const stores = '.local/share/com.tavrin.app/stores';
  await write(`${stores}/tavrin_spaces.json`, [
    { id: 'default', name: 'Default', color: '#8B5CF6', order: 0 },
    { id: 'space-1', name: 'Work', color: '#3B82F6', order: 1 },
    { id: 'space-2', name: 'Play', color: '#10B981', order: 2 },
  ]);
  await write(`${stores}/tavrin_sessions.json`, [
    session(1, { name: 'terminal' }),
    session(2, { name: 'deploy', icon: 'lucide:rocket' }),
    session(3, { name: 'notes', icon: '📝' }),
    session(4, { name: 'server', spaceId: 'space-1' }),
  ]);
  await write(`${stores}/tavrin_active_session.json`, '1');
  await write('.claude/agents/reviewer.md',
    '---\nname: reviewer\ndescription: Reviews code\nmodel: claude-opus-4-1\ntools: [Read, Glob]\n---\nYou review.\n');
  return home;
}

const shot = (app, name) => app.screenshot(path.join(shots, `${name}.png`));

function box(app, selector) {
  return app.run((s) => {
    const r = document.querySelector(s)?.getBoundingClientRect();
    return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height } : null;
  }, selector);
}

const at = (x, y) => ({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT });
const pointAt = (app, x, y) => app.driver.actions().move(at(x, y)).perform();

async function click(app, selector) {
  const target = await waitFor(selector, () => box(app, selector));
  await app.driver.actions().move(at(target.left + target.width / 2, target.top + target.height / 2)).click().perform();
}

async function resize(app, width, height) {
  await run('xdotool', ['windowsize', await app.windowId(), String(width), String(height)]);
  await waitFor(`a ${width} x ${height} window`, () => app.run((w, h) => innerWidth === w && innerHeight === h, width, height));
}

const setTheme = (app, theme) => app.run((t) => document.documentElement.setAttribute('data-theme', t), theme);

/**
 * The drawn pixels of the page inside each rectangle, read from a screenshot: for each, the most frequent colour
 * and the colour farthest from it in luminance, as [r, g, b].
 */
async function drawnColours(app, rects) {
  await app.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const png = await app.driver.takeScreenshot();
  return app.driver.executeAsyncScript(
    `const [png, rects, done] = arguments;
     const image = new Image();
     image.onload = () => {
       const canvas = document.createElement('canvas');
       canvas.width = image.width;
       canvas.height = image.height;
       const context = canvas.getContext('2d');
       context.drawImage(image, 0, 0);
       done(rects.map(({ left, top, width, height }) => {
         const data = context.getImageData(Math.round(left), Math.round(top), Math.round(width), Math.round(height)).data;
         const counts = new Map();
         for (let i = 0; i < data.length; i += 4) {
           const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
           counts.set(key, (counts.get(key) ?? 0) + 1);
         }
         const rgb = (key) => [key >> 16, (key >> 8) & 255, key & 255];
         const luma = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
         const common = rgb([...counts].sort((a, b) => b[1] - a[1])[0][0]);
         let farthest = common;
         for (const key of counts.keys())
           if (Math.abs(luma(rgb(key)) - luma(common)) > Math.abs(luma(farthest) - luma(common))) farthest = rgb(key);
         return { common, farthest, pixels: Array.from(data) };
       }));
     };
     image.src = 'data:image/png;base64,' + png;`,
    png, rects);
}

function contrast(a, b) {
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

/** Elements matching the selector whose text does not fit their box (cut or wrapped onto a second line). */
function cutTexts(app, selector) {
  return app.run((s) =>
    [...document.querySelectorAll(s)].filter((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      const rects = [...range.getClientRects()];
      const wrapped = rects.some((a) => rects.some((b) => b.top >= a.bottom - 1));
      return e.scrollWidth > e.clientWidth + 1 || wrapped;
    }).map((e) => e.textContent.trim()), selector);
}

describe('what the window draws', () => {
  it('draws ticked tool boxes, keeps the terminal readable in the light theme and fits its labels', async () => {
    const home = await prepareHome();
    const app = await startApp({ home, env });
    // every screen is looked at in every size and theme; what is wrong is listed at the end
    const problems = [];
    const check = (ok, message) => ok || problems.push(message);
    const same = (actual, expected, message) => check(isDeepStrictEqual(actual, expected), `${message}: ${JSON.stringify(actual)}`);
    try {
      const paneText = () => app.run(() =>
        [...document.querySelectorAll('.space-view.shown .xterm-rows > div')].map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n'));
      await waitFor('a prompt', async () => /[$#] ?$/m.test(await paneText()));
      await typeText(app, "printf '\\u2588%.0s' {1..12}; echo\n");
      await waitFor('the blocks', async () => (await paneText()).includes('█'.repeat(12)));

      for (const [width, height] of [[1200, 800], [800, 500]]) {
        await resize(app, width, height);
        for (const theme of ['dark', 'light']) {
          const name = `${width}x${height}-${theme}`;
          await setTheme(app, theme);

          // the terminal's default foreground against its drawn background, on its first row (the cursor is lower)
          const firstRow = await box(app, '.space-view.shown .xterm-rows > div:first-child');
          const [drawn] = await drawnColours(app, [firstRow]);
          const ratio = contrast(drawn.common, drawn.farthest);
          check(ratio >= 4.5, `${name}: the terminal's text contrast ${ratio.toFixed(2)} (${drawn.common} / ${drawn.farthest})`);

          // search: the placeholder beside its hint, then every result whole
          const input = await box(app, '.sidebar-search input');
          const hint = await box(app, '.sidebar-search .shortcut');
          const placeholder = await app.run(() => {
            const input = document.querySelector('.sidebar-search input');
            const style = getComputedStyle(input);
            const context = document.createElement('canvas').getContext('2d');
            context.font = `${style.fontSize} ${style.fontFamily}`;
            return { text: context.measureText(input.placeholder).width, left: parseFloat(style.paddingLeft), right: parseFloat(style.paddingRight) };
          });
          check(input.left + placeholder.left + placeholder.text <= hint.left - 2, `${name}: the placeholder ends before the hint`);
          check(placeholder.left + placeholder.text <= input.width - placeholder.right, `${name}: the placeholder is whole (${JSON.stringify({ input, hint, placeholder })})`);
          await shot(app, `${name}-1-main`);
          await click(app, '.sidebar-search input');
          await waitFor('the results', () => box(app, '.sidebar-search .results'));
          same(await cutTexts(app, '.sidebar-search .row .label'), [], `${name}: every result whole`);
          await shot(app, `${name}-2-search`);
          await app.driver.actions().sendKeys(Key.ESCAPE).perform();
          await waitFor('the results to close', async () => !(await box(app, '.sidebar-search .results')));

          // the "+" menu inside the window, right-aligned to "+" as far as it can be, one line per entry
          await click(app, '.space-pill.add');
          const menu = await waitFor('the add menu', () => box(app, '.add-menu'));
          const plus = await box(app, '.space-pill.add');
          check(menu.left >= 0 && menu.right <= width, `${name}: the menu ${menu.left}-${menu.right} is inside the window`);
          check(menu.width >= 180, `${name}: the menu is ${menu.width} px wide`);
          check(menu.right === plus.right || menu.left <= 6, `${name}: aligned to "+" unless the window's edge stops it`);
          same(await cutTexts(app, '.add-menu button'), [], `${name}: one line per entry`);
          await shot(app, `${name}-3-add-menu`);
          await click(app, '.space-pill.add');
          await waitFor('the menu to close', async () => !(await box(app, '.add-menu')));

          // rows with an icon put their dot and name where rows without one do
          const rows = await app.run(() =>
            [1, 2, 3].map((id) => {
              const row = document.querySelector(`[data-slide-space="default"] [data-session-id="${id}"]`);
              // offsets, which the pulsing dot's transform leaves alone
              return [row.querySelector('.status-dot').offsetLeft, row.querySelector('.name').offsetLeft];
            }));
          same(rows[1], rows[0], `${name}: the icon row lines up`);
          same(rows[2], rows[0], `${name}: the emoji row lines up`);

          // the detail button clear of the right-most pane's text while the pointer is over the main area
          const main = await box(app, '.main');
          await pointAt(app, main.left + main.width / 2, main.top + main.height / 2);
          await waitFor('the detail button', () => app.run(() => getComputedStyle(document.querySelector('.detail-button')).opacity === '1'));
          const button = await box(app, '.detail-button');
          const screen = await box(app, '.space-view.shown .xterm-screen');
          check(button.left >= screen.right || button.top >= screen.bottom, `${name}: the detail button ${JSON.stringify(button)} is clear of the text ${JSON.stringify(screen)}`);
          await shot(app, `${name}-4-detail-button`);

          // the all-spaces view
          await click(app, '.space-pill.all');
          await waitFor('the groups', () => box(app, '.hyperspace .group'));
          await shot(app, `${name}-5-all-spaces`);
          await click(app, '[data-space-pill="default"]');

          // the reveal strip: its hint whole and clear of the terminal's first column while hovered
          await chord(app, Key.CONTROL, Key.SHIFT, 'b');
          const strip = await waitFor('the reveal strip', () => box(app, '.sidebar-reveal'));
          await pointAt(app, strip.left + 3, strip.top + strip.height / 2);
          await waitFor('the hint', () => app.run(() => getComputedStyle(document.querySelector('.sidebar-reveal .hint')).opacity === '1'));
          const [shown, label, firstColumn] = await Promise.all([
            box(app, '.sidebar-reveal'), box(app, '.sidebar-reveal .hint'), box(app, '.space-view.shown .xterm-screen')]);
          same(await app.run(() => document.querySelector('.sidebar-reveal .hint').textContent), 'Ctrl+Shift+B', `${name}: the hint`);
          check(label.left >= shown.left && label.right <= shown.right && label.top >= shown.top && label.bottom <= shown.bottom,
            `${name}: the hint ${JSON.stringify(label)} inside the strip ${JSON.stringify(shown)}`);
          check(shown.right <= firstColumn.left, `${name}: the strip ends at ${shown.right}, the text starts at ${firstColumn.left}`);
          await shot(app, `${name}-6-reveal-strip`);
          await click(app, '.sidebar-reveal');
          await waitFor('the sidebar', () => box(app, '.sidebar-search'));

          // the agents workspace: the Project tab inside its column, the Claude-agent form's boxes and selects
          await chord(app, Key.CONTROL, Key.SHIFT, Key.ALT, 'a');
          await waitFor('the workspace', () => box(app, '.agents-panel .row'));
          const column = await box(app, '.agents-panel .column');
          const tabs = await app.run(() => [...document.querySelectorAll('.agents-panel .tab')].map((t) => t.getBoundingClientRect().right));
          check(Math.max(...tabs) <= column.right, `${name}: the tabs end at ${tabs}, the column at ${column.right}`);
          await click(app, '.agents-panel .tab:nth-child(3)');
          await shot(app, `${name}-7-project-tab`);
          await click(app, '.agents-panel .tab:nth-child(1)');
          await waitFor('the detail view', () => box(app, '.agent-view.detail'));
          await app.run(() => [...document.querySelectorAll('.agent-view .btn')].find((b) => b.textContent.trim() === 'Edit').click());
          await waitFor('the form', () => box(app, '.agent-view.form .tools'));
          const form = await app.run(() => {
            const select = [...document.querySelectorAll('.agent-view .field')].find((f) => f.firstElementChild.textContent === 'Model').querySelector('select');
            const boxes = [...document.querySelectorAll('.agent-view .tools input')];
            return { model: select.selectedIndex, arrow: getComputedStyle(select).backgroundImage !== 'none',
              ticked: boxes.filter((b) => b.checked).map((b) => b.parentElement.textContent), appearance: getComputedStyle(boxes[0]).appearance };
          });
          same(form, { model: -1, arrow: true, ticked: ['Read', 'Glob'], appearance: 'auto' }, `${name}: the form`);
          // a ticked box draws differently from a clear one
          const [read, grep] = await app.run(() =>
            ['Read', 'Grep'].map((tool) => {
              const r = [...document.querySelectorAll('.agent-view .tools label')].find((l) => l.textContent === tool).querySelector('input').getBoundingClientRect();
              return { left: r.left, top: r.top, width: r.width, height: r.height };
            }));
          const [readDrawn, grepDrawn] = await drawnColours(app, [read, { ...grep, width: read.width, height: read.height }]);
          const differing = readDrawn.pixels.filter((value, i) => Math.abs(value - grepDrawn.pixels[i]) > 40).length;
          check(differing > readDrawn.pixels.length / 8, `${name}: the ticked box differs from the clear one in ${differing} values`);
          await shot(app, `${name}-8-agent-form`);
          await app.driver.actions().sendKeys(Key.ESCAPE).perform();
          await app.driver.actions().sendKeys(Key.ESCAPE).perform();
          await waitFor('the workspace to close', async () => !(await box(app, '.agents-panel')));
        }
      }

      // a sidebar narrower than the default shows the search's placeholder whole
      const handle = await box(app, '.resize-handle');
      const y = handle.top + handle.height / 2;
      const from = Math.round(handle.left + handle.width / 2);
      const sidebarWidth = (await box(app, '.sidebar')).width;
      await app.driver.actions().move(at(from, y)).press()
        .move({ ...at(from - (sidebarWidth - 199), y), duration: 100 }).release().perform();
      await waitFor('a 199 px sidebar', async () => (await box(app, '.sidebar'))?.width === 199);
      const narrow = await app.run(() => {
        const input = document.querySelector('.sidebar-search input');
        const style = getComputedStyle(input);
        const context = document.createElement('canvas').getContext('2d');
        context.font = `${style.fontSize} ${style.fontFamily}`;
        const hint = document.querySelector('.sidebar-search .shortcut');
        return { room: input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
          text: context.measureText(input.placeholder).width, hint: hint ? getComputedStyle(hint).display : null };
      });
      check(narrow.text <= narrow.room && narrow.hint === 'none', `at 199 px the placeholder is whole and the hint out of its way: ${JSON.stringify(narrow)}`);
      await shot(app, 'sidebar-199px');
      assert.deepEqual(problems, []);
    } finally {
      await app.quit();
    }
  });
});
