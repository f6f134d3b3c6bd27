import { persistItem } from '../boot/persist.js';
import { readStored } from '../boot/storage.js';
import { loadStoredValue } from '../boot/stored_shapes.js';

/**
 * @typedef {object} Note
 * @property {string} id a random UUID
 * @property {string} content
 * @property {string} key the working directory text of the session it was written for
 * @property {'cwd' | 'ssh'} keyType
 * @property {number} createdAt ms since the epoch
 * @property {number} updatedAt ms since the epoch
 */

const NOTES_KEY = 'tavrin_notes';

export function loadNotes(text) {
  return loadStoredValue(NOTES_KEY, text, []);
}

/**
 * The list after storing content under a key: a new note only for content that is not blank; an existing
 * note takes any content, blank included, and keeps its key type.
 * @param {Note[]} notes
 * @returns {Note[]}
 */
export function upsertNote(notes, key, keyType, content, now, newId) {
  const index = notes.findIndex((n) => n.key === key);
  if (index < 0) {
    if (content.trim() === '') return notes;
    return [...notes, { id: newId(), content, key, keyType, createdAt: now, updatedAt: now }];
  }
  return notes.map((n, i) => (i === index ? { ...n, content, updatedAt: now } : n));
}

/** @type {Note[]} */
let notes = $state.raw(loadNotes(readStored(NOTES_KEY)));

export const notesStore = {
  /** @returns {Note[]} */
  get notes() {
    return notes;
  },

  /** @returns {Note | undefined} */
  getByKey(key) {
    return notes.find((n) => n.key === key);
  },

  upsert(key, keyType, content) {
    notes = upsertNote(notes, key, keyType, content, Date.now(), () => crypto.randomUUID());
    persistItem(NOTES_KEY, JSON.stringify(notes));
  },
};
