// The page's Content-Security-Policy in the real window: the page's own files and the account service are
// reachable; an injected script, a request to another origin, a frame and an object are refused.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './harness.js';

// A loopback server that counts what reaches it and lets any origin read its answers.
async function startCountingServer() {
  const paths = [];
  const server = http.createServer((request, response) => {
    paths.push(request.url);
    response.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' }).end('reached');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, paths, close: () => new Promise((r) => server.close(r)) };
}

// A shortcut as the page reads it: Ctrl+Shift (and Alt for the rows that take Shift on macOS) with the key's code.
const press = (app, code, alt = false) =>
  app.run((c, a) => window.dispatchEvent(new KeyboardEvent('keydown', {
    key: c, code: c, ctrlKey: true, shiftKey: true, altKey: a, bubbles: true,
  })), code, alt);
const escape = (app) => app.run(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {
  key: 'Escape', code: 'Escape', bubbles: true,
})));
const shown = (app, selector) => waitFor(selector, () => app.run((s) => !!document.querySelector(s), selector));
const gone = (app, selector) => waitFor(`${selector} to close`, () => app.run((s) => !document.querySelector(s), selector));

describe('the page policy', () => {
  let app;
  let account;
  let other;
  let dir;

  before(async () => {
    account = await startCountingServer();
    other = await startCountingServer();
    dir = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-csp-'));
    const config = path.join(dir, 'test.conf.json');
    await fs.writeFile(config, JSON.stringify({ account: { baseUrl: account.url } }));
    app = await startApp({ env: { SHELL: '/bin/sh', TAVRIN_TEST_CONFIG: config } });
    await waitFor('the layout', () => app.run(() => !!document.querySelector('.app')));
  });

  after(async () => {
    await app?.quit();
    await account?.close();
    await other?.close();
    if (dir) await fs.rm(dir, { recursive: true, force: true });
  });

  it('refuses an injected script, another origin, frames and objects, and lets the account service through', async () => {
    const outcome = await app.driver.executeAsyncScript(`
      const [accountUrl, otherUrl, done] = arguments;
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const settle = (promise) => promise.then((r) => r.text(), (e) => 'refused: ' + e.name);
      (async () => {
        const script = document.createElement('script');
        script.textContent = 'window.__injected = true;';
        document.head.append(script);
        const handler = document.createElement('div');
        handler.setAttribute('onclick', 'window.__handled = true;');
        document.body.append(handler);
        handler.click();
        handler.remove();
        let evaluated = 'no';
        try { evaluated = String(eval('1 + 1')); } catch (e) { evaluated = 'refused: ' + e.name; }
        const frame = document.createElement('iframe');
        frame.src = otherUrl + '/frame';
        document.body.append(frame);
        const object = document.createElement('object');
        object.data = otherUrl + '/object';
        document.body.append(object);
        const image = new Image();
        const imageLoaded = new Promise((resolve) => { image.onload = () => resolve('loaded'); image.onerror = () => resolve('refused'); });
        image.src = otherUrl + '/image.png';
        const result = {
          injected: window.__injected ?? false,
          handled: window.__handled ?? false,
          evaluated,
          other: await settle(fetch(otherUrl + '/fetch')),
          account: await settle(fetch(accountUrl + '/auth/profile')),
          own: await settle(fetch('/index.html').then((r) => ({ text: async () => String(r.status) }))),
          image: await imageLoaded,
        };
        // Violation events are queued as tasks: give them their turn.
        await new Promise((resolve) => setTimeout(resolve, 200));
        frame.remove();
        object.remove();
        done({ ...result, violations: [...new Set(violations)].sort() });
      })();`, account.url, other.url);
    assert.equal(outcome.injected, false);
    assert.equal(outcome.handled, false);
    assert.equal(outcome.evaluated, 'refused: EvalError');
    assert.equal(outcome.other, 'refused: TypeError');
    assert.equal(outcome.image, 'refused');
    assert.equal(outcome.account, 'reached');
    assert.equal(outcome.own, '200');
    for (const directive of ['connect-src', 'frame-src', 'img-src', 'object-src', 'script-src'])
      assert.ok(outcome.violations.some((v) => v.startsWith(directive)), `${directive} in ${outcome.violations}`);
    assert.deepEqual(other.paths, []);
    assert.deepEqual(account.paths, ['/auth/profile']);
  });

  it('refuses nothing the page itself does on any screen', async () => {
    await app.run(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`));
    });
    const shots = path.join(dir, 'shots');
    const screens = [
      ['Quick switcher', () => press(app, 'KeyP'), '[aria-label="Command Palette"]'],
      ['New Session', () => press(app, 'KeyN'), '[aria-label="New Session"]'],
      ['Agents', () => press(app, 'KeyA', true), '.agents-panel'],
    ];
    for (const [name, open, selector] of screens) {
      await open();
      await shown(app, selector);
      await app.screenshot(path.join(shots, `${name}.png`));
      await escape(app);
      await gone(app, selector);
    }
    await press(app, 'Comma');
    await shown(app, '[aria-label="Settings"]');
    for (const tab of ['general', 'appearance', 'profiles', 'sessions', 'account', 'about']) {
      await app.run((t) => document.querySelector(`[data-tab="${t}"]`).click(), tab);
      await app.screenshot(path.join(shots, `settings-${tab}.png`));
    }
    await escape(app);
    await gone(app, '[aria-label="Settings"]');
    await press(app, 'KeyD');  // a split: a second terminal
    await waitFor('two terminals', () => app.run(() => document.querySelectorAll('.space-view.shown .xterm-rows').length === 2));
    await app.screenshot(path.join(shots, 'split.png'));

    const found = await app.run(() => ({
      violations: window.__violations,
      // What was refused before the listener came: a style element without its sheet, a style attribute
      // without its declarations, a font that failed.
      styleElements: [...document.querySelectorAll('style')].filter((s) => !s.sheet).length,
      styleAttributes: [...document.querySelectorAll('[style]')].filter((e) => e.getAttribute('style').trim() && !e.style.length).length,
      fontErrors: [...document.fonts].filter((f) => f.status === 'error').map((f) => f.family),
      terminalStyles: [...document.querySelectorAll('style')].some((s) => s.sheet && s.textContent.includes('.xterm-rows')),
    }));
    assert.deepEqual(found, { violations: [], styleElements: 0, styleAttributes: 0, fontErrors: [], terminalStyles: true });
  });
});
