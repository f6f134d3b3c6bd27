// Directory texts of the dialogs and the native completion of a typed directory.
import { invoke } from '../platform/core.js';

// the pause in typing after which the completions are asked for
export const COMPLETION_DELAY_MS = 100;

/** @returns {Promise<string[]>} up to 20 directories that complete the text, written with "~" for the home. */
export function listDirs(partial) {
  return invoke('list_dirs', { partial });
}

/** A new session's working directory: trailing "/" removed, the root kept; empty stays empty (the store's "~"). */
export function workingDirectory(text) {
  if (text.length <= 1) return text;
  return text.replace(/\/+$/, '') || '/';
}

/** A space's directory: trimmed, trailing "/" removed; nothing left (the root included) means none. */
export function spaceDirectory(text) {
  return text.trim().replace(/\/+$/, '') || undefined;
}

/** The directory a new session starts with in a space: the space's own, else the default directory, else "~". */
export function startDirectory(space, defaultDirectory) {
  return space?.directory || defaultDirectory || '~';
}

/**
 * Why a typed working directory cannot be used, or null when it can: it must be a full path (or start with "~")
 * and name an existing directory, as the terminal will read it. An empty text is the home directory.
 */
export async function directoryError(text) {
  const dir = workingDirectory(text);
  if (dir === '') return null;
  if (!dir.startsWith('/') && !dir.startsWith('~')) return 'Directory must be a full path (starting with / or ~)';
  let resolved;
  try {
    resolved = await invoke('resolve_dir', { path: dir });
  } catch (failure) {
    return typeof failure === 'string' && failure ? failure : null;
  }
  return resolved?.isDirectory === false ? 'No such directory' : null;
}
