// Browser storage mirrored into the native store: writes, start-up recovery and the flush on close.
import { invoke } from '../platform/core.js';
import { readStored, removeStored, writeStored } from './storage.js';
import { readStoredValue, shapeName } from './stored_shapes.js';

// In the order recovery handles them.
export const MIRRORED_KEYS = [
  'tavrin_sessions',
  'tavrin_active_session',
  'tavrin_spaces',
  'tavrin_active_space',
  'tavrin_space_sessions',
  'tavrin_splits',
  'tavrin_splits_focus',
  'tavrin_folders',
  'tavrin_notes',
];

const DEBOUNCED_KEYS = new Set(['tavrin_splits', 'tavrin_splits_focus']);
const DEBOUNCE_MS = 500;

/** @type {Map<string, ReturnType<typeof setTimeout>>} */
const pending = new Map();

function cancelPending(key) {
  clearTimeout(pending.get(key));
  pending.delete(key);
}

function writeNative(key, value) {
  invoke('persist_store', { key, value }).catch((error) => console.error(error));
}

/** @type {Map<string, () => string>} keys whose text is made once the next frame is drawn */
const waiting = new Map();
/** @type {Map<string, () => string>} keys with a change not worth a write of its own */
const later = new Map();
/** @type {Set<string>} keys written from a function less than WRITE_INTERVAL_MS ago */
const cooling = new Set();
// No frame is drawn while the window is hidden: such writes wait this long at most.
const AFTER_FRAME_LATEST_MS = 250;
// A key whose text is made by a function is written at most once in this time, however often it changes.
export const WRITE_INTERVAL_MS = 1000;

/**
 * Writes a key to browser storage at once and to the native store (the split keys after a 500 ms pause); a value
 * that browser storage already holds, or refuses, is not written again. A function in place of the value is called
 * once the next frame has been drawn (250 ms later at the latest), and its text is written then; after such a write
 * the key waits WRITE_INTERVAL_MS before its next one, so a burst of changes costs one write per interval, made
 * after the frame that shows them. The close flush writes what still waits.
 * @param {string} key
 * @param {string | (() => string)} value
 */
export function persistItem(key, value) {
  if (typeof value === 'function') {
    writeAfterFrame(key, value);
    return;
  }
  later.delete(key);
  if (readStored(key) === value || !writeStored(key, value)) return;
  cancelPending(key);
  if (DEBOUNCED_KEYS.has(key)) {
    pending.set(
      key,
      setTimeout(() => {
        pending.delete(key);
        writeNative(key, value);
      }, DEBOUNCE_MS),
    );
  } else {
    writeNative(key, value);
  }
}

/**
 * Keeps a change of a key that is not worth a write of its own: its text is made and written with the key's next
 * write, or by the close flush.
 * @param {string} key
 * @param {() => string} produce
 */
export function persistLater(key, produce) {
  if (!waiting.has(key)) later.set(key, produce);
}

function writeAfterFrame(key, produce) {
  later.delete(key);
  const queued = waiting.has(key);
  waiting.set(key, produce);
  if (queued || cooling.has(key)) return;
  const write = () => writeWaiting(key);
  requestAnimationFrame(() => setTimeout(write));
  setTimeout(write, AFTER_FRAME_LATEST_MS);
}

function writeWaiting(key) {
  if (cooling.has(key) || !waiting.has(key)) return;
  const produce = waiting.get(key);
  waiting.delete(key);
  cooling.add(key);
  setTimeout(() => {
    cooling.delete(key);
    writeWaiting(key);
  }, WRITE_INTERVAL_MS);
  persistItem(key, produce());
}

/** Removes a key from browser storage and writes it natively as the empty text (unless storage refused). */
export function removePersistedItem(key) {
  if (!removeStored(key)) return;
  cancelPending(key);
  writeNative(key, '');
}

// The native store key that keeps a file's text aside when it is not of its key's shape.
export const asideKey = (key) => `${key}_damaged`;

function isJson(text) {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

async function recoverKey(key) {
  const fileValue = await invoke('load_store', { key });
  const browserValue = localStorage.getItem(key);
  if (fileValue == null || fileValue === '') {
    if (browserValue) writeNative(key, browserValue);
    return;
  }
  const file = readStoredValue(key, fileValue);
  if (!file.shaped) {
    // The stores are about to write this key; its text is kept where nothing overwrites it.
    await invoke('persist_store', { key: asideKey(key), value: fileValue });
    console.warn(
      `[Tavrin] Kept ${key} from localStorage: the file is ${file.reason}, not ${shapeName(key)}; ` +
        `its text is kept as ${asideKey(key)}`,
    );
    return;
  }
  if (!browserValue) {
    localStorage.setItem(key, fileValue);
    console.warn(
      isJson(fileValue)
        ? `[Tavrin] Recovered ${key} from file (localStorage was empty, ${file.count} items)`
        : `[Tavrin] Recovered ${key} from file (localStorage was empty)`,
    );
    return;
  }
  const browser = readStoredValue(key, browserValue);
  if (!browser.shaped) {
    localStorage.setItem(key, fileValue);
    console.warn(`[Tavrin] Recovered ${key} from file (localStorage was corrupt)`);
  } else if (file.count > browser.count) {
    localStorage.setItem(key, fileValue);
    console.warn(
      `[Tavrin] Recovered ${key} from file (localStorage: ${browser.count} items, file: ${file.count} items)`,
    );
  }
}

/**
 * Takes the native copy of each mirrored key back when browser storage looks worse: only a file of the key's own
 * shape (records, entries or an id, counted as the store would keep them) replaces the browser's copy.
 */
export async function recoverPersistedStores() {
  for (const key of MIRRORED_KEYS) {
    try {
      await recoverKey(key);
    } catch (error) {
      console.error(`[Tavrin] Recovery check failed for ${key}:`, error);
    }
  }
}

/** Writes every non-empty mirrored key at once; rejects when any write fails, which keeps the window open. */
export async function flushPersistedStores() {
  // what waits reaches browser storage first; the writes below carry it to the native store
  for (const [key, produce] of [...later, ...waiting]) writeStored(key, produce());
  later.clear();
  waiting.clear();
  cooling.clear();
  const writes = [];
  for (const key of MIRRORED_KEYS) {
    const value = localStorage.getItem(key);
    if (value) writes.push(invoke('persist_store', { key, value }));
  }
  await Promise.all(writes);
}
