// Updates end to end: the test variant, installed in a directory of its own, checks the stand-in update
// server, installs a newer build signed with the test key through the page and comes back as that version.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir, startApp, waitFor } from './harness.js';
import { makeSigningKey, makeTestPki, manifestSignature, releaseComment, startUpdateServer } from './update_server.js';

const current = path.join(buildDir, 'tavrin-test');
const next = path.join(buildDir, 'tavrin-test-next');

const here = path.dirname(fileURLToPath(import.meta.url));

async function readVersions() {
  const version = async (file) => JSON.parse(await fs.readFile(file, 'utf8')).version;
  return {
    current: await version(path.join(here, '../../config/tavrin.conf.json')),
    next: await version(path.join(buildDir, 'tavrin-next.conf.json')),
  };
}

describe('updates', () => {
  let dir;
  let server;
  let key;
  let versions;
  let installed;
  let configFile;
  let packageBytes;
  const apps = [];

  before(async () => {
    await fs.access(next).catch(() => {
      throw new Error(`${next} is missing: build with TAVRIN_TEST_VARIANT=ON (scripts/test.sh does)`);
    });
    dir = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-updates-'));
    const pki = await makeTestPki(path.join(dir, 'pki'));
    key = makeSigningKey();
    versions = await readVersions();
    packageBytes = await fs.readFile(next);
    server = await startUpdateServer({ pki });
    configFile = path.join(dir, 'test-config.json');
    await fs.writeFile(configFile, JSON.stringify({
      plugins: {
        updater: {
          // The first endpoint fails, so every check also takes the road to the second.
          endpoints: [`${server.origin}/missing/version.json`, `${server.origin}/latest/version.json`],
          pubkey: key.publicKeyBase64,
        },
      },
      test: { caFile: pki.caFile },
    }));
  });

  after(async () => {
    for (const app of apps) await app.quit();
    await server?.close();
    if (dir) await fs.rm(dir, { recursive: true, force: true });  // the installed copies; homes are the harness's
  });

  // A fresh installation of the current test build, and the stand-in offering the next one signed by `signer`.
  async function install(name, signer) {
    const installDir = path.join(dir, name);
    await fs.mkdir(installDir);
    installed = path.join(installDir, 'tavrin');
    await fs.copyFile(current, installed);
    await fs.chmod(installed, 0o755);
    // What a download killed half way leaves beside the executable; the next start removes it.
    await fs.writeFile(path.join(installDir, '.tavrin.update-Xy12Zq'), packageBytes.subarray(0, 100000));
    server.route('/latest/version.json', {
      body: JSON.stringify({
        version: versions.next,
        notes: 'A newer build',
        pub_date: '2026-12-01T10:00:00Z',
        platforms: {
          'linux-x86_64': {
            url: `${server.origin}/download/tavrin`,
            signature: manifestSignature(signer.sign(packageBytes, { trustedComment: releaseComment(versions.next, 'tavrin') })),
          },
        },
      }),
    });
    server.route('/download/tavrin', { file: next, slowMs: 2 });
  }

  async function launch() {
    const app = await startApp({ binary: installed, env: { TAVRIN_TEST_CONFIG: configFile } });
    apps.push(app);
    return app;
  }

  // The settings dialog's About tab, where the page shows its update state.
  async function openAbout(app) {
    await waitFor('the layout', () => app.run(() => !!document.querySelector('.app')));
    await app.run(() => window.dispatchEvent(new KeyboardEvent('keydown', {
      key: ',', code: 'Comma', ctrlKey: true, shiftKey: true, bubbles: true,
    })));
    await waitFor('the settings dialog', () => app.run(() => !!document.querySelector('[data-tab="about"]')));
    await app.run(() => document.querySelector('[data-tab="about"]').click());
  }

  const updateLine = (app) => app.run(() => document.querySelector('.update-line')?.textContent.trim() ?? '');

  it('finds the newer version, installs it with progress 0 to 100 and comes back as that version', async () => {
    assert.notEqual(versions.next, versions.current);
    await install('good', key);
    const app = await launch();
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: versions.current });
    assert.deepEqual(await fs.readdir(path.dirname(installed)), ['tavrin']);  // the stale download went at start
    await openAbout(app);
    // The layout's first scheduled check finds the offer.
    const offered = await waitFor('the offer', async () => {
      const line = await updateLine(app);
      return line.startsWith('Update available') && line;
    });
    assert.match(offered, new RegExp(`Update available: v${versions.next.replaceAll('.', '\\.')}`));

    // Clicks "Install Update" and records every progress text the About tab shows until it reaches 100.
    const pid = app.pid;
    const progress = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const seen = [];
      const record = () => {
        const match = document.querySelector('.update-line')?.textContent.match(/Downloading update\\.\\.\\. (\\d+)%/);
        if (!match || seen.at(-1) === Number(match[1])) return;
        seen.push(Number(match[1]));
        if (seen.at(-1) === 100) done(seen);
      };
      new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true });
      [...document.querySelectorAll('.update-line button')].find((b) => b.textContent === 'Install Update').click();`);
    assert.equal(progress[0], 0);
    assert.equal(progress.at(-1), 100);
    assert.ok(progress.length > 3, `progress seen: ${progress}`);
    for (let i = 1; i < progress.length; i++) assert.ok(progress[i] > progress[i - 1], `rising: ${progress}`);

    // The process restarts in place once the package is installed: the same pid runs the new file.
    await waitFor('the installed package', async () => {
      const bytes = await fs.readFile(installed);
      return bytes.equals(packageBytes);
    }, 120000);
    await waitFor('the restart', async () => {
      const exe = await fs.readlink(`/proc/${pid}/exe`).catch(() => '');
      return exe === installed;
    }, 60000);
    assert.deepEqual((await fs.readdir(path.dirname(installed))).sort(), ['tavrin']);
    assert.equal((await fs.stat(installed)).mode & 0o777, 0o755);
    await app.quit();
    // the restarted process is no longer the driver's session, so quitting the driver leaves it running
    try {
      process.kill(pid, 'SIGTERM');
    } catch (error) {
      if (error.code !== 'ESRCH') throw error;
    }
    await waitFor('the restarted process to end', () => fs.access(`/proc/${pid}`).then(() => false, () => true));

    const again = await launch();
    assert.deepEqual(await again.invoke('plugin:app|version'), { ok: versions.next });
    await again.quit();
  });

  it('refuses a package signed with another key; the old executable still starts', async () => {
    await install('other-key', makeSigningKey());
    const before = await fs.readFile(installed);
    const app = await launch();
    const handle = await app.invoke('plugin:updater|check');
    assert.equal(handle.ok.version, versions.next);
    assert.equal(handle.ok.currentVersion, versions.current);
    const result = await app.driver.executeAsyncScript(`
      const [rid, done] = arguments;
      const messages = [];
      window.__TAVRIN__.listen('tavrin://channel-900', (e) => messages.push(e.payload)).then(() =>
        window.__TAVRIN__.invoke('plugin:updater|download_and_install', { rid, onEvent: 900 })
          .then((ok) => done({ ok, messages }), (err) => done({ err, messages })));`, handle.ok.rid);
    assert.match(result.err, /^the update was signed with another key \(key id [0-9A-F]{16}, expected [0-9A-F]{16}\)$/);
    assert.deepEqual(result.messages[0], { event: 'Started', data: { contentLength: packageBytes.length } });
    assert.deepEqual(result.messages.at(-1), { event: 'Finished' });
    const chunks = result.messages.slice(1, -1);
    assert.ok(chunks.every((m) => m.event === 'Progress'));
    assert.equal(chunks.reduce((sum, m) => sum + m.data.chunkLength, 0), packageBytes.length);
    assert.ok((await fs.readFile(installed)).equals(before));
    assert.deepEqual((await fs.readdir(path.dirname(installed))).sort(), ['tavrin']);
    await app.quit();

    const again = await launch();
    assert.deepEqual(await again.invoke('plugin:app|version'), { ok: versions.current });
    await again.quit();
  });

  it('the About tab says why a refused package was not installed, and that a failed check could not check', async () => {
    await install('refused-in-page', makeSigningKey());
    const app = await launch();
    await openAbout(app);
    await waitFor('the offer', async () => (await updateLine(app)).startsWith('Update available'));
    await app.run(() =>
      [...document.querySelectorAll('.update-line button')].find((b) => b.textContent === 'Install Update').click());
    const errorLine = () => app.run(() => [...document.querySelectorAll('.update-error')].map((e) => e.textContent));
    const refused = await waitFor('the refusal', async () => (await errorLine()).find((t) => t.includes('installed')), 120000);
    assert.match(refused, /^The update could not be installed: the update was signed with another key \(key id [0-9A-F]{16}, expected [0-9A-F]{16}\)$/);
    assert.match(await updateLine(app), new RegExp(`^Update available: v${versions.next.replaceAll('.', '\\.')}\\s+Install Update$`));
    if (process.env.TAVRIN_SHOTS) await app.screenshot(path.join(process.env.TAVRIN_SHOTS, 'about-refused.png'));

    // The server gone: the check the user asks for says so, and nothing claims the application is up to date.
    server.route('/latest/version.json', { status: 503 });
    await app.run(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Check for Updates').click());
    await waitFor('the failed check', async () => (await errorLine()).includes('Could not check for updates'));
    assert.equal(await app.run(() => document.body.textContent.includes("You're up to date.")), false);
    if (process.env.TAVRIN_SHOTS) await app.screenshot(path.join(process.env.TAVRIN_SHOTS, 'about-refused-offline.png'));
    await app.quit();
  });
});
