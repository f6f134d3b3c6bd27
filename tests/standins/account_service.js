// A stand-in for the account service, for tests only: node's http module on a free loopback port.
//
//   const service = await startAccountService({ origin: 'tavrin://localhost' })
//   service.url                      http://127.0.0.1:<port>, the base URL to configure
//   service.requests                 every request: { method, path, origin, authorization, body }
//   service.users                    users by e-mail: { id, email, password, displayName?, plan? }
//   service.syncSettings             what GET /sync answers in { settings }, what PUT /sync stores
//   service.failNext(path, answer)   the next request to the path (any method) answers instead:
//                                    '401', '500-json', '500-text', '204' or 'drop' (connection closed unanswered)
//   service.down = true              every request is dropped unanswered until it is set back to false
//   service.expireAccessTokens()     every access token issued so far answers 401 from now on
//   service.refreshFails = true      POST /auth/refresh answers 401
//   service.wrongState = true        the browser sign-in page sends the browser back with another state
//   await service.close()
//
// Cross-origin requests from `origin` get the CORS headers a real service sends (and preflights are
// answered); other origins get none.
import http from 'node:http';
import { randomBytes, randomUUID } from 'node:crypto';

const token = (kind) => `${kind}-${randomBytes(12).toString('hex')}`;

function publicUser(user) {
  const { password: _, ...shown } = user;
  return shown;
}

export async function startAccountService({ origin }) {
  const users = new Map();
  const accessTokens = new Map(); // token -> { email, expired }
  const refreshTokens = new Map(); // token -> email
  const oauthCodes = new Map(); // code -> provider
  const failures = new Map(); // path -> answer
  const requests = [];

  const service = {
    url: '',
    requests,
    users,
    syncSettings: {},
    refreshFails: false,
    wrongState: false,
    failNext(path, answer) {
      failures.set(path, answer);
    },
    expireAccessTokens() {
      for (const entry of accessTokens.values()) entry.expired = true;
    },
  };

  function issue(email) {
    const pair = { accessToken: token('access'), refreshToken: token('refresh') };
    accessTokens.set(pair.accessToken, { email, expired: false });
    refreshTokens.set(pair.refreshToken, email);
    return pair;
  }

  function bearerUser(request) {
    const match = /^Bearer (.+)$/.exec(request.headers.authorization ?? '');
    const entry = match && accessTokens.get(match[1]);
    return entry && !entry.expired ? users.get(entry.email) : undefined;
  }

  function corsHeaders(request) {
    if (request.headers.origin !== origin) return {};
    return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
  }

  function answer(response, status, body, headers = {}) {
    const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
    const type = typeof body === 'string' ? 'text/plain' : 'application/json';
    response.writeHead(status, { ...headers, ...(text ? { 'Content-Type': type } : {}) });
    response.end(text);
  }

  // One route: [status, body] for the request, or a redirect.
  function route(method, path, query, body, request) {
    const signIn = (email) => [200, { ...issue(email), user: publicUser(users.get(email)) }];
    switch (`${method} ${path}`) {
      case 'POST /auth/register': {
        if (typeof body?.email !== 'string' || typeof body?.password !== 'string') return [400, { message: 'Email and password are required' }];
        if (users.has(body.email)) return [409, { message: 'An account with this email already exists' }];
        users.set(body.email, { id: randomUUID(), email: body.email, password: body.password });
        const [, signedIn] = signIn(body.email);
        return [201, signedIn];
      }
      case 'POST /auth/login': {
        const user = users.get(body?.email);
        if (!user || user.password !== body?.password) return [401, { message: 'Invalid email or password' }];
        return signIn(user.email);
      }
      case 'POST /auth/exchange': {
        const provider = oauthCodes.get(body?.code);
        if (!provider || provider !== body?.provider) return [400, { error: 'Invalid or expired code' }];
        oauthCodes.delete(body.code);
        const email = `octo@${provider}.example.test`;
        if (!users.has(email)) users.set(email, { id: randomUUID(), email, displayName: 'Octo Cat', plan: 'Pro' });
        return signIn(email);
      }
      case 'POST /auth/refresh': {
        const email = refreshTokens.get(body?.refreshToken);
        if (service.refreshFails || !email) return [401, { message: 'Invalid refresh token' }];
        refreshTokens.delete(body.refreshToken);
        return [200, issue(email)];
      }
      case 'GET /auth/github':
      case 'GET /auth/google': {
        const redirect = query.get('redirect_uri');
        if (!redirect?.startsWith('http://127.0.0.1:')) return [400, 'redirect_uri must be a loopback address'];
        const code = token('code');
        oauthCodes.set(code, path.slice('/auth/'.length));
        const state = service.wrongState ? randomUUID() : query.get('state');
        return [302, undefined, { Location: `${redirect}?code=${code}&state=${state}` }];
      }
    }
    const user = bearerUser(request);
    switch (`${method} ${path}`) {
      case 'POST /auth/logout':
      case 'GET /auth/profile':
      case 'PATCH /auth/profile':
      case 'GET /sync':
      case 'PUT /sync':
        if (!user) return [401, { message: 'Unauthorized' }];
    }
    switch (`${method} ${path}`) {
      case 'POST /auth/logout':
        for (const [t, entry] of accessTokens) if (entry.email === user.email) accessTokens.delete(t);
        return [204];
      case 'GET /auth/profile':
        return [200, publicUser(user)];
      case 'PATCH /auth/profile':
        if (body && 'displayName' in body) user.displayName = body.displayName;
        return [200, publicUser(user)];
      case 'GET /sync':
        return [200, { settings: service.syncSettings }];
      case 'PUT /sync':
        service.syncSettings = body?.settings ?? {};
        return [204];
    }
    return [404, { error: 'Not found' }];
  }

  const server = http.createServer((request, response) => {
    let raw = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => (raw += chunk));
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1');
      const cors = corsHeaders(request);
      if (request.method === 'OPTIONS') {
        const allowed = cors['Access-Control-Allow-Origin']
          ? {
              ...cors,
              'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
              'Access-Control-Allow-Headers': 'Authorization, Content-Type',
              'Access-Control-Max-Age': '600',
            }
          : {};
        return answer(response, 204, undefined, allowed);
      }
      let body;
      try {
        body = raw ? JSON.parse(raw) : undefined;
      } catch {
        return answer(response, 400, { message: 'Malformed JSON' }, cors);
      }
      requests.push({
        method: request.method,
        path: url.pathname,
        origin: request.headers.origin,
        authorization: request.headers.authorization,
        body,
      });
      if (service.down) return request.socket.destroy();
      const failure = failures.get(url.pathname);
      if (failure) {
        failures.delete(url.pathname);
        if (failure === 'drop') return request.socket.destroy();
        if (failure === '401') return answer(response, 401, { message: 'Unauthorized' }, cors);
        if (failure === '500-json') return answer(response, 500, { message: 'The account service is having trouble' }, cors);
        if (failure === '500-text') return answer(response, 500, 'Internal Server Error', cors);
        if (failure === '204') return answer(response, 204, undefined, cors);
      }
      const [status, result, headers = {}] = route(request.method, url.pathname, url.searchParams, body, request);
      answer(response, status, result, { ...cors, ...headers });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.url = `http://127.0.0.1:${server.address().port}`;
  service.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return service;
}
