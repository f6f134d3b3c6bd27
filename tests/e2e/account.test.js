// The account service client, sign-in and the settings dialog in the real window, against the stand-in
// account service and a private Secret Service.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor } from './harness.js';
import { startAccountService } from '../standins/account_service.js';
import { startKeyring } from '../standins/keyring.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { By, Key } = createRequire(path.join(root, 'ui/package.json'))('selenium-webdriver');
const configuredVersion = JSON.parse(await fs.readFile(path.join(root, 'config/tavrin.conf.json'), 'utf8')).version;

const EMAIL = 'ada@example.test';
const PASSWORD = 'correct horse';

// A control of the settings dialog by its text (without double quotes).
const withText = (tag, text) => By.xpath(`//*[@role="dialog"]//${tag}[normalize-space()="${text}"]`);
const text = (app, selector) => app.run((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
const keychainItem = async (app) => (await app.invoke('keychain_load', { key: 'auth_tokens' })).ok;

async function click(app, tag, label) {
  await (await app.driver.findElement(withText(tag, label))).click();
}

async function fill(app, placeholder, value) {
  const input = await app.driver.findElement(By.css(`input[placeholder="${placeholder}"]`));
  await input.clear();
  await input.sendKeys(value);
}

const terminalFocused = (app) =>
  app.run(() => document.activeElement?.classList.contains('xterm-helper-textarea') && !!document.activeElement.closest('.space-view.shown'));

async function openSettings(app, tab) {
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).keyDown(',').keyUp(',').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  await waitFor('the settings dialog', () => app.run(() => !!document.querySelector('[role="dialog"][aria-label="Settings"]')));
  if (tab) await (await app.driver.findElement(By.css(`[data-tab="${tab}"]`))).click();
}

async function closeSettings(app) {
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor('the dialog to close', () => app.run(() => !document.querySelector('[aria-label="Settings"]')));
}

const cardName = (app) => text(app, '.card .name, .card .edit');
const errorBox = (app) => text(app, '[data-error="auth"]');

describe('account and settings', { timeout: 300000 }, () => {
  let service;
  let keyring;
  let app;
  let launch;
  let opened;
  let pagesShown;

  before(async () => {
    service = await startAccountService({ origin: 'tavrin://localhost' });
    keyring = await startKeyring();
    const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-account-'));
    const config = path.join(dir, 'test.conf.json');
    await fs.writeFile(config, JSON.stringify({ account: { baseUrl: service.url } }));
    // The stand-in browser: records the address, fetches it and follows the redirect to the loopback callback.
    opened = path.join(dir, 'opened');
    pagesShown = path.join(dir, 'shown');  // the pages the stand-in browser was shown, one after another
    const bin = path.join(dir, 'bin');
    await fs.mkdir(bin);
    await fs.writeFile(
      path.join(bin, 'xdg-open'),
      `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\ncurl -s -L "$1" > '${pagesShown}.tmp'\ncat '${pagesShown}.tmp' >> '${pagesShown}'\n`,
      { mode: 0o755 },
    );
    const home = path.join(dir, 'home');
    launch = () =>
      startApp({
        binary: 'tavrin-test',
        home,
        env: {
          TAVRIN_TEST_CONFIG: config,
          DBUS_SESSION_BUS_ADDRESS: keyring.address,
          PATH: `${bin}:${process.env.PATH}`,
          SHELL: '/bin/sh',
        },
      });
    app = await launch();
    await waitFor('the terminal focused', () => terminalFocused(app));
  });
  after(async () => {
    await app?.quit();
    await keyring?.stop();
    await service?.close();
  });

  it('opens on Appearance; theme, font family and size limits apply to the page and the panes at once', async () => {
    await openSettings(app);
    assert.equal(await text(app, '.tab.active'), 'Appearance');
    const pane = () =>
      app.run(() => {
        const rows = document.querySelector('.space-view.shown .xterm-rows');
        const style = rows && getComputedStyle(rows);
        return style && { size: style.fontSize, family: style.fontFamily };
      });
    await waitFor('a pane', pane);

    await (await app.driver.findElement(By.css('#set-theme option[value="light"]'))).click();
    await waitFor('the light theme', () => app.run(() => document.documentElement.dataset.theme === 'light'));
    await (await app.driver.findElement(By.css('#set-theme option[value="dark"]'))).click();
    await waitFor('the dark theme', () => app.run(() => document.documentElement.dataset.theme === 'dark'));

    const font = await app.driver.findElement(By.css('#set-font'));
    await font.clear();
    await font.sendKeys('DejaVu Sans Mono', Key.TAB);
    await waitFor('the pane font', async () => (await pane()).family.includes('DejaVu Sans Mono'));

    for (let i = 0; i < 5; i++) await click(app, 'button', '−');
    assert.equal(await text(app, '.size'), '10px');
    await click(app, 'button', '−');
    assert.equal(await text(app, '.size'), '10px');
    await waitFor('10px panes', async () => (await pane()).size === '10px');
    for (let i = 0; i < 14; i++) await click(app, 'button', '+');
    await click(app, 'button', '+');
    assert.equal(await text(app, '.size'), '24px');
    await waitFor('24px panes', async () => (await pane()).size === '24px');
    await app.screenshot(path.join(os.tmpdir(), 'tavrin-settings-appearance.png'));
    await closeSettings(app);

    await openSettings(app);
    assert.equal(await text(app, '.tab.active'), 'Appearance', 'reopened on Appearance');
    await closeSettings(app);
  });

  it('About shows the configured version', async () => {
    await openSettings(app, 'about');
    await waitFor('the version', async () => (await text(app, '.content .name')) === `Tavrin v${configuredVersion}`);
    // no update server answers here: the line claims nothing
    assert.equal(await text(app, '.update-line'), null);
    await closeSettings(app);
  });

  it('registers, signs out, signs in with e-mail and password and renames inline', async () => {
    await openSettings(app, 'account');
    await click(app, 'button', 'Create account');
    await fill(app, 'Email', EMAIL);
    await fill(app, 'Password', 'short');
    await click(app, 'button', 'Register');
    assert.equal(await text(app, '[data-error="form"]'), 'Password must be at least 8 characters');
    assert.equal(service.requests.length, 0);

    await fill(app, 'Password', PASSWORD);
    await click(app, 'button', 'Register');
    await waitFor('the account card', () => cardName(app));
    assert.equal(await cardName(app), EMAIL);
    assert.equal(await text(app, '.plan'), 'Free');
    const registered = JSON.parse(await keychainItem(app));
    assert.deepEqual(Object.keys(registered), ['accessToken', 'refreshToken']);
    assert.ok(service.requests.every((r) => r.origin === 'tavrin://localhost'));

    await click(app, 'button', 'Sign Out');
    await waitFor('the signed-out form', () => app.run(() => !!document.querySelector('input[placeholder="Email"]')));
    assert.equal(await keychainItem(app), null);
    assert.equal(service.requests.at(-1).path, '/auth/logout');
    assert.equal(service.requests.at(-1).authorization, `Bearer ${registered.accessToken}`);

    await click(app, 'button', 'I have an account');
    await fill(app, 'Email', EMAIL);
    await fill(app, 'Password', 'wrong password');
    await click(app, 'button', 'Sign In');
    await waitFor('the refusal', async () => (await errorBox(app)) === 'Invalid email or password');
    await fill(app, 'Password', PASSWORD);
    await (await app.driver.findElement(By.css('input[placeholder="Password"]'))).sendKeys(Key.ENTER);
    await waitFor('the account card', () => cardName(app));
    assert.equal(await cardName(app), EMAIL);
    assert.equal(await text(app, '.card .email'), EMAIL);
    assert.equal(await text(app, '.plan'), 'Free');
    assert.ok(service.requests.some((r) => r.method === 'GET' && r.path === '/sync'), 'a pull after the login');

    await click(app, 'button', EMAIL);
    await fill(app, 'Display name', 'Ada Lovelace');
    await click(app, 'button', 'Save');
    await waitFor('the new name', async () => (await cardName(app)) === 'Ada Lovelace');
    assert.equal(service.users.get(EMAIL).displayName, 'Ada Lovelace');
    await app.screenshot(path.join(os.tmpdir(), 'tavrin-settings-account.png'));

    const stored = await app.run(() => JSON.stringify({ ...localStorage }));
    const tokens = JSON.parse(await keychainItem(app));
    assert.ok(!stored.includes(tokens.accessToken) && !stored.includes(tokens.refreshToken), 'no token in browser storage');
    await closeSettings(app);
  });

  it('stays signed in across a restart: tokens from the Secret Service, profile fetched, settings pulled', async () => {
    const tokens = JSON.parse(await keychainItem(app));
    service.syncSettings = { theme: 'light', fontSize: 15, colour: 'red' };
    await app.quit();
    service.requests.length = 0;
    app = await launch();
    await waitFor('the terminal focused', () => terminalFocused(app));
    await waitFor('the pulled theme', () => app.run(() => document.documentElement.dataset.theme === 'light'));
    assert.deepEqual(
      service.requests.map((r) => [r.method, r.path, r.authorization]),
      [
        ['GET', '/auth/profile', `Bearer ${tokens.accessToken}`],
        ['GET', '/sync', `Bearer ${tokens.accessToken}`],
      ],
    );
    await openSettings(app);
    assert.equal(await text(app, '.size'), '15px');
    await click(app, 'button', 'Account');
    await waitFor('the account card', () => cardName(app));
    assert.equal(await cardName(app), 'Ada Lovelace');
    assert.equal(await text(app, '.sync'), 'idle');
    await closeSettings(app);
  });

  it('a start without the service keeps the sign-in, says so in the Account tab and tries again there', async () => {
    const stored = await keychainItem(app);
    const { accessToken } = JSON.parse(stored);
    await app.quit();
    service.requests.length = 0;
    service.down = true;
    app = await launch();
    await waitFor('the terminal focused', () => terminalFocused(app));
    await openSettings(app, 'account');
    await waitFor('the unreachable box', async () => (await text(app, '[data-error="service"]')) === 'Could not reach the account service');
    await waitFor('no attempt running', () =>
      app.run(() => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Try Again' && !b.disabled)));
    assert.equal(await app.run(() => document.body.textContent.includes('Load failed')), false);
    assert.equal(await keychainItem(app), stored);
    if (process.env.TAVRIN_SHOTS) await app.screenshot(path.join(process.env.TAVRIN_SHOTS, 'account-unreachable.png'));
    service.down = false;
    await click(app, 'button', 'Try Again');
    await waitFor('the account card', () => cardName(app));
    assert.equal(await cardName(app), 'Ada Lovelace');
    const profiles = service.requests.filter((r) => r.path === '/auth/profile').map((r) => r.authorization);
    assert.ok(profiles.length >= 2, `profile requests: ${profiles.length}`);
    assert.ok(profiles.every((a) => a === `Bearer ${accessToken}`));
    await closeSettings(app);
  });

  it('renews an expired access token once; a failed renewal ends the session and removes the keychain item', async () => {
    await openSettings(app, 'account');
    const before = JSON.parse(await keychainItem(app));
    service.expireAccessTokens();
    await click(app, 'button', 'Ada Lovelace');
    await fill(app, 'Display name', 'Ada');
    await click(app, 'button', 'Save');
    await waitFor('the renamed card', async () => (await cardName(app)) === 'Ada');
    const renewed = await waitFor('the renewed pair', async () => {
      const item = JSON.parse(await keychainItem(app));
      return item.accessToken !== before.accessToken && item;
    });
    assert.deepEqual(
      service.requests.slice(-3).map((r) => [r.method, r.path, r.authorization]),
      [
        ['PATCH', '/auth/profile', `Bearer ${before.accessToken}`],
        ['POST', '/auth/refresh', undefined],
        ['PATCH', '/auth/profile', `Bearer ${renewed.accessToken}`],
      ],
    );

    service.expireAccessTokens();
    service.refreshFails = true;
    await click(app, 'button', 'Ada');
    await fill(app, 'Display name', 'Countess');
    await click(app, 'button', 'Save');
    await waitFor('the expired session', async () => (await errorBox(app)) === 'Session expired');
    assert.ok(await app.run(() => !!document.querySelector('input[placeholder="Email"]')), 'the signed-out view');
    await waitFor('the keychain item to go', async () => (await keychainItem(app)) === null);
    service.refreshFails = false;
    await closeSettings(app);
  });

  it('shows the service failures in the error box and keeps what was typed', async () => {
    await openSettings(app, 'account');
    await fill(app, 'Email', EMAIL);
    await fill(app, 'Password', PASSWORD);
    for (const [failure, message] of [
      ['500-text', 'The account service answered with status 500'],
      ['500-json', 'The account service is having trouble'],
      ['204', 'The account service sent an unexpected answer'],
    ]) {
      service.failNext('/auth/login', failure);
      await click(app, 'button', 'Sign In');
      await waitFor(`the ${failure} message`, async () => (await errorBox(app)) === message);
    }
    service.failNext('/auth/login', 'drop');
    await click(app, 'button', 'Sign In');
    await waitFor('the network failure', async () => (await errorBox(app)) === 'Could not reach the account service');
    const kept = await app.run(() => [...document.querySelectorAll('.content input')].map((i) => i.value));
    assert.deepEqual(kept, [EMAIL, PASSWORD]);
    await click(app, 'button', 'Sign In');
    await waitFor('the account card', () => cardName(app));
    await click(app, 'button', 'Sign Out');
    await waitFor('the signed-out form', () => app.run(() => !!document.querySelector('input[placeholder="Email"]')));
    assert.equal(await keychainItem(app), null);
    await closeSettings(app);
  });

  it('signs in through GitHub in the stand-in browser; a callback with a wrong state does not end the wait', async () => {
    await openSettings(app, 'account');
    await click(app, 'button', 'GitHub');
    await waitFor('the GitHub account', async () => (await cardName(app)) === 'Octo Cat');
    assert.equal(await text(app, '.plan'), 'Pro');
    const [address] = (await fs.readFile(opened, 'utf8')).trim().split('\n');
    assert.match(
      address,
      new RegExp(`^${service.url}/auth/github\\?redirect_uri=http://127\\.0\\.0\\.1:\\d+/auth/callback&state=[0-9a-f-]{36}$`),
    );
    assert.equal(JSON.parse(await keychainItem(app)).accessToken.startsWith('access-'), true);
    await click(app, 'button', 'Sign Out');

    // The stand-in browser comes back with another state: it is shown the failure page, and the sign-in waits on.
    service.wrongState = true;
    await waitFor('the signed-out form', () => app.run(() => !!document.querySelector('input[placeholder="Email"]')));
    await click(app, 'button', 'GitHub');
    const second = await waitFor('the second sign-in address', async () =>
      (await fs.readFile(opened, 'utf8')).trim().split('\n')[1]);
    await waitFor('the failure page', async () =>
      /Authentication failed/.test(await fs.readFile(pagesShown, 'utf8').catch(() => '')));
    assert.equal(await errorBox(app), null);
    assert.equal(await keychainItem(app), null);
    // The browser's own callback, with the state the page sent, still completes the sign-in.
    service.wrongState = false;
    const toService = await fetch(second, { redirect: 'manual' });
    const callback = toService.headers.get('location');
    assert.match(callback, /^http:\/\/127\.0\.0\.1:\d+\/auth\/callback\?code=/);
    const page = await fetch(callback);
    assert.match(await page.text(), /Authentication complete/);
    await waitFor('the GitHub account', async () => (await cardName(app)) === 'Octo Cat');
    assert.equal(JSON.parse(await keychainItem(app)).accessToken.startsWith('access-'), true);
  });
});
