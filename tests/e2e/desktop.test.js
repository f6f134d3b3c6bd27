// Desktop conventions in the real window: the shell keeps its Ctrl keys, Ctrl+Shift shortcuts, copy and paste,
// links opening in the system browser, the keyboard focus after overlays, and the Nerd Font symbols.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, chord, typeText } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { Key, Origin } = require('selenium-webdriver');

const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-desktop-shots');

// The text of the visible terminal panes, in pane order.
function panes(app) {
  return app.run(() =>
    [...document.querySelectorAll('.space-view.shown [data-pane-id]')].map((leaf) =>
      [...leaf.querySelectorAll('.xterm-rows > div')].map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n'),
    ),
  );
}

const terminalFocused = (app) =>
  app.run(() => document.activeElement?.classList.contains('xterm-helper-textarea') && !!document.activeElement.closest('.space-view.shown'));

const shot = (app, name) => app.screenshot(path.join(shots, `${name}.png`));

// Runs a command line in the focused shell and waits until the first pane shows the expected text.
async function runLine(app, line, expected) {
  await typeText(app, `${line}\n`);
  return waitFor(`${expected}`, async () => {
    const [text] = await panes(app);
    return expected.test(text) && text;
  });
}

// The page position of the middle of a cell of the first pane.
function cellCenter(app, row, col) {
  return app.run(
    (r, c) => {
      const screen = document.querySelector('.space-view.shown .xterm-screen').getBoundingClientRect();
      const width = parseFloat(document.querySelector('.space-view.shown .xterm-helper-textarea').style.width);
      const height = screen.height / document.querySelector('.space-view.shown .xterm-rows').children.length;
      return { x: Math.round(screen.left + (c + 0.5) * width), y: Math.round(screen.top + (r + 0.5) * height) };
    },
    row,
    col,
  );
}

describe('desktop conventions', () => {
  let app;
  let opened;
  before(async () => {
    // A stand-in browser: xdg-open appends its arguments, one per line, to a file.
    const bin = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-xdg-'));
    opened = path.join(bin, 'opened');
    await fs.writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${opened}'; done\n`, { mode: 0o755 });
    app = await startApp({ env: { SHELL: '/bin/bash', PATH: `${bin}:${process.env.PATH}` } });
    await waitFor('the first prompt', async () => /[$#] ?$/m.test((await panes(app))[0] ?? '') && terminalFocused(app));
  });
  after(() => app?.quit());

  it('leaves Ctrl keys to the shell: Ctrl+W erases a word, Ctrl+D ends input, Ctrl+[ Ctrl+K ... arrive', async () => {
    await typeText(app, 'echo one two');
    await chord(app, Key.CONTROL, 'w');
    await runLine(app, 'three', /^one three$/m);

    // Once the marker shows, the shell has handed the terminal over in line mode, where Ctrl+D ends the input.
    await runLine(app, 'echo cat-$((1+1)); cat >/dev/null; echo cat-$((40+2))', /^cat-2$/m);
    await chord(app, Key.CONTROL, 'd');
    await waitFor('cat ended by Ctrl+D', async () => /^cat-42$/m.test((await panes(app))[0]));

    await runLine(app, 'echo od-$((1+1)); od -An -c', /^od-2$/m);
    for (const key of ['[', 'k', 'p', 'b', 'n', 'i']) await chord(app, Key.CONTROL, key);
    await typeText(app, '\n');
    await chord(app, Key.CONTROL, 'd');
    await waitFor('the control characters', async () => /033\s+\\v\s+020\s+002\s+016\s+\\t\s+\\n/.test((await panes(app))[0]));
    const sessions = await app.run(() => JSON.parse(localStorage.getItem('tavrin_sessions')).length);
    assert.equal(sessions, 1, 'no shortcut took a plain Ctrl key');
  });

  it('copies the selection with Ctrl+Shift+C and pastes with Ctrl+Shift+V', async () => {
    await runLine(app, "clear; printf 'copy%s\\n' -me-42", /^copy-me-42$/m);
    const { x, y } = await cellCenter(app, 0, 3);
    await app.driver.actions().move({ x, y, origin: Origin.VIEWPORT }).doubleClick().perform();
    await chord(app, Key.CONTROL, Key.SHIFT, 'c');
    await typeText(app, 'echo pasted:');
    await chord(app, Key.CONTROL, Key.SHIFT, 'v');
    // Ctrl+Shift+C sent nothing: a ^C would have cancelled the line
    await runLine(app, '', /^pasted:copy-me-42$/m);
  });

  it('opens links of the output in the system browser and nothing else', async () => {
    // The link ends before the bracket.
    await runLine(app, "clear; echo 'https://example.com/tavrin?q=1&r=(2)'", /^https:\/\/example\.com\/tavrin\?q=1&r=\(2\)$/m);
    const { x, y } = await cellCenter(app, 0, 5);
    // The terminal looks for links when the pointer enters a cell; the links it found on a row stay until the
    // pointer leaves the row, so it comes from a row below.
    const below = await cellCenter(app, 4, 5);
    await waitFor('the link under the pointer', async () => {
      await app.driver.actions().move({ ...below, origin: Origin.VIEWPORT }).move({ x, y, origin: Origin.VIEWPORT }).perform();
      return app.run(() => !!document.querySelector('.space-view.shown .xterm-cursor-pointer'));
    });
    await app.driver.actions().click().perform();
    const first = await waitFor('xdg-open', () => fs.readFile(opened, 'utf8').catch(() => ''));
    assert.equal(first, 'https://example.com/tavrin?q=1&r=\n');

    // Each request comes from a click of its own, as the web view opens windows only for a user's action.
    const button = await app.run(() => {
      const element = Object.assign(document.createElement('button'), { id: 'e2e-open', textContent: 'open' });
      element.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999;width:80px;height:40px';
      document.body.append(element);
      return element;
    });
    const requests = [
      ['window.open', 'file:///etc/passwd'],
      ['window.open', 'javascript:alert(1)'],
      ['window.open', 'ftp://example.com/x'],
      ['link', 'http://example.org/b'],
    ];
    for (const [how, target] of requests) {
      await app.run((kind, address) => {
        document.getElementById('e2e-open').onclick = () => {
          if (kind === 'window.open') return window.open(address);
          const link = Object.assign(document.createElement('a'), { href: address, target: '_blank' });
          document.body.append(link);
          link.click();
          link.remove();
        };
      }, how, target);
      await button.click();
    }
    await waitFor('the second link', async () => (await fs.readFile(opened, 'utf8')).split('\n').length === 3);
    assert.equal(await fs.readFile(opened, 'utf8'), 'https://example.com/tavrin?q=1&r=\nhttp://example.org/b\n');
    await app.run(() => document.getElementById('e2e-open').remove());
    assert.equal((await app.driver.getAllWindowHandles()).length, 1, 'no second web view');
  });

  it('gives the keyboard back to the focused pane when an overlay closes', async () => {
    for (const [open, close] of [
      [[Key.CONTROL, Key.SHIFT, ','], [Key.CONTROL, Key.SHIFT, Key.ESCAPE]],
      [[Key.CONTROL, Key.SHIFT, ','], [Key.ESCAPE]],
      [[Key.CONTROL, Key.SHIFT, Key.ALT, 'a'], [Key.CONTROL, Key.SHIFT, Key.ESCAPE]],
    ]) {
      await chord(app, ...open);
      await waitFor('the overlay', async () => !(await terminalFocused(app)));
      await chord(app, ...close);
      await waitFor('the focus back in the terminal', () => terminalFocused(app));
    }
    await runLine(app, 'clear; echo typed-$((7*6))', /^typed-42$/m);
  });

  it('draws the Nerd Font symbols from the packed family', async () => {
    await runLine(app, "clear; printf '\\uf015 \\uf07b \\ue0b6 home\\n'", /^\uf015 \uf07b \ue0b6 home$/m);
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      document.fonts.load('16px "JetBrains Mono"', '\\uf015').then(() => {
        // The pixels of one character drawn in a family.
        const draw = (family, text) => {
          const canvas = Object.assign(document.createElement('canvas'), { width: 40, height: 40 });
          const context = canvas.getContext('2d');
          context.font = '24px ' + family;
          context.fillText(text, 4, 30);
          return Array.from(context.getImageData(0, 0, 40, 40).data).join();
        };
        const loaded = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.unicodeRange);
        done({
          symbolFace: loaded.some((range) => /U\\+F000-F381/i.test(range)),
          homeVsMissing: draw('"JetBrains Mono"', '\\uf015') !== draw('"JetBrains Mono"', '\\u{10fffd}'),
          homeVsFolder: draw('"JetBrains Mono"', '\\uf015') !== draw('"JetBrains Mono"', '\\uf07b'),
          letterFromText: draw('"JetBrains Mono"', 'A') !== draw('monospace', 'A'),
        });
      });`);
    assert.deepEqual(result, { symbolFace: true, homeVsMissing: true, homeVsFolder: true, letterFromText: true });
    await shot(app, 'nerd-symbols');
  });

  it('shows Ctrl+Shift labels and the detail button as an icon', async () => {
    const labels = await app.run(() => ({
      detail: document.querySelector('.detail-button').title,
      icon: !!document.querySelector('.detail-button svg'),
    }));
    assert.deepEqual(labels, { detail: 'Detail panel (Ctrl+Shift+.)', icon: true });
  });
});
