// The account service client: requests with the bearer token, one shared renewal on 401, and the calls.
// Every request has a deadline and a cap on what it reads. Tokens never appear in an error text or on the console.
import { accountBaseUrl } from './config.js';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

export class NetworkError extends Error {
  constructor(message = 'Network error', options = undefined) {
    super(message, options);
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

// Each request, its answer included, must be over within this time.
export const REQUEST_TIMEOUT_MS = 15000;
// The most of a success answer that is read (a profile or the synced settings are a few hundred bytes).
export const MAX_ANSWER_BYTES = 1 << 20;
// The most of an error answer that is read for its message; a longer one is not the service's JSON.
const MAX_ERROR_BYTES = 64 << 10;
const MAX_MESSAGE_CHARS = 200;

const UNREACHABLE = 'Could not reach the account service';
const TIMED_OUT = 'The account service did not answer in time';
const UNEXPECTED = 'The account service sent an unexpected answer';

/** The message of an error answer: its JSON `message`, else its `error`, else a short text naming the status. */
export function errorMessage(text, status) {
  let message = '';
  try {
    const parsed = JSON.parse(text ?? '');
    if (typeof parsed?.message === 'string' && parsed.message.trim()) message = parsed.message.trim();
    else if (typeof parsed?.error === 'string' && parsed.error.trim()) message = parsed.error.trim();
  } catch {
    // not the service's JSON: an HTML page or a proxy's text is no message for the user
  }
  if (!message) return `The account service answered with status ${status}`;
  return message.length > MAX_MESSAGE_CHARS ? `${message.slice(0, MAX_MESSAGE_CHARS)}…` : message;
}

/** Whether an answer is a user the page can show: an object with an email text and, when present, texts. */
export function isAccountUser(value) {
  const text = (field) => field === undefined || field === null || typeof field === 'string';
  return (
    value !== null &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    typeof value.email === 'string' &&
    text(value.displayName) &&
    text(value.plan)
  );
}

function accountUser(answer) {
  if (!isAccountUser(answer)) throw new ApiError(200, UNEXPECTED);
  return answer;
}

// The body's text, or null when it is longer than `limit` bytes (the rest is not read).
async function readCapped(response, limit) {
  const length = Number(response.headers.get('Content-Length'));
  if (length > limit) {
    response.body?.cancel().catch(() => {});
    return null;
  }
  if (!response.body) return '';
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    bytes += value.byteLength;
    if (bytes > limit) {
      reader.cancel().catch(() => {});
      return null;
    }
    text += decoder.decode(value, { stream: true });
  }
}

async function exchangeText(url, init) {
  let response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    throw new NetworkError(UNREACHABLE, { cause: error });
  }
  if (response.status === 204) return { status: 204, ok: true, text: '' };
  let text;
  try {
    text = await readCapped(response, response.ok ? MAX_ANSWER_BYTES : MAX_ERROR_BYTES);
  } catch (error) {
    throw new NetworkError(UNREACHABLE, { cause: error });
  }
  return { status: response.status, ok: response.ok, text };
}

// One request and the reading of its answer, under one deadline: { status, ok, text }, text null when too large.
async function send(path, init) {
  const controller = new AbortController();
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new NetworkError(TIMED_OUT));
    }, REQUEST_TIMEOUT_MS);
  });
  try {
    return await Promise.race([exchangeText(accountBaseUrl() + path, { ...init, signal: controller.signal }), deadline]);
  } finally {
    clearTimeout(timer);
  }
}

function parseAnswer({ status, text }) {
  if (text === null) throw new ApiError(status, 'The account service sent an answer that is too large');
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(status, 'The account service sent an unreadable answer');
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
  if (!response.ok) throw new ApiError(response.status, errorMessage(response.text, response.status));
  if (response.status === 204) return undefined;
  return parseAnswer(response);
}

async function renew() {
  const refreshToken = tokenHandlers.get()?.refreshToken;
  if (!refreshToken) return false;
  try {
    const response = await send('/auth/refresh', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken }),
    });
    if (!response.ok) return false;
    const answer = parseAnswer(response);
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
  getProfile: async () => accountUser(await apiRequest('/auth/profile')),
  updateProfile: async (fields) => accountUser(await apiRequest('/auth/profile', { method: 'PATCH', body: fields })),
};
