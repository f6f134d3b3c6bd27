import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const BASE = 'https://accounts.example.test';

// The native bridge: keychain commands over a map, the configured base URL, events for the sign-in.
function fakeBridge() {
  const keychain = new Map();
  const calls = [];
  const handlers = new Map();
  let nextId = 1;
  const replies = {};
  return {
    keychain,
    calls,
    replies,
    config: { accountUrl: BASE },
    invoke(cmd, args) {
      calls.push([cmd, args]);
      if (replies[cmd]) return replies[cmd](args);
      if (cmd === 'keychain_load') return Promise.resolve(keychain.get(args.key) ?? null);
      if (cmd === 'keychain_save') return Promise.resolve(void keychain.set(args.key, args.value));
      if (cmd === 'keychain_delete') return Promise.resolve(void keychain.delete(args.key));
      if (cmd.startsWith('plugin:event|')) return Promise.resolve(null);
      return Promise.resolve(null);
    },
    listen(event, handler) {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      handlers.delete(id);
      return Promise.resolve(null);
    },
    emit(event, payload) {
      for (const [id, entry] of [...handlers]) if (entry.event === event) entry.handler({ event, id, payload });
    },
    listening: () => handlers.size,
  };
}

const json = (status, body) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

// The account service as a fetch: answers from `routes` ("METHOD /path" -> handler(request)), records requests.
function fakeService(routes) {
  const requests = [];
  const fetch = vi.fn(async (url, init = {}) => {
    const path = url.slice(BASE.length);
    const request = {
      method: init.method ?? 'GET',
      path,
      headers: init.headers ?? {},
      body: init.body === undefined ? undefined : JSON.parse(init.body),
    };
    requests.push(request);
    await Promise.resolve();
    const handler = routes[`${request.method} ${path}`];
    if (!handler) return json(404, { error: 'Not found' });
    return handler(request);
  });
  return { fetch, requests, routes, count: (method, path) => requests.filter((r) => r.method === method && r.path === path).length };
}

let native;
let mod;
let logged;

async function load() {
  vi.resetModules();
  const api = await import('./api.js');
  const sync = await import('./sync.svelte.js');
  const auth = await import('./auth.svelte.js');
  const keychain = await import('./keychain.js');
  const settings = await import('../stores/settings.svelte.js');
  mod = { ...api, ...sync, ...auth, ...keychain, settingsStore: settings.settingsStore };
}

beforeEach(async () => {
  native = fakeBridge();
  globalThis.__TAVRIN__ = native;
  logged = [];
  for (const level of ['log', 'warn', 'error']) {
    vi.spyOn(console, level).mockImplementation((...args) => logged.push(args.map(String).join(' ')));
  }
  await load();
});
afterEach(() => {
  delete globalThis.__TAVRIN__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const TOKENS = { accessToken: 'access-1', refreshToken: 'refresh-1' };
const USER = { id: 'u1', email: 'ada@example.test', displayName: 'Ada' };

// Signed in from the keychain at start; `routes` then answer in place of the defaults.
async function signedIn(routes, startRoutes = {}) {
  native.keychain.set('auth_tokens', JSON.stringify(TOKENS));
  const service = fakeService({
    'GET /auth/profile': () => json(200, USER),
    'GET /sync': () => json(200, { settings: {} }),
    ...startRoutes,
  });
  vi.stubGlobal('fetch', service.fetch);
  await mod.authStore.init();
  await flush();
  service.requests.length = 0;
  Object.assign(service.routes, routes);
  return service;
}

// No token may reach the console, an error text or browser storage.
function expectNoTokenLeak(...tokens) {
  const seen = [...logged, mod.authStore.error ?? '', JSON.stringify({ ...localStorage })].join('\n');
  for (const token of tokens) expect(seen).not.toContain(token);
}

describe('apiRequest', () => {
  it('shares one renewal between two requests that meet 401 and retries each once with the new token', async () => {
    const service = await signedIn({
      'GET /auth/profile': (r) => (r.headers.Authorization === 'Bearer access-2' ? json(200, USER) : json(401, {})),
      'POST /auth/refresh': (r) =>
        r.body.refreshToken === 'refresh-1' ? json(200, { accessToken: 'access-2', refreshToken: 'refresh-2' }) : json(401, {}),
    });
    const answers = await Promise.all([mod.accountApi.getProfile(), mod.accountApi.getProfile()]);
    expect(answers).toEqual([USER, USER]);
    expect(service.count('POST', '/auth/refresh')).toBe(1);
    expect(service.requests.filter((r) => r.path === '/auth/profile').map((r) => r.headers.Authorization)).toEqual([
      'Bearer access-1',
      'Bearer access-1',
      'Bearer access-2',
      'Bearer access-2',
    ]);
    expect(service.requests.find((r) => r.path === '/auth/refresh').headers.Authorization).toBeUndefined();
    await flush();
    expect(JSON.parse(native.keychain.get('auth_tokens'))).toEqual({ accessToken: 'access-2', refreshToken: 'refresh-2' });
    expectNoTokenLeak('access-1', 'access-2', 'refresh-1', 'refresh-2');
  });

  it.each([
    ['a 401 after a successful renewal', () => json(200, { accessToken: 'access-2', refreshToken: 'refresh-2' }), 2],
    ['a renewal the service refuses', () => json(401, { error: 'invalid refresh token' }), 1],
    ['a renewal without an answer', () => Promise.reject(new TypeError('Load failed')), 1],
  ])('ends the session on %s: "Session expired", tokens and keychain item gone', async (_, refresh, profileCalls) => {
    const service = await signedIn({ 'GET /auth/profile': () => json(401, {}), 'POST /auth/refresh': refresh });
    const failure = await mod.accountApi.getProfile().catch((e) => e);
    expect(failure).toBeInstanceOf(mod.AuthError);
    expect(failure).toMatchObject({ name: 'AuthError', status: 401, message: 'Session expired' });
    expect(service.count('GET', '/auth/profile')).toBe(profileCalls);
    expect(service.count('POST', '/auth/refresh')).toBe(1);
    expect(mod.authStore.isAuthenticated).toBe(false);
    await flush();
    expect(native.keychain.has('auth_tokens')).toBe(false);
    expectNoTokenLeak('access-1', 'access-2', 'refresh-1', 'refresh-2');
  });

  it.each([
    ['a JSON message', 500, JSON.stringify({ message: 'Database down', error: 'internal' }), 'Database down'],
    ['a JSON error only', 422, JSON.stringify({ error: 'Email taken' }), 'Email taken'],
    ['plain text', 502, 'Bad gateway from upstream', 'The account service answered with status 502'],
    ['JSON without either', 400, JSON.stringify({ detail: 'x' }), 'The account service answered with status 400'],
    ['an empty body', 503, '', 'The account service answered with status 503'],
    ['a 1 MB HTML page', 500, `<html><body>${'<p>Internal error</p>'.repeat(52429)}</body></html>`,
      'The account service answered with status 500'],
    ['a JSON message of 5000 characters', 400, JSON.stringify({ message: 'm'.repeat(5000) }), `${'m'.repeat(200)}…`],
    ['a message that is no text', 400, JSON.stringify({ message: { html: '<b>' }, error: 7 }),
      'The account service answered with status 400'],
  ])('turns an error answer with %s into an ApiError with its message', async (_, status, body, message) => {
    vi.stubGlobal('fetch', fakeService({ 'GET /auth/profile': () => new Response(body, { status }) }).fetch);
    const failure = await mod.apiRequest('/auth/profile').catch((e) => e);
    expect(failure).toBeInstanceOf(mod.ApiError);
    expect(failure).toMatchObject({ name: 'ApiError', status, message });
  });

  it('resolves a 204 with nothing without reading a body', async () => {
    const response = new Response(null, { status: 204 });
    const text = vi.spyOn(response, 'text');
    const json = vi.spyOn(response, 'json');
    vi.stubGlobal('fetch', fakeService({ 'POST /auth/logout': () => response }).fetch);
    await expect(mod.apiRequest('/auth/logout', { method: 'POST' })).resolves.toBeUndefined();
    expect(text).not.toHaveBeenCalled();
    expect(json).not.toHaveBeenCalled();
  });

  it("treats login's 401 as an ApiError, not as a lost session", async () => {
    const service = await signedIn({
      'POST /auth/login': () => json(401, { message: 'Invalid email or password' }),
      'POST /auth/refresh': () => json(200, { accessToken: 'x', refreshToken: 'y' }),
    });
    const failure = await mod.accountApi.login('ada@example.test', 'wrong-password').catch((e) => e);
    expect(failure).toBeInstanceOf(mod.ApiError);
    expect(failure).not.toBeInstanceOf(mod.AuthError);
    expect(failure).toMatchObject({ status: 401, message: 'Invalid email or password' });
    expect(service.count('POST', '/auth/refresh')).toBe(0);
    expect(service.requests[0].headers).toEqual({ 'Content-Type': 'application/json' });
    expect(service.requests[0].body).toEqual({ email: 'ada@example.test', password: 'wrong-password' });
    expect(mod.authStore.isAuthenticated).toBe(true);
  });

  it('reports a request without an answer as a NetworkError and an unreadable success as an ApiError', async () => {
    for (const raw of ['Could not connect to the server.', 'Load failed', '']) {
      vi.stubGlobal('fetch', () => Promise.reject(new TypeError(raw)));
      const failure = await mod.apiRequest('/sync').catch((e) => e);
      expect(failure).toMatchObject({ name: 'NetworkError', message: 'Could not reach the account service' });
      expect(failure.cause.message).toBe(raw);
    }
    vi.stubGlobal('fetch', async () => new Response('<html>', { status: 200 }));
    await expect(mod.apiRequest('/sync')).rejects.toMatchObject({
      name: 'ApiError',
      status: 200,
      message: 'The account service sent an unreadable answer',
    });
  });
});

// A body served in chunks as the reader asks for them, counting what was pulled.
function streamed(totalBytes, chunkBytes = 1 << 16) {
  let sent = 0;
  const body = new ReadableStream({
    pull(controller) {
      if (sent >= totalBytes) return controller.close();
      const size = Math.min(chunkBytes, totalBytes - sent);
      sent += size;
      controller.enqueue(new Uint8Array(size).fill(0x20));
    },
  });
  return { body, pulled: () => sent };
}

describe('the client against a hostile service', () => {
  it.each([
    ['never answers', () => new Promise(() => {})],
    ['answers headers and then never the body', () => new Response(new ReadableStream({ pull: () => new Promise(() => {}) }))],
  ])('a request to a service that %s ends at the deadline with a clear message', async (_, answer) => {
    vi.useFakeTimers();
    try {
      let signal;
      vi.stubGlobal('fetch', async (url, init) => {
        signal = init.signal;
        return answer();
      });
      const failure = mod.apiRequest('/auth/profile').catch((e) => e);
      await vi.advanceTimersByTimeAsync(mod.REQUEST_TIMEOUT_MS - 1);
      expect(signal.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await failure).toMatchObject({ name: 'NetworkError', message: 'The account service did not answer in time' });
      expect(signal.aborted).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a sign-in that never answers stops loading and says so', async () => {
    vi.useFakeTimers();
    try {
      vi.stubGlobal('fetch', () => new Promise(() => {}));
      const login = mod.authStore.login('ada@example.test', 'password1').catch((e) => e);
      expect(mod.authStore.loading).toBe(true);
      await vi.advanceTimersByTimeAsync(mod.REQUEST_TIMEOUT_MS);
      await login;
      expect(mod.authStore.loading).toBe(false);
      expect(mod.authStore.error).toBe('The account service did not answer in time');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['with its length', true],
    ['without a length', false],
  ])('a 64 MB answer %s is refused after reading at most the cap', async (_, withLength) => {
    const big = streamed(64 << 20);
    const headers = withLength ? { 'Content-Length': String(64 << 20) } : {};
    vi.stubGlobal('fetch', async () => new Response(big.body, { status: 200, headers }));
    const failure = await mod.accountApi.getProfile().catch((e) => e);
    expect(failure).toMatchObject({ name: 'ApiError', message: 'The account service sent an answer that is too large' });
    expect(big.pulled()).toBeLessThanOrEqual(mod.MAX_ANSWER_BYTES + (1 << 17));
  });

  it('an answer just under the cap is read whole', async () => {
    const user = { ...USER, bio: 'b'.repeat(mod.MAX_ANSWER_BYTES - 200) };
    vi.stubGlobal('fetch', async () => json(200, user));
    await expect(mod.accountApi.getProfile()).resolves.toEqual(user);
  });

  it.each([
    ['5', 5],
    ['"str"', 'str'],
    ['[]', []],
    ['null', null],
    ['{}', {}],
    ['an email that is no text', { email: 5 }],
    ['a display name that is no text', { email: 'ada@example.test', displayName: ['Ada'] }],
    ['a plan that is no text', { email: 'ada@example.test', plan: { name: 'Pro' } }],
  ])('a profile answer of %s is no user: not signed in, the sign-in kept', async (_, profile) => {
    await signedIn({}, { 'GET /auth/profile': () => json(200, profile) });
    expect(mod.authStore.isAuthenticated).toBe(false);
    expect(mod.authStore.user).toBeNull();
    expect(mod.authStore.unreachable).toBe(true);
    expect(native.keychain.has('auth_tokens')).toBe(true);
    await expect(mod.accountApi.getProfile()).rejects.toMatchObject({
      name: 'ApiError',
      message: 'The account service sent an unexpected answer',
    });
  });

  it.each([
    ['a user that is a number', { accessToken: 'a', refreshToken: 'r', user: 5 }],
    ['a user that is a list', { accessToken: 'a', refreshToken: 'r', user: [] }],
  ])('a login answer with %s signs nobody in', async (_, answer) => {
    vi.stubGlobal('fetch', fakeService({ 'POST /auth/login': () => json(200, answer) }).fetch);
    await expect(mod.authStore.login('ada@example.test', 'password1')).rejects.toBeTruthy();
    expect(mod.authStore.isAuthenticated).toBe(false);
    expect(mod.authStore.error).toBe('The account service sent an unexpected answer');
    expect(native.keychain.has('auth_tokens')).toBe(false);
  });

  it('a profile answer with the fields the page reads, and others, is the user', async () => {
    const user = { id: 'u1', email: 'ada@example.test', displayName: null, plan: 'Pro', createdAt: 3 };
    await signedIn({}, { 'GET /auth/profile': () => json(200, user) });
    expect(mod.authStore.user).toEqual(user);
    expect(mod.authStore.isAuthenticated).toBe(true);
  });
});

describe('the account service unreachable', () => {
  it('at start: not signed in, tokens kept, and a later reconnect signs in once the service answers', async () => {
    let up = false;
    const service = await signedIn(
      {},
      {
        'GET /auth/profile': () => (up ? json(200, USER) : Promise.reject(new TypeError('Load failed'))),
      },
    );
    expect(mod.authStore).toMatchObject({ isAuthenticated: false, unreachable: true, error: null });
    expect(native.keychain.get('auth_tokens')).toBe(JSON.stringify(TOKENS));
    await mod.authStore.reconnect();
    expect(mod.authStore).toMatchObject({ isAuthenticated: false, unreachable: true, loading: false });
    up = true;
    await mod.authStore.reconnect();
    expect(mod.authStore).toMatchObject({ isAuthenticated: true, unreachable: false, user: USER });
    expect(service.requests.filter((r) => r.path === '/auth/profile').map((r) => r.headers.Authorization)).toEqual([
      'Bearer access-1',
      'Bearer access-1',
    ]);
    await mod.authStore.reconnect();
    expect(service.count('GET', '/auth/profile')).toBe(2);
    expectNoTokenLeak('access-1', 'refresh-1');
  });

  it('a reconnect that the service refuses signs out and forgets the tokens', async () => {
    const service = await signedIn({}, { 'GET /auth/profile': () => json(503, { message: 'maintenance' }) });
    expect(mod.authStore.unreachable).toBe(true);
    service.routes['GET /auth/profile'] = () => json(403, { message: 'Account closed' });
    await mod.authStore.reconnect();
    expect(mod.authStore).toMatchObject({ isAuthenticated: false, unreachable: false });
    expect(native.keychain.has('auth_tokens')).toBe(false);
  });

  it('signing out while unreachable forgets the tokens and the state', async () => {
    await signedIn({}, { 'GET /auth/profile': () => Promise.reject(new TypeError('Load failed')) });
    await mod.authStore.logout();
    expect(mod.authStore.unreachable).toBe(false);
    expect(native.keychain.has('auth_tokens')).toBe(false);
  });

  it.each([
    ['login', () => mod.authStore.login('ada@example.test', 'password1')],
    ['registration', () => mod.authStore.register('ada@example.test', 'password1')],
  ])('a connection dropped during %s shows a sentence, not the engine\'s "Load failed"', async (_, call) => {
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Load failed')));
    await expect(call()).rejects.toBeInstanceOf(mod.NetworkError);
    expect(mod.authStore.error).toBe('Could not reach the account service');
  });

  it('a browser sign-in whose exchange loses the connection shows the same sentence', async () => {
    native.replies.start_oauth_server = async () => 'code-1';
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Load failed')));
    await expect(mod.authStore.oauthLogin('github')).rejects.toBeInstanceOf(mod.NetworkError);
    expect(mod.authStore.error).toBe('Could not reach the account service');
  });
});

describe('settingsSync', () => {
  it.each([
    ['only unknown keys', { colour: 'red', defaultDirectory: '/tmp' }, {}],
    ['{"fontSize": 15}', { fontSize: 15 }, { fontSize: 15 }],
    ['all four', { theme: 'light', fontFamily: 'Hack', fontSize: 20, sidebarDefault: 'collapsed' },
      { theme: 'light', fontFamily: 'Hack', fontSize: 20, sidebarDefault: 'collapsed' }],
    ['values the page cannot use', { theme: 'blue', fontSize: 500, fontFamily: '', sidebarDefault: 3 }, {}],
    ['no settings object', undefined, {}],
  ])('a pull with %s changes exactly those settings', async (_, settings, changed) => {
    const before = { ...mod.settingsStore.settings };
    vi.stubGlobal('fetch', fakeService({ 'GET /sync': () => json(200, settings === undefined ? {} : { settings }) }).fetch);
    await mod.settingsSync.pull();
    expect(mod.settingsStore.settings).toEqual({ ...before, ...changed });
    expect(mod.settingsSync.status).toBe('idle');
    expect(document.documentElement.getAttribute('data-theme')).toBe(changed.theme ?? null);
    document.documentElement.removeAttribute('data-theme');
  });

  it('never rejects: a failed pull or push is logged and shows "error"', async () => {
    vi.stubGlobal('fetch', fakeService({ 'GET /sync': () => json(500, { message: 'down' }), 'PUT /sync': () => json(500, {}) }).fetch);
    await expect(mod.settingsSync.pull()).resolves.toBeUndefined();
    expect(mod.settingsSync.status).toBe('error');
    expect(logged).toContain('[Tavrin] Sync pull failed: ApiError: down');
    await mod.settingsSync.push();
    expect(logged.at(-1)).toMatch(/^\[Tavrin\] Sync push failed:/);
  });

  it('a scheduled push sends the synced keys once, five seconds after the last call', async () => {
    vi.useFakeTimers();
    try {
      const service = fakeService({ 'PUT /sync': () => new Response(null, { status: 204 }) });
      vi.stubGlobal('fetch', service.fetch);
      mod.settingsSync.schedulePush();
      vi.advanceTimersByTime(4000);
      mod.settingsSync.schedulePush();
      vi.advanceTimersByTime(4999);
      expect(service.requests).toEqual([]);
      vi.advanceTimersByTime(1);
      await vi.runAllTimersAsync();
      expect(service.requests.map((r) => [r.method, r.path, Object.keys(r.body.settings)])).toEqual([
        ['PUT', '/sync', ['theme', 'fontFamily', 'fontSize', 'sidebarDefault']],
      ]);
      expect(mod.settingsSync.status).toBe('idle');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('keychain glue', () => {
  it.each([
    ['no item', undefined, null],
    ['the stored pair', JSON.stringify(TOKENS), TOKENS],
    ['text that is not JSON', 'not json', null],
    ['JSON of another shape', JSON.stringify({ accessToken: 1 }), null],
  ])('loads %s', async (_, stored, expected) => {
    if (stored !== undefined) native.keychain.set('auth_tokens', stored);
    await expect(mod.loadAuthTokens()).resolves.toEqual(expected);
  });

  it('loads nothing when the keychain fails and saves exactly the two keys in order', async () => {
    native.replies.keychain_load = () => Promise.reject("Couldn't access platform secure storage: no bus");
    await expect(mod.loadAuthTokens()).resolves.toBeNull();
    await mod.saveAuthTokens({ refreshToken: 'r', accessToken: 'a', user: {} });
    expect(native.keychain.get('auth_tokens')).toBe('{"accessToken":"a","refreshToken":"r"}');
  });
});

describe('authStore', () => {
  it('starts signed in from the keychain: profile fetched, settings pulled', async () => {
    await signedIn({}, { 'GET /sync': () => json(200, { settings: { theme: 'light' } }) });
    expect(mod.authStore.isAuthenticated).toBe(true);
    expect(mod.authStore.user).toEqual(USER);
    expect(mod.settingsStore.settings.theme).toBe('light');
    expect(native.calls.filter(([cmd]) => cmd === 'keychain_save')).toEqual([]);
    document.documentElement.removeAttribute('data-theme');
  });

  it.each([
    ['the session is refused', false, () => json(401, {})],
    ['the profile answer is a client error', false, () => json(404, { error: 'No such user' })],
    ['the service is unreachable', true, () => Promise.reject(new TypeError('Load failed'))],
    ['the service fails', true, () => json(500, 'oops')],
  ])('a start where %s is signed out; the keychain item kept: %s', async (_, kept, profile) => {
    await signedIn({}, { 'GET /auth/profile': profile, 'POST /auth/refresh': () => json(401, {}) });
    await flush();
    expect(mod.authStore.isAuthenticated).toBe(false);
    expect(mod.authStore.user).toBeNull();
    expect(native.keychain.has('auth_tokens')).toBe(kept);
  });

  it('login stores the pair in the keychain and pulls; registration does not pull', async () => {
    const answer = { accessToken: 'a-9', refreshToken: 'r-9', user: USER };
    const service = fakeService({
      'POST /auth/login': () => json(200, answer),
      'POST /auth/register': () => json(201, answer),
      'GET /sync': () => json(200, { settings: {} }),
    });
    vi.stubGlobal('fetch', service.fetch);
    await mod.authStore.register('ada@example.test', 'password1');
    expect(service.count('GET', '/sync')).toBe(0);
    expect(mod.authStore.isAuthenticated).toBe(true);
    await mod.authStore.login('ada@example.test', 'password1');
    await flush();
    expect(service.count('GET', '/sync')).toBe(1);
    expect(JSON.parse(native.keychain.get('auth_tokens'))).toEqual({ accessToken: 'a-9', refreshToken: 'r-9' });
    expect(mod.authStore.loading).toBe(false);
    expectNoTokenLeak('a-9', 'r-9');
  });

  it.each([
    ['an ApiError', () => json(401, { message: 'Invalid email or password' }), 'Invalid email or password'],
    ['an answer without tokens', () => json(200, { user: USER }), 'The account service sent an unexpected answer'],
  ])('a failed login shows %s and rejects', async (_, login, message) => {
    vi.stubGlobal('fetch', fakeService({ 'POST /auth/login': login }).fetch);
    await expect(mod.authStore.login('ada@example.test', 'x')).rejects.toBeTruthy();
    expect(mod.authStore.error).toBe(message);
    expect(mod.authStore.isAuthenticated).toBe(false);
    expect(mod.authStore.loading).toBe(false);
  });

  it('a keychain write failing after the answer leaves the user signed in for this run with the fallback text', async () => {
    native.replies.keychain_save = () => Promise.reject('Platform secure storage failure: locked');
    const answer = { accessToken: 'a-9', refreshToken: 'r-9', user: USER };
    vi.stubGlobal('fetch', fakeService({ 'POST /auth/login': () => json(200, answer), 'POST /auth/register': () => json(200, answer) }).fetch);
    await expect(mod.authStore.login('ada@example.test', 'password1')).rejects.toBe('Platform secure storage failure: locked');
    expect(mod.authStore.isAuthenticated).toBe(true);
    expect(mod.authStore.error).toBe('Login failed');
    await expect(mod.authStore.register('ada@example.test', 'password1')).rejects.toBeTruthy();
    expect(mod.authStore.error).toBe('Registration failed');
  });

  it('logout signs out even when the service fails, and removes the keychain item', async () => {
    const service = await signedIn({ 'POST /auth/logout': () => json(500, { message: 'down' }) });
    await mod.authStore.logout();
    expect(service.requests.map((r) => [r.method, r.path, r.headers.Authorization])).toEqual([
      ['POST', '/auth/logout', 'Bearer access-1'],
    ]);
    expect(mod.authStore.isAuthenticated).toBe(false);
    expect(mod.authStore.user).toBeNull();
    expect(native.keychain.has('auth_tokens')).toBe(false);
  });

  it('updateProfile replaces the user, or keeps it and shows the message', async () => {
    const service = await signedIn({
      'PATCH /auth/profile': (r) => (r.body.displayName ? json(200, { ...USER, ...r.body }) : json(400, { message: 'Name too short' })),
    });
    await mod.authStore.updateProfile({ displayName: 'Lovelace' });
    expect(mod.authStore.user.displayName).toBe('Lovelace');
    await expect(mod.authStore.updateProfile({})).rejects.toBeInstanceOf(mod.ApiError);
    expect(mod.authStore.error).toBe('Name too short');
    expect(mod.authStore.user.displayName).toBe('Lovelace');
    expect(service.requests.map((r) => r.body)).toEqual([{ displayName: 'Lovelace' }, {}]);
  });
});

describe('browser sign-in', () => {
  it.each([
    ['Bind failed: Address already in use (os error 98)', 'OAuth port is busy. Close other Tavrin instances and try again.'],
    ['OAuth callback timed out (60s)', 'Authentication timed out. Please try again.'],
    ['OAuth state mismatch — possible CSRF attack', 'Authentication failed — security check failed. Please try again.'],
    ['OAuth denied: access_denied ', 'Authentication was denied. Please try again.'],
    ['No code parameter in callback', 'No code parameter in callback'],
    [new Error('Invalid code'), 'Invalid code'],
    ['', 'OAuth failed'],
    [new Error(''), 'OAuth failed'],
  ])('%s becomes %s', (failure, message) => {
    expect(mod.oauthErrorMessage(failure)).toBe(message);
  });

  it('opens the provider page once the port is known and exchanges the returned code', async () => {
    let opened;
    native.replies.start_oauth_server = async ({ expectedState }) => {
      await flush();
      native.emit('oauth-server-ready', 45123);
      await flush();
      opened = native.calls.find(([cmd]) => cmd === 'open_url')[1].url;
      return `code-for-${expectedState}`;
    };
    const service = fakeService({
      'POST /auth/exchange': () => json(200, { accessToken: 'a-o', refreshToken: 'r-o', user: USER }),
      'GET /sync': () => json(200, { settings: {} }),
    });
    vi.stubGlobal('fetch', service.fetch);
    await mod.authStore.oauthLogin('github');
    const state = native.calls.find(([cmd]) => cmd === 'start_oauth_server')[1].expectedState;
    expect(state).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(opened).toBe(`${BASE}/auth/github?redirect_uri=http://127.0.0.1:45123/auth/callback&state=${state}`);
    expect(service.requests[0].body).toEqual({ code: `code-for-${state}`, provider: 'github' });
    expect(native.listening()).toBe(0);
    await flush();
    expect(service.count('GET', '/sync')).toBe(1);
    expect(mod.authStore.isAuthenticated).toBe(true);
    expect(JSON.parse(native.keychain.get('auth_tokens')).accessToken).toBe('a-o');
  });

  it('a failed native wait sets the mapped message, removes the listener and rejects', async () => {
    native.replies.start_oauth_server = () => Promise.reject('OAuth state mismatch — possible CSRF attack');
    await expect(mod.authStore.oauthLogin('google')).rejects.toBe('OAuth state mismatch — possible CSRF attack');
    expect(mod.authStore.error).toBe('Authentication failed — security check failed. Please try again.');
    expect(mod.authStore.loading).toBe(false);
    expect(native.listening()).toBe(0);
  });
});
