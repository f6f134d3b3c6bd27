// The appearance settings kept by the account service.
import { settingsStore } from '../stores/settings.svelte.js';
import { apiRequest } from './api.js';

export const SYNC_KEYS = ['theme', 'fontFamily', 'fontSize', 'sidebarDefault'];
const PUSH_DELAY_MS = 5000;

// Values the page can show; anything else from the service is left out rather than applied.
const VALID = {
  theme: (v) => v === 'dark' || v === 'light',
  fontFamily: (v) => typeof v === 'string' && v.trim() !== '',
  fontSize: (v) => Number.isInteger(v) && v >= 10 && v <= 24,
  sidebarDefault: (v) => typeof v === 'string' && v !== '',
};

/** The synced keys that `settings` holds with usable values. */
export function pickSyncKeys(settings) {
  const picked = {};
  for (const key of SYNC_KEYS) {
    if (settings && Object.hasOwn(settings, key) && VALID[key](settings[key])) picked[key] = settings[key];
  }
  return picked;
}

const state = $state({ status: 'idle' });
let pushTimer = null;

export const settingsSync = {
  /** "idle", "pulling", "pushing" or "error". */
  get status() {
    return state.status;
  },

  /** Applies the service's copy of the synced settings; never rejects. */
  async pull() {
    state.status = 'pulling';
    try {
      const answer = await apiRequest('/sync');
      const settings = answer?.settings;
      if (settings && typeof settings === 'object') {
        const changes = pickSyncKeys(settings);
        if (Object.keys(changes).length > 0) settingsStore.update(changes);
      }
      state.status = 'idle';
    } catch (error) {
      console.warn('[Tavrin] Sync pull failed:', error);
      state.status = 'error';
    }
  },

  /** Uploads the synced keys of the current settings; never rejects. */
  async push() {
    state.status = 'pushing';
    try {
      await apiRequest('/sync', { method: 'PUT', body: { settings: pickSyncKeys(settingsStore.settings) } });
      state.status = 'idle';
    } catch (error) {
      console.warn('[Tavrin] Sync push failed:', error);
      state.status = 'error';
    }
  },

  /** Pushes once calls have stopped for five seconds. */
  schedulePush() {
    clearTimeout(pushTimer);
    pushTimer = setTimeout(() => {
      pushTimer = null;
      settingsSync.push();
    }, PUSH_DELAY_MS);
  },
};
