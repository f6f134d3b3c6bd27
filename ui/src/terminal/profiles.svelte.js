import { readStored, writeStored } from '../boot/storage.js';
import { loadStoredValue } from '../boot/stored_shapes.js';
import { invoke } from '../platform/core.js';
import { spacesStore } from '../stores/spaces.svelte.js';

/**
 * @typedef {object} Profile
 * @property {string} id "default" for the built-in profile, else "profile-<ms>"
 * @property {string} name
 * @property {boolean} isDefault true only for the built-in profile
 * @property {string | null} configDir null means the tool's own default
 * @property {Record<string, string>} envVars extra environment variables, in insertion order
 *
 * @typedef {object} ProfileCandidate
 * @property {string} path
 * @property {string} name
 * @property {'filesystem' | 'shell_config'} source
 */

const PROFILES_KEY = 'tavrin_profiles';

/** @type {Readonly<Profile>} */
export const DEFAULT_PROFILE = Object.freeze({ id: 'default', name: 'Default', isDefault: true, configDir: null, envVars: {} });

const builtIn = () => ({ ...DEFAULT_PROFILE, envVars: {} });

/** Reads the stored list; the built-in profile is always there, first when the list lacks it. */
export function loadProfiles(text) {
  const stored = loadStoredValue(PROFILES_KEY, text, []);
  return stored.some((p) => p.id === DEFAULT_PROFILE.id) ? stored : [builtIn(), ...stored];
}

/** The variables a profile gives a session: none for the default profile, else its own plus CLAUDE_CONFIG_DIR. */
export function profileEnvVars(profile) {
  if (!profile || profile.isDefault) return null;
  const envVars = { ...profile.envVars };
  if (profile.configDir) envVars.CLAUDE_CONFIG_DIR = profile.configDir;
  return envVars;
}

/**
 * The configuration directory to store for a typed text: null for none, a leading "~" expanded to the home
 * directory (the agent reads the variable literally); a relative path is refused.
 * @returns {Promise<{ configDir: string | null } | { error: string }>}
 */
export async function resolveConfigDir(text) {
  const dir = text.trim();
  if (dir === '') return { configDir: null };
  if (dir.startsWith('/')) return { configDir: dir };
  if (!dir.startsWith('~')) return { error: 'Config directory must be a full path (starting with / or ~)' };
  let failure;
  try {
    const resolved = await invoke('resolve_dir', { path: dir });
    if (typeof resolved?.path === 'string') return { configDir: resolved.path };
  } catch (error) {
    failure = error;
  }
  return { error: typeof failure === 'string' && failure ? failure : 'Could not expand "~" in the config directory' };
}

/** @returns {Promise<ProfileCandidate[]>} the agent configuration directories found on this machine */
export function discoverProfiles() {
  return invoke('discover_profiles');
}

/** The profile that applies to a session: its own, else its space's, else the default one. */
export function profileForSession(session) {
  const space = spacesStore.spaces.find((s) => s.id === session.spaceId);
  const id = session.profileId || space?.profileId || DEFAULT_PROFILE.id;
  return profilesStore.getById(id) ?? profilesStore.defaultProfile;
}

/** @type {Profile[]} */
let profiles = $state.raw(loadProfiles(readStored(PROFILES_KEY)));

/** @type {Profile} */
const defaultProfile = $derived(profiles.find((p) => p.isDefault) ?? profiles[0]);

// Profiles live in browser storage alone: the key is not one of those mirrored into the native store.
function commit(next) {
  profiles = next;
  writeStored(PROFILES_KEY, JSON.stringify(next));
}

export const profilesStore = {
  /** @returns {Profile[]} */
  get profiles() {
    return profiles;
  },
  /** @returns {Profile} */
  get defaultProfile() {
    return defaultProfile;
  },

  /** @returns {Profile | undefined} */
  getById(id) {
    return profiles.find((p) => p.id === id);
  },

  hasConfigDir(dir) {
    return profiles.some((p) => p.configDir === dir);
  },

  /** @returns {Profile} */
  create(name, configDir) {
    // two profiles made within one millisecond still get distinct ids
    let ms = Date.now();
    while (profiles.some((p) => p.id === `profile-${ms}`)) ms++;
    const profile = { id: `profile-${ms}`, name, isDefault: false, configDir: configDir || null, envVars: {} };
    commit([...profiles, profile]);
    return profile;
  },

  /** @param {Partial<Profile>} fields */
  update(id, fields) {
    if (!profiles.some((p) => p.id === id)) return;
    commit(profiles.map((p) => (p.id === id ? { ...p, ...fields } : p)));
  },

  remove(id) {
    if (id === DEFAULT_PROFILE.id || !profiles.some((p) => p.id === id)) return;
    commit(profiles.filter((p) => p.id !== id));
  },
};
