import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './harness.js';



// Mounting App is the boot's last step before it registers the close handler; a round trip after it is served
// after that registration.
async function booted(app) {
  await waitFor('the boot', () => app.run(() => document.getElementById('app').childNodes.length > 0));
  await app.invoke('plugin:app|name');
}

// Records the errors with which close handlers of the page end.
function watchRejections(app) {
  return app.run(() => {
    window.__rejections = [];
    window.addEventListener('unhandledrejection', (e) => window.__rejections.push(String(e.reason)));
  });
}

describe('durable store', () => {
  it('recovers the values the page persisted after browser storage is cleared and the app restarted', async () => {
    let app = await startApp();
    const { home, xdgDataHome } = app;
    const dataDir = path.join(xdgDataHome, 'com.tavrin.app');
    const sessionNames = (text) => JSON.parse(text).map((s) => [s.id, s.name]);
    let before;
    try {
      await booted(app);
      // once its shell has printed, the record changes no more
      await waitFor('the first session printed', () =>
        app.run(() => JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').some((s) => s.hasOutput)));
      await app.run(() => localStorage.setItem('tavrin_profiles', '[]'));
      before = await app.run(() => localStorage.getItem('tavrin_sessions'));
      await app.requestClose();
      assert.equal(await app.waitForExit(), 0);
    } finally {
      await app.quit();
    }
    const stores = path.join(dataDir, 'stores');
    const files = await fs.readdir(stores);
    assert.ok(files.includes('tavrin_sessions.json'), files.join(' '));
    assert.ok(!files.some((f) => f.startsWith('tavrin_profiles')), 'browser-only keys stay in the browser');
    // the close writes the status traffic that waited, as it was at the close
    const withoutStatus = (text) => JSON.parse(text).map(({ status, lastActivity, ...rest }) => rest);
    assert.deepEqual(withoutStatus(await fs.readFile(path.join(stores, 'tavrin_sessions.json'), 'utf8')), withoutStatus(before));

    await fs.rm(path.join(dataDir, 'webkit'), { recursive: true, force: true });
    app = await startApp({ home, xdgDataHome });
    try {
      await booted(app);
      const recovered = await app.run(() => [localStorage.getItem('tavrin_sessions'), localStorage.getItem('tavrin_profiles')]);
      assert.deepEqual(sessionNames(recovered[0]), sessionNames(before));
      assert.equal(recovered[1], null);
    } finally {
      await app.quit();
    }
  });

  it('keeps the window open when a close request cannot write the store', async () => {
    // Planted before the application starts: once running, it may create the directory first.
    const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-e2e-home-'));
    const stores = path.join(home, '.local/share', 'com.tavrin.app', 'stores');
    await fs.mkdir(path.dirname(stores), { recursive: true });
    await fs.writeFile(stores, 'not a directory');
    const app = await startApp({ home });
    try {
      await booted(app);
      await watchRejections(app);
      await app.run(() => localStorage.setItem('tavrin_notes', '[]'));

      await app.requestClose();
      const rejections = await waitFor('the failed flush', () => app.run(() => window.__rejections.length && window.__rejections));
      assert.match(rejections[0], / \(os error \d+\)$/);
      assert.deepEqual(await app.invoke('load_store', { key: 'tavrin_notes' }), { ok: null });

      // Once the disk takes writes again, the next request closes the window.
      await fs.rm(stores);
      await app.requestClose();
      assert.equal(await app.waitForExit(), 0);
      assert.equal(await fs.readFile(path.join(stores, 'tavrin_notes.json'), 'utf8'), '[]');
    } finally {
      await app.quit();
    }
  });
});
