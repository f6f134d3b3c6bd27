// The account service client: requests with the bearer token, one shared renewal on 401, and the calls.
// Tokens never appear in an error text or on the console.
import { accountBaseUrl } from './config.js';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

export class NetworkError extends Error {
  constructor(message = 'Network error') {
    super(message);
    this.name = 'NetworkError';
  }
}

export class AuthError extends ApiError {
  constructor(message = 'Unauthorized') {
    super(401, message);
    this.name = 'AuthError';
  }
}

let tokenHandlers = { get: () => null, set: () => {} };
let pendingRenewal = null;

/** get() returns the held tokens or null; set(tokens | null) replaces them. */
export function setTokenHandlers(get, set) {
  tokenHandlers = { get, set };
}

/** The message of an error answer: its JSON `message`, else its `error`, else the text itself. */
export function errorMessage(text, status) {
  let message = text;
  try {
    const parsed = JSON.parse(text);
    if (typeof parsed?.message === 'string' && parsed.message) message = parsed.message;
    else if (typeof parsed?.error === 'string' && parsed.error) message = parsed.error;
  } catch {
    // not JSON: the text is the message
  }
  return message.trim() || `The account service answered with status ${status}`;
}

async function send(path, init) {
  try {
    return await fetch(accountBaseUrl() + path, init);
  } catch (error) {
    throw new NetworkError(error?.message || undefined);
  }
}

async function readJson(response) {
  let text;
  try {
    text = await response.text();
  } catch (error) {
    throw new NetworkError(error?.message || undefined);
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(response.status, 'The account service sent an unreadable answer');
  }
}

/**
 * @param {string} path
 * @param {{ method?: string, headers?: Record<string, string>, body?: unknown, skipAuth?: boolean, retried?: boolean }} [options]
 */
export async function apiRequest(path, options = {}) {
  const { method = 'GET', headers = {}, body, skipAuth = false, retried = false } = options;
  const sent = { ...headers };
  if (body !== undefined) sent['Content-Type'] = 'application/json';
  const accessToken = tokenHandlers.get()?.accessToken;
  if (!skipAuth && accessToken) sent.Authorization = `Bearer ${accessToken}`;

  const response = await send(path, {
    method,
    headers: sent,
    body: body === undefined ? undefined : JSON.stringify(body),
  });

  if (response.status === 401 && !skipAuth) {
    if (!retried && (await refreshAccessToken())) return apiRequest(path, { ...options, retried: true });
    tokenHandlers.set(null);
    throw new AuthError('Session expired');
  }
  if (!response.ok) {
    const text = await response.text().catch(() => '');
    throw new ApiError(response.status, errorMessage(text, response.status));
  }
  if (response.status === 204) return undefined;
  return readJson(response);
}

async function renew() {
  const refreshToken = tokenHandlers.get()?.refreshToken;
  if (!refreshToken) return false;
  try {
    const response = await fetch(`${accountBaseUrl()}/auth/refresh`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken }),
    });
    if (!response.ok) return false;
    const answer = await response.json();
    if (typeof answer?.accessToken !== 'string' || typeof answer?.refreshToken !== 'string') return false;
    tokenHandlers.set({ accessToken: answer.accessToken, refreshToken: answer.refreshToken });
    return true;
  } catch {
    return false;
  }
}

/** Renews the access token; requests that meet a 401 together share one renewal. Resolves true on success. */
export function refreshAccessToken() {
  pendingRenewal ??= renew().finally(() => {
    pendingRenewal = null;
  });
  return pendingRenewal;
}

export const accountApi = {
  register: (email, password) =>
    apiRequest('/auth/register', { method: 'POST', body: { email, password }, skipAuth: true }),
  login: (email, password) => apiRequest('/auth/login', { method: 'POST', body: { email, password }, skipAuth: true }),
  exchange: (code, provider) =>
    apiRequest('/auth/exchange', { method: 'POST', body: { code, provider }, skipAuth: true }),
  logout: () => apiRequest('/auth/logout', { method: 'POST' }),
  getProfile: () => apiRequest('/auth/profile'),
  updateProfile: (fields) => apiRequest('/auth/profile', { method: 'PATCH', body: fields }),
};
