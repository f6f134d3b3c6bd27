import { afterEach, describe, expect, test, vi } from 'vitest';
import { readStored, removeStored, writeStored } from './storage.js';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('browser storage', () => {
  test('reads, writes and removes a key', () => {
    expect(readStored('k')).toBeNull();
    expect(writeStored('k', 'v')).toBe(true);
    expect(readStored('k')).toBe('v');
    expect(removeStored('k')).toBe(true);
    expect(readStored('k')).toBeNull();
  });

  test('a storage that refuses every call reads as empty and never throws', () => {
    for (const name of ['getItem', 'setItem', 'removeItem']) {
      vi.spyOn(Storage.prototype, name).mockImplementation(() => {
        throw new DOMException('denied', 'SecurityError');
      });
    }
    expect(readStored('k')).toBeNull();
    expect(writeStored('k', 'v')).toBe(false);
    expect(removeStored('k')).toBe(false);
  });
});
