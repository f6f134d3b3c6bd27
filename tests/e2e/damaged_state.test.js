import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './harness.js';

const shots = process.env.TAVRIN_E2E_SHOTS ?? path.join(os.tmpdir(), 'tavrin-e2e-shots');

describe('damaged state in the data directory', () => {
  it('a damaged spaces file still shows the sidebar and a terminal; a file of the wrong shape is kept aside', async () => {
    const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-damaged-'));
    const xdgDataHome = path.join(home, '.local/share');
    const stores = path.join(xdgDataHome, 'com.tavrin.app/stores');
    await fs.mkdir(stores, { recursive: true });
    const spaces = '[{"id":"x"},{"id":10,"name":{"x":1}}]';
    const sessions = JSON.stringify(Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`k${i}`, i])));
    await fs.writeFile(path.join(stores, 'tavrin_spaces.json'), spaces);
    await fs.writeFile(path.join(stores, 'tavrin_sessions.json'), sessions);

    const app = await startApp({ home, xdgDataHome });
    try {
      await waitFor('a terminal in a pane', () =>
        app.run(() => !!document.querySelector('.sidebar .space-bar') && !!document.querySelector('[data-pane-id] .xterm')));
      const shown = await app.run(() => [...document.querySelectorAll('.space-bar .space-pill')].map((p) => p.title || p.textContent.trim()));
      assert.ok(shown.length >= 2, `space pills: ${JSON.stringify(shown)}`);
      await app.screenshot(path.join(shots, 'damaged-spaces.png'));

      const aside = await fs.readFile(path.join(stores, 'tavrin_sessions_damaged.json'), 'utf8');
      assert.equal(aside, sessions);
    } finally {
      await app.quit();
    }
  });
});
