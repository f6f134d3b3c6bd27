import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chord, startApp, waitFor } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { Key } = require('selenium-webdriver');

const paneCount = (app) => app.run(() => document.querySelectorAll('[data-pane-id] .xterm').length);

describe('closing right after a change', () => {
  it('a split made 50 ms before the window closes is there at the next start, from the native store', async () => {
    let app = await startApp();
    const { home, xdgDataHome } = app;
    try {
      await waitFor('the first terminal', async () => (await paneCount(app)) === 1);
      await waitFor('the first session stored', () => app.run(() => localStorage.getItem('tavrin_sessions')));
      await chord(app, Key.CONTROL, Key.SHIFT, 'd');
      await waitFor('the second pane', async () => (await paneCount(app)) === 2);
      // the session records wait for a frame and the split keys for a pause: the close comes first
      await new Promise((resolve) => setTimeout(resolve, 50));
      await app.requestClose();
      assert.equal(await app.waitForExit(), 0);
    } finally {
      await app.quit();
    }
    // browser storage is gone: what the next start shows comes from the native store alone
    await fs.rm(path.join(xdgDataHome, 'com.tavrin.app/webkit'), { recursive: true, force: true });
    app = await startApp({ home, xdgDataHome });
    try {
      await waitFor('both terminals again', async () => (await paneCount(app)) === 2);
      const stored = await app.run(() => JSON.parse(localStorage.getItem('tavrin_sessions')).map((s) => s.id));
      assert.deepEqual(stored, [1, 2]);
    } finally {
      await app.quit();
    }
  });
});
