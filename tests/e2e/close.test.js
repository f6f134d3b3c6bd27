import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { buildDir, startApp } from './harness.js';

describe('closing', () => {
  it('holds a close request for the page, which writes and destroys the window; the process exits 0', async () => {
    const app = await startApp();
    try {
      // The page answers the request the way its boot does: a write to the native store, then destroy.
      await app.driver.executeAsyncScript(`
        const done = arguments[0];
        const bridge = window.__TAVRIN__;
        bridge.listen('tavrin://close-requested', async () => {
          await bridge.invoke('persist_store', { key: 'e2e_close_request', value: 'seen' });
          await bridge.invoke('plugin:window|destroy', { label: 'main' });
        }).then(() => done());`);
      await app.requestClose();
      assert.equal(await app.waitForExit(), 0);
      const stored = path.join(app.xdgDataHome, 'com.tavrin.app/stores/e2e_close_request.json');
      assert.equal(await fs.readFile(stored, 'utf8'), 'seen');
    } finally {
      await app.quit();
    }
  });

  it('fails to start without a display with status 101 and the start-up text', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = spawnSync(path.join(buildDir, 'tavrin'), [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(result.status, 101);
    assert.match(result.stderr, /^error while running Tavrin: /m);
  });
});
