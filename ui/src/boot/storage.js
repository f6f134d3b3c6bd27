// Browser storage as the page's stores use it: reads and writes that never throw. A full or refused storage costs
// only that write; the store keeps its state in memory until the page reloads.

/** The stored text of a key, or null when it is absent or storage is refused. */
export function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes a key to browser storage alone; false when storage refused it. */
export function writeStored(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Removes a key from browser storage; false when storage refused it. */
export function removeStored(key) {
  try {
    localStorage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}
