import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chord, startApp, waitFor } from './harness.js';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui/package.json'));
const { Key } = require('selenium-webdriver');

const screenText = (app) => app.run(() => document.querySelector('[data-pane-id] .xterm-rows')?.textContent ?? '');

describe('a pane resize the native side refuses', () => {
  it('shows its reason in the pane', async () => {
    const app = await startApp();
    try {
      await waitFor('the first prompt', async () => (await screenText(app)).includes('#'));
      // the terminal is gone natively while its pane stays: its next resize is refused
      assert.deepEqual(await app.invoke('kill_pty', { sessionId: 1 }), { ok: null });
      await chord(app, Key.CONTROL, Key.SHIFT, 'b');
      const text = await waitFor('the failure in the pane', async () => {
        const shown = await screenText(app);
        return shown.includes('Failed to resize the terminal') && shown;
      });
      assert.match(text, /Failed to resize the terminal: Session not found/);
    } finally {
      await app.quit();
    }
  });
});
