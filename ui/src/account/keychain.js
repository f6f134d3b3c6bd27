// The account tokens in the system keychain, as the JSON text { accessToken, refreshToken }.
import { invoke } from '../platform/core.js';

const KEY = 'auth_tokens';

/** The stored tokens, or null when there are none or they cannot be read. */
export async function loadAuthTokens() {
  try {
    const text = await invoke('keychain_load', { key: KEY });
    if (text === null) return null;
    const stored = JSON.parse(text);
    if (typeof stored?.accessToken !== 'string' || typeof stored?.refreshToken !== 'string') return null;
    return { accessToken: stored.accessToken, refreshToken: stored.refreshToken };
  } catch {
    return null;
  }
}

export function saveAuthTokens(tokens) {
  const value = JSON.stringify({ accessToken: tokens.accessToken, refreshToken: tokens.refreshToken });
  return invoke('keychain_save', { key: KEY, value });
}

export function deleteAuthTokens() {
  return invoke('keychain_delete', { key: KEY });
}
