import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startApp } from './harness.js';

describe('the shipped window', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(() => app?.quit());

  it('opens titled Tavrin at 1200 x 800 showing the packed page', async () => {
    assert.deepEqual(await app.windowInfo(), { title: 'Tavrin', width: 1200, height: 800 });
    const page = await app.run(() => ({
      url: location.href,
      title: document.title,
      background: getComputedStyle(document.body).backgroundColor,
      files: [...document.querySelectorAll('script[src], link[rel=stylesheet]')].map((e) => e.src || e.href),
    }));
    assert.equal(page.url, 'tavrin://localhost/index.html');
    assert.equal(page.title, 'Tavrin');
    assert.equal(page.background, 'rgb(10, 10, 15)');
    assert.ok(page.files.length > 0);
    for (const file of page.files) assert.match(file, /^tavrin:\/\/localhost\/assets\//);
    assert.equal(await app.run(() => document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0), true);
    const shot = path.join(await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-shot-')), 'window.png');
    await app.screenshot(shot);
    assert.ok((await fs.stat(shot)).size > 1000);
  });

  it('serves the packed fonts and answers a missing file with 404', async () => {
    const served = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      Promise.all(['/fonts/JetBrainsMonoNerdFont-Regular.ttf', '/fonts/JetBrainsMonoNerdFont-BoldItalic.ttf', '/nothing.js']
        .map((p) => fetch(p).then(async (r) => [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength])))
        .then(done, (e) => done(String(e)));`);
    const regular = await fs.stat('/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf');
    const boldItalic = await fs.stat('/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-BoldItalic.ttf');
    assert.deepEqual(served.slice(0, 2), [
      [200, 'font/ttf', regular.size],
      [200, 'font/ttf', boldItalic.size],
    ]);
    assert.equal(served[2][0], 404);
  });

  it('rejects unknown commands, unknown plugins and operations outside the permission table', async () => {
    const cases = [
      ['nosuch_command', {}, { err: 'Command nosuch_command not found' }],
      ['Nosuch_command', undefined, { err: 'Command Nosuch_command not found' }],
      ['plugin:nosuch|thing', {}, { err: 'plugin nosuch not found' }],
      ['plugin:process|exit', { code: 3 }, { err: 'Command plugin:process|exit not allowed by ACL' }],
      ['plugin:window|minimize', {}, { err: 'Command plugin:window|minimize not allowed by ACL' }],
      ['plugin:app|version', {}, { ok: '0.2.1' }],
      ['plugin:app|name', {}, { ok: 'Tavrin' }],
      ['plugin:app|identifier', {}, { ok: 'com.tavrin.app' }],
      ['plugin:event|listen', { event: 'bad name', handler: 1 },
        { err: 'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.' }],
      ['plugin:event|listen', { event: 'x' },
        { err: 'invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing required key handler' }],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await app.invoke(cmd, args), expected, cmd);
  });

  it('answers a request nested too deep or too large with the limit it passed, and goes on', async () => {
    const outcome = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      let deep = {};
      for (let i = 0; i < 1000; i++) deep = { a: deep };
      const invoke = (cmd, args) => window.__TAVRIN__.invoke(cmd, args).then((ok) => ({ ok }), (err) => ({ err }));
      Promise.all([
        invoke('persist_store', { key: 'k', value: 'v', deep }),
        invoke('persist_store', { key: 'k', value: 'x'.repeat(17 << 20) }),
        invoke('plugin:app|version', {}),
      ]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(outcome[0], { err: 'JSON nested deeper than the limit of 128 levels' });
    assert.match(outcome[1].err, /^JSON text of 178\d{5} bytes is larger than the limit of 16777216 bytes$/);
    assert.deepEqual(outcome[2], { ok: '0.2.1' });
  });

  it('gives a request without the current key no reply', async () => {
    const outcome = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const channel = window.webkit.messageHandlers.tavrin;
      const settled = [];
      const requests = [
        JSON.stringify({ key: 'aaaaaaaaaaaaaaaaaaaa', cmd: 'plugin:app|version', args: {} }),
        JSON.stringify({ cmd: 'plugin:app|version', args: {} }),
        'not json',
        JSON.stringify({ key: 'aaaaaaaaaaaaaaaaaaaa', cmd: 'plugin:app|version', args: {} }).slice(0, -1) + ',"x":' + '['.repeat(1000) + ']'.repeat(1000) + '}',
        '{"cmd":"plugin:app|version","args":"' + 'x'.repeat(17 << 20) + '"}',
      ];
      requests.forEach((request, i) => channel.postMessage(request).then((v) => settled.push([i, v]), (e) => settled.push([i, String(e)])));
      // Requests are served in order: once later ones are answered, the refused ones had their turn.
      (async () => {
        for (let i = 0; i < 20; i++) await window.__TAVRIN__.invoke('plugin:app|version');
        done(settled);
      })();`);
    assert.deepEqual(outcome, []);
  });
});
