// The signed-in account: tokens (memory and keychain), the user, and the sign-in roads.
import { invoke } from '../platform/core.js';
import { accountApi, isAccountUser, setTokenHandlers } from './api.js';
import { accountBaseUrl } from './config.js';
import { deleteAuthTokens, loadAuthTokens, saveAuthTokens } from './keychain.js';
import { settingsSync } from './sync.svelte.js';

const OAUTH_MESSAGES = [
  ['Bind failed', 'OAuth port is busy. Close other Tavrin instances and try again.'],
  ['timed out', 'Authentication timed out. Please try again.'],
  ['state mismatch', 'Authentication failed — security check failed. Please try again.'],
  ['OAuth denied', 'Authentication was denied. Please try again.'],
];

/** The message shown for a failed browser sign-in: a native error text or an error object. */
export function oauthErrorMessage(failure) {
  const text = typeof failure === 'string' ? failure : (failure?.message ?? '');
  for (const [needle, message] of OAUTH_MESSAGES) if (text.includes(needle)) return message;
  return text || 'OAuth failed';
}

/** The address that starts a browser sign-in; the loopback callback gets the code and the state back. */
export function oauthStartUrl(baseUrl, provider, port, state) {
  return `${baseUrl}/auth/${provider}?redirect_uri=http://127.0.0.1:${port}/auth/callback&state=${state}`;
}

// A sign-in answer without a token pair and a user is refused before anything is stored.
function sessionFrom(answer) {
  const { accessToken, refreshToken, user } = answer ?? {};
  if (typeof accessToken !== 'string' || typeof refreshToken !== 'string' || !isAccountUser(user)) {
    throw new Error('The account service sent an unexpected answer');
  }
  return { tokens: { accessToken, refreshToken }, user };
}

// A failed start only forgets the stored sign-in when the service refused it (a 4xx answer); without network,
// past the deadline, with the service failing or answering nonsense, the keychain item stays and is tried again.
function refusedByService(failure) {
  const status = failure?.name === 'NetworkError' ? 0 : (failure?.status ?? 0);
  return status >= 400 && status < 500;
}

// `unreachable`: stored tokens could not be checked at start; the Account tab says so and tries again.
const state = $state({ user: null, tokens: null, loading: false, error: null, unreachable: false });
const isAuthenticated = $derived(state.user !== null && state.tokens !== null);

setTokenHandlers(
  () => state.tokens,
  (tokens) => {
    state.tokens = tokens;
    (tokens ? saveAuthTokens(tokens) : deleteAuthTokens()).catch((error) =>
      console.error('[Tavrin] Failed to update keychain:', error),
    );
  },
);

async function signIn(call, fallback, { pull }) {
  state.loading = true;
  state.error = null;
  try {
    const session = sessionFrom(await call());
    state.tokens = session.tokens;
    state.user = session.user;
    state.unreachable = false;
    await saveAuthTokens(session.tokens);
    if (pull) settingsSync.pull();
  } catch (failure) {
    state.error = failure instanceof Error ? failure.message : fallback;
    throw failure;
  } finally {
    state.loading = false;
  }
}

// Signs in with the tokens kept in the keychain.
async function restore() {
  const stored = await loadAuthTokens();
  state.unreachable = false;
  if (!stored) return;
  state.tokens = stored;
  try {
    state.user = await accountApi.getProfile();
    settingsSync.pull();
  } catch (failure) {
    state.tokens = null;
    state.user = null;
    if (!refusedByService(failure)) {
      state.unreachable = true;
      console.warn('[Tavrin] Account service unreachable at start:', failure?.message ?? failure);
      return;
    }
    try {
      await deleteAuthTokens();
    } catch (error) {
      console.error('[Tavrin] Failed to clear keychain during init cleanup:', error);
    }
  }
}

export const authStore = {
  get user() {
    return state.user;
  },
  get loading() {
    return state.loading;
  },
  get error() {
    return state.error;
  },
  get isAuthenticated() {
    return isAuthenticated;
  },
  get syncStatus() {
    return settingsSync.status;
  },

  get unreachable() {
    return state.unreachable;
  },

  init() {
    return restore();
  },

  /** After a start that could not reach the service, checks the stored sign-in again. */
  async reconnect() {
    if (!state.unreachable || state.loading) return;
    state.loading = true;
    try {
      await restore();
    } finally {
      state.loading = false;
    }
  },

  login(email, password) {
    return signIn(() => accountApi.login(email, password), 'Login failed', { pull: true });
  },

  register(email, password) {
    return signIn(() => accountApi.register(email, password), 'Registration failed', { pull: false });
  },

  async oauthLogin(provider) {
    state.loading = true;
    state.error = null;
    try {
      const expectedState = crypto.randomUUID();
      const { listen } = await import('../platform/event.js');
      const stop = await listen('oauth-server-ready', (event) => {
        const url = oauthStartUrl(accountBaseUrl(), provider, event.payload, expectedState);
        invoke('open_url', { url }).catch(() => {});
      });
      let code;
      try {
        code = await invoke('start_oauth_server', { expectedState });
      } finally {
        stop().catch(() => {});
      }
      const session = sessionFrom(await accountApi.exchange(code, provider));
      state.tokens = session.tokens;
      state.user = session.user;
      state.unreachable = false;
      await saveAuthTokens(session.tokens);
      settingsSync.pull();
    } catch (failure) {
      state.error = oauthErrorMessage(failure);
      throw failure;
    } finally {
      state.loading = false;
    }
  },

  async logout() {
    try {
      await accountApi.logout();
    } catch {
      // signed out locally whatever the service says
    }
    state.tokens = null;
    state.user = null;
    state.error = null;
    state.unreachable = false;
    try {
      await deleteAuthTokens();
    } catch (error) {
      console.error('[Tavrin] Failed to clear keychain on logout:', error);
    }
  },

  async updateProfile(fields) {
    state.error = null;
    try {
      state.user = await accountApi.updateProfile(fields);
    } catch (failure) {
      state.error = failure?.message || 'Update failed';
      throw failure;
    }
  },

  clearError() {
    state.error = null;
  },
};
