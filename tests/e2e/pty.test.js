import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startApp } from './harness.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The decoded text of the payloads collected so far.
async function output(app, event) {
  return (await app.collected(event)).map((b64) => Buffer.from(b64, 'base64').toString('latin1')).join('');
}

// Waits until the decoded output matches `pattern` and returns the match.
async function waitForOutput(app, event, pattern, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const text = await output(app, event);
    const match = text.match(pattern);
    if (match) return match;
    if (Date.now() > end) throw new Error(`no ${pattern} in ${JSON.stringify(text)}`);
    await sleep(50);
  }
}

describe('terminal sessions through the page', () => {
  let app;
  before(async () => {
    app = await startApp({ env: { SHELL: '/bin/sh' } });
  });
  after(() => app?.quit());

  it('streams a shell typed into with write_pty, and kill_pty ends it', async () => {
    const id = 901;
    const event = `pty-output-${id}`;
    await app.collect(event);
    assert.deepEqual(await app.invoke('create_pty', { sessionId: id, cols: 100, rows: 30, cwd: '~' }), { ok: null });
    const typed = 'echo "@@$((6 * 7))@@"; stty size; echo "@@pid=$$@@"\n';
    assert.deepEqual(await app.invoke('write_pty', { sessionId: id, data: typed }), { ok: null });

    const pid = Number((await waitForOutput(app, event, /@@pid=(\d+)@@/))[1]);
    const text = await output(app, event);
    assert.ok(text.startsWith(`cd '${app.home}'\r\n`), text);
    assert.match(text, /@@42@@\r\n30 100\r\n/);
    for (const b64 of await app.collected(event)) assert.match(b64, /^[A-Za-z0-9+/]+={0,2}$/);

    assert.deepEqual(await app.invoke('kill_pty', { sessionId: id }), { ok: null });
    assert.deepEqual(await app.invoke('kill_pty', { sessionId: id }), { err: 'Session not found' });
    assert.deepEqual(await app.invoke('write_pty', { sessionId: id, data: 'x' }), { err: 'Session not found' });
    // The shell read the end of file and ended, and nothing is left of it.
    const end = Date.now() + 20000;
    while (fs.existsSync(`/proc/${pid}`)) {
      if (Date.now() > end) throw new Error(`shell ${pid} is still there`);
      await sleep(50);
    }
  });
});
