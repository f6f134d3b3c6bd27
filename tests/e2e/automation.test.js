// WebDriver automation opens an unauthenticated inspector port on loopback: only the test variant accepts it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { buildDir, startApp } from './harness.js';

describe('automation', () => {
  it('is refused by the shipped program before it opens a window', async () => {
    const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-automation-'));
    try {
      // With a display, so that a program that took the argument would start and time out here.
      const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share') };
      const result = spawnSync(path.join(buildDir, 'tavrin'), ['--automation'], { env, encoding: 'utf8', timeout: 20000 });
      assert.equal(result.status, 2);
      assert.equal(result.stderr, 'Tavrin: --automation is accepted only by the test build; not starting\n');
      assert.deepEqual(await fs.readdir(home), []);  // nothing was started that writes its data
    } finally {
      await fs.rm(home, { recursive: true, force: true });
    }
  });

  it('is accepted by the test variant, whose remote endpoints are all on loopback', async () => {
    const app = await startApp();
    try {
      const config = JSON.parse(await fs.readFile(path.join(buildDir, 'tavrin-test.conf.json'), 'utf8'));
      for (const address of [...config.plugins.updater.endpoints, config.account.baseUrl])
        assert.equal(new URL(address).hostname, '127.0.0.1', address);
      assert.equal(await app.run(() => window.__TAVRIN__.config.accountUrl), config.account.baseUrl);
      // The update check answers at once: nothing listens on the configured loopback port.
      const check = await app.invoke('plugin:updater|check');
      assert.match(check.err, /^Update check failed: Failed to fetch https:\/\/127\.0\.0\.1:9\//);
    } finally {
      await app.quit();
    }
  });
});
