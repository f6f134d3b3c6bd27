import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { accountFormError, displayNameFields, stepFontSize } from './settings_form.js';

describe('settings form rules', () => {
  it.each([
    ['login', 'ada@example.test', 'short', null],
    ['register', 'ada@example.test', '1234567', 'Password must be at least 8 characters'],
    ['register', 'ada@example.test', '12345678', null],
    ['login', 'ada@example', 'password1', 'Please enter a valid email address'],
    ['register', 'ada@example', '1234567', 'Please enter a valid email address'],
    ['login', 'ada example@x.io', 'password1', 'Please enter a valid email address'],
    ['login', '@example.test', 'password1', 'Please enter a valid email address'],
    ['login', '', '', 'Please enter a valid email address'],
  ])('%s with %s / %s: %s', (mode, email, password, message) => {
    expect(accountFormError(mode, email, password)).toBe(message);
  });

  it.each([
    [10, -1, 10],
    [11, -1, 10],
    [24, 1, 24],
    [23, 1, 24],
    [13, 1, 14],
  ])('font size %i stepped by %i is %i', (size, delta, next) => {
    expect(stepFontSize(size, delta)).toBe(next);
  });

  it.each([
    ['  Ada  ', { displayName: 'Ada' }],
    ['   ', {}],
    ['', {}],
  ])('display name %j sends %j', (text, fields) => {
    expect(displayNameFields(text)).toEqual(fields);
  });
});

// The dialog in the page, with a bridge standing in for the native side and no account service.
describe('SettingsModal', { timeout: 20000 }, () => {
  // Compiled once before the tests, so that a loaded machine does not make the first fresh load time out.
  beforeAll(() => import('./SettingsModal.svelte'), 120000);

  let app;
  let stores;
  let fetched;
  let replies;
  let flushSync;
  let unmount;

  beforeEach(async () => {
    fetched = [];
    replies = {};
    globalThis.__TAVRIN__ = {
      config: { accountUrl: 'https://accounts.example.test' },
      invoke: (cmd, args) => {
        if (replies[cmd]) return replies[cmd](args);
        if (cmd === 'plugin:app|version') return Promise.resolve('0.2.1');
        if (cmd === 'start_oauth_server') return Promise.reject('OAuth callback timed out (60s)');
        return Promise.resolve(cmd === 'discover_profiles' ? [] : null);
      },
      listen: () => Promise.resolve(1),
      unlisten: () => Promise.resolve(null),
    };
    vi.stubGlobal('fetch', async (url, init) => {
      fetched.push([init?.method ?? 'GET', url, init?.body && JSON.parse(init.body)]);
      return new Response(JSON.stringify({ message: 'Invalid email or password' }), { status: 401 });
    });
    vi.resetModules();
    // One module at a time, with the same Svelte runtime as the component.
    const svelte = await import('svelte');
    ({ flushSync, unmount } = svelte);
    const { default: SettingsModal } = await import('./SettingsModal.svelte');
    stores = {
      ui: (await import('../stores/ui.svelte.js')).uiStore,
      settings: (await import('../stores/settings.svelte.js')).settingsStore,
      updates: (await import('../updates/updates.svelte.js')).updateState,
    };
    stores.ui.openOverlay('settings');
    app = svelte.mount(SettingsModal, { target: document.body });
    flushSync();
  });
  afterEach(() => {
    unmount(app);
    document.body.innerHTML = '';
    delete globalThis.__TAVRIN__;
    vi.unstubAllGlobals();
  });

  const $ = (selector) => document.querySelector(selector);
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const settle = async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    flushSync();
  };
  const type = (element, value) => {
    element.value = value;
    element.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const tab = (id) => {
    $(`[data-tab="${id}"]`).click();
    flushSync();
  };

  it('opens on Appearance with its tabs in order, and closes on Escape and on the backdrop', () => {
    expect([...document.querySelectorAll('[data-tab]')].map((b) => b.dataset.tab)).toEqual([
      'general', 'appearance', 'profiles', 'sessions', 'account', 'about',
    ]);
    expect($('.tab.active').dataset.tab).toBe('appearance');
    expect($('.content h3').textContent).toBe('Appearance');
    $('.dialog').click();
    expect(stores.ui.activeOverlay).toBe('settings');
    const outside = document.body.appendChild(document.createElement('textarea'));
    outside.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(stores.ui.activeOverlay).toBe('settings');
    $('#set-theme').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(stores.ui.activeOverlay).toBe('none');
    stores.ui.openOverlay('settings');
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(stores.ui.activeOverlay).toBe('none');
    stores.ui.openOverlay('settings');
    $('.backdrop').click();
    expect(stores.ui.activeOverlay).toBe('none');
  });

  it('changes theme, font and size within 10 and 24 on committed changes', () => {
    const theme = $('#set-theme');
    theme.value = 'light';
    theme.dispatchEvent(new Event('change', { bubbles: true }));
    expect(stores.settings.settings.theme).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    const font = $('#set-font');
    type(font, 'Hack');
    expect(stores.settings.settings.fontFamily).not.toBe('Hack');
    font.dispatchEvent(new Event('change', { bubbles: true }));
    expect(stores.settings.settings.fontFamily).toBe('Hack');
    for (let i = 0; i < 20; i++) button('−').click();
    flushSync();
    expect(stores.settings.settings.fontSize).toBe(10);
    expect($('.size').textContent).toBe('10px');
    for (let i = 0; i < 20; i++) button('+').click();
    flushSync();
    expect(stores.settings.settings.fontSize).toBe(24);
    document.documentElement.removeAttribute('data-theme');
  });

  it('sends nothing for an invalid form and sends a short password in login mode', async () => {
    tab('account');
    button('Create account').click();
    flushSync();
    type($('input[placeholder="Email"]'), 'ada@example.test');
    type($('input[placeholder="Password"]'), '1234567');
    button('Register').click();
    await settle();
    expect($('[data-error="form"]').textContent).toBe('Password must be at least 8 characters');
    type($('input[placeholder="Email"]'), 'ada@example');
    $('input[placeholder="Email"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect($('[data-error="form"]').textContent).toBe('Please enter a valid email address');
    expect(fetched).toEqual([]);

    button('I have an account').click();
    flushSync();
    expect($('[data-error="form"]')).toBeNull();
    type($('input[placeholder="Email"]'), 'ada@example.test');
    button('Sign In').click();
    await settle();
    expect(fetched).toEqual([
      ['POST', 'https://accounts.example.test/auth/login', { email: 'ada@example.test', password: '1234567' }],
    ]);
    expect($('[data-error="auth"]').textContent).toBe('Invalid email or password');
    expect($('input[placeholder="Password"]').value).toBe('1234567');
  });

  it('a browser sign-in that times out leaves the signed-out view with its message', async () => {
    tab('account');
    button('GitHub').click();
    await settle();
    expect($('[data-error="auth"]').textContent).toBe('Authentication timed out. Please try again.');
    expect(button('Sign In')).toBeTruthy();
  });

  it('with the account service unreachable at start, the Account tab says so and tries again when opened', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stored = JSON.stringify({ accessToken: 'a-1', refreshToken: 'r-1' });
    replies.keychain_load = () => Promise.resolve(stored);
    let up = false;
    const profiles = [];
    vi.stubGlobal('fetch', async (url) => {
      profiles.push(url);
      if (!up) throw new TypeError('Load failed');
      return new Response(JSON.stringify({ email: 'ada@example.test', displayName: 'Ada', plan: 'Pro' }), { status: 200 });
    });
    const { authStore } = await import('../account/auth.svelte.js');
    await authStore.init();
    tab('account');
    await settle();
    expect($('[data-error="service"]').textContent).toBe('Could not reach the account service');
    expect(document.body.textContent).not.toContain('Load failed');
    expect(button('Sign In')).toBeUndefined();
    expect(profiles).toHaveLength(2);
    up = true;
    tab('general');
    tab('account');
    await settle();
    expect($('[data-error="service"]')).toBeNull();
    expect($('.name').textContent).toBe('Ada');
    expect($('.plan').textContent).toBe('Pro');
    expect(profiles.filter((u) => u.endsWith('/auth/profile'))).toHaveLength(3);
  });

  it('refuses a default directory that does not exist with a message at the field, and keeps the old one', async () => {
    replies.resolve_dir = ({ path }) => Promise.resolve({ path, isDirectory: path === '~/work' });
    tab('general');
    const field = $('#set-dir');
    const commit = async (text) => {
      type(field, text);
      field.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    };
    await commit('~/work');
    expect(stores.settings.settings.defaultDirectory).toBe('~/work');
    await commit('~/does/not/exist');
    expect(stores.settings.settings.defaultDirectory).toBe('~/work');
    expect($('#set-dir-error').textContent).toBe('No such directory');
    expect(field.getAttribute('aria-invalid')).toBe('true');
    type(field, '~/wor');
    expect($('#set-dir-error')).toBeNull();
    await commit('');
    expect(stores.settings.settings.defaultDirectory).toBe('');
  });

  it('shows the version; the update line says up to date only once a check answered so', async () => {
    tab('about');
    await settle();
    expect($('.name').textContent).toBe('Tavrin v0.2.1');
    expect($('.update-line')).toBeNull();
    button('Check for Updates').click();
    flushSync();
    expect(button('Checking...').disabled).toBe(true);
    await settle();
    expect($('.update-line').textContent).toBe("You're up to date.");
    expect($('.update-error')).toBeNull();
    stores.updates.available = true;
    stores.updates.version = '0.3.0';
    flushSync();
    expect($('.update-line').textContent.trim()).toMatch(/^Update available: v0\.3\.0\s+Install Update$/);
    stores.updates.downloading = true;
    stores.updates.progress = 42;
    flushSync();
    expect($('.update-line').textContent).toBe('Downloading update... 42%');
    expect(button('Check for Updates').disabled).toBe(true);
  });

  it('offline, a scheduled check stays quiet and the button says the check failed, never up to date', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    replies['plugin:updater|check'] = () => Promise.reject('Update check failed: Failed to fetch https://updates.example.test/version.json: Could not resolve host');
    const { checkForUpdate } = await import('../updates/updates.svelte.js');
    tab('about');
    await checkForUpdate();
    await settle();
    expect($('.update-line')).toBeNull();
    expect($('.update-error')).toBeNull();
    button('Check for Updates').click();
    await settle();
    expect($('.update-line')).toBeNull();
    expect($('.update-error').textContent).toBe('Could not check for updates');
    expect(document.body.textContent).not.toContain("You're up to date.");
    replies['plugin:updater|check'] = () => Promise.resolve(null);
    button('Check for Updates').click();
    await settle();
    expect($('.update-error')).toBeNull();
    expect($('.update-line').textContent).toBe("You're up to date.");
  });

  it('a refused package says why beside the offer, so that the user does not download it again blindly', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    replies['plugin:updater|check'] = () => Promise.resolve({ rid: 3, version: '0.3.0', currentVersion: '0.2.1' });
    replies['plugin:updater|download_and_install'] = () =>
      Promise.reject('the update was signed with another key (key id 0123456789ABCDEF)');
    tab('about');
    button('Check for Updates').click();
    await settle();
    button('Install Update').click();
    flushSync();
    await settle();
    expect($('.update-line').textContent.trim()).toMatch(/^Update available: v0\.3\.0\s+Install Update$/);
    expect($('.update-error').textContent).toBe(
      'The update could not be installed: the update was signed with another key (key id 0123456789ABCDEF)',
    );
    expect($('.update-error').getAttribute('role')).toBe('alert');
  });

});
