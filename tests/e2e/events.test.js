import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';

describe('events and bytes (bench build)', () => {
  let app;
  before(async () => {
    app = await startApp({ binary: 'tavrin-bench' });
  });
  after(() => app?.quit());

  it('delivers events from a native thread to a listener, all and in order', async () => {
    await app.collect('bench-event');
    assert.deepEqual(await app.invoke('bench_emit', { count: 300, size: 8192 }), { ok: null });
    const events = await app.waitForEvents('bench-event', 300);
    assert.equal(events.length, 300);
    assert.deepEqual(events.map((e) => e.seq), [...Array(300).keys()]);
    assert.equal(events[0].data.length, 10924);
  });

  it('answers a deferred command once, from another thread', async () => {
    const replies = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const bridge = window.__TAVRIN__;
      Promise.all([bridge.invoke('bench_deferred', { value: 'later' }), bridge.invoke('bench_echo', { value: 'now' })])
        .then(done, (e) => done(['rejected', e]));`);
    assert.deepEqual(replies, ['later', 'now']);
    assert.deepEqual(await app.invoke('bench_echo', { value: 'still here' }), { ok: 'still here' });
  });

  it('rejects a bytes body for a command that takes arguments', async () => {
    assert.deepEqual(await app.invoke('bench_echo', new Uint8Array([1, 2, 3])), {
      err: 'invalid args `value` for command `bench_echo`: command bench_echo expected a value for key value but the IPC call used a bytes payload',
    });
    assert.deepEqual(await app.invoke('bench_echo', { value: 'hi', extra: 1 }), { ok: 'hi' });
  });
});
