import { persistItem } from '../boot/persist.js';
import { readStored } from '../boot/storage.js';
import { loadStoredValue } from '../boot/stored_shapes.js';

/**
 * @typedef {object} Folder
 * @property {string} id "folder-<ms>"
 * @property {string} name
 * @property {string} spaceId
 * @property {number} order the number of folders the space had when this one was created
 * @property {boolean} collapsed
 */

const FOLDERS_KEY = 'tavrin_folders';

/** Reads the stored list; records that are not folders are dropped or repaired, the rest kept as stored. */
export function loadFolders(text) {
  return loadStoredValue(FOLDERS_KEY, text, []);
}

/** A space's folders by ascending order; equal orders keep creation order (the sort is stable). */
export function foldersOfSpace(folders, spaceId) {
  return folders.filter((f) => f.spaceId === spaceId).sort((a, b) => a.order - b.order);
}

/** @type {Folder[]} */
let folders = $state.raw(loadFolders(readStored(FOLDERS_KEY)));

function commit(next) {
  folders = next;
  persistItem(FOLDERS_KEY, JSON.stringify(next));
}

function change(id, patch) {
  if (!folders.some((f) => f.id === id)) return;
  commit(folders.map((f) => (f.id === id ? { ...f, ...patch(f) } : f)));
}

let lastId = 0;

// Two folders created within one millisecond still get distinct ids.
function newFolderId() {
  lastId = Math.max(Date.now(), lastId + 1);
  return `folder-${lastId}`;
}

export const foldersStore = {
  /** @returns {Folder[]} */
  get folders() {
    return folders;
  },

  getBySpace(spaceId) {
    return foldersOfSpace(folders, spaceId);
  },

  /** @returns {Folder} */
  create(name, spaceId) {
    const folder = {
      id: newFolderId(),
      name,
      spaceId,
      order: folders.filter((f) => f.spaceId === spaceId).length,
      collapsed: false,
    };
    commit([...folders, folder]);
    return folder;
  },

  rename(id, name) {
    change(id, () => ({ name }));
  },

  toggle(id) {
    change(id, (f) => ({ collapsed: !f.collapsed }));
  },

  remove(id) {
    if (folders.some((f) => f.id === id)) commit(folders.filter((f) => f.id !== id));
  },
};
