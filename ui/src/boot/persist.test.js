import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const native = vi.hoisted(() => ({ files: new Map(), calls: [], failing: null, invoke: null }));
vi.mock('../platform/core.js', () => ({ invoke: (cmd, args) => native.invoke(cmd, args) }));

import {
  MIRRORED_KEYS,
  WRITE_INTERVAL_MS,
  flushPersistedStores,
  persistItem,
  persistLater,
  recoverPersistedStores,
  removePersistedItem,
} from './persist.js';

// A fake native store; `failing` makes writes reject with a file-system text.
function fakeInvoke(cmd, args) {
  native.calls.push([cmd, args]);
  if (cmd === 'load_store') return Promise.resolve(native.files.get(args.key) ?? null);
  if (cmd === 'persist_store') {
    if (native.failing) return Promise.reject(native.failing);
    native.files.set(args.key, args.value);
    return Promise.resolve(null);
  }
  return Promise.reject(`Command ${cmd} not found`);
}

const writes = () => native.calls.filter(([cmd]) => cmd === 'persist_store').map(([, a]) => [a.key, a.value]);
const array = (n) => JSON.stringify(Array.from({ length: n }, (_, i) => ({ id: i + 1 })));

let warn;
let error;
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  native.files.clear();
  native.calls.length = 0;
  native.failing = null;
  native.invoke = fakeInvoke;
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  // what a test left waiting is written now, not in the next test
  native.invoke = () => Promise.resolve(null);
  await flushPersistedStores();
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('recoverPersistedStores', () => {
  const nine = JSON.stringify(Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`k${i}`, i])));
  const S = 'tavrin_sessions';
  const recovered = (key, how) => `[Tavrin] Recovered ${key} from file (${how})`;
  const keptAside = (key, why, shape) =>
    `[Tavrin] Kept ${key} from localStorage: the file is ${why}, not ${shape}; its text is kept as ${key}_damaged`;
  test.each([
    // [case, key, file value, browser value, browser value after, warning or null]
    ['empty browser, records in the file', S, array(3), null, array(3), recovered(S, 'localStorage was empty, 3 items')],
    ['empty-text browser', 'tavrin_splits_focus', '{"a":"p"}', '', '{"a":"p"}',
      recovered('tavrin_splits_focus', 'localStorage was empty, 1 items')],
    ['empty browser, plain-text id', 'tavrin_active_space', 'space-17', null, 'space-17',
      recovered('tavrin_active_space', 'localStorage was empty')],
    ['file has more records', S, array(5), array(2), array(5), recovered(S, 'localStorage: 2 items, file: 5 items')],
    ['file object has more entries', 'tavrin_space_sessions', '{"a":1,"b":2}', '{"a":1}', '{"a":1,"b":2}',
      recovered('tavrin_space_sessions', 'localStorage: 1 items, file: 2 items')],
    ['browser corrupt', S, array(1), '[{"id":1', array(1), recovered(S, 'localStorage was corrupt')],
    ['browser not of its shape', S, array(1), nine, array(1), recovered(S, 'localStorage was corrupt')],
    ['browser has more', S, array(2), array(5), array(5), null],
    ['equal counts', 'tavrin_space_sessions', '{"b":2}', '{"a":1}', '{"a":1}', null],
    ['both plain-text ids', 'tavrin_active_space', 'space-1', 'space-2', 'space-2', null],
    // only records the store keeps are counted
    ['file has more records, none usable', S, '[{"id":"a"},{"id":"b"},{"id":"c"}]', array(2), array(2), null],
    ['file has more entries, none usable', 'tavrin_space_sessions', '{"a":"x","b":0}', '{"a":1}', '{"a":1}', null],
  ])('%s', async (_, key, file, browser, after, warning) => {
    native.files.set(key, file);
    if (browser !== null) localStorage.setItem(key, browser);
    await recoverPersistedStores();
    expect(localStorage.getItem(key)).toBe(after);
    expect(warn.mock.calls).toEqual(warning ? [[warning]] : []);
    expect(writes()).toEqual([]);
    expect(error).not.toHaveBeenCalled();
  });

  // A file not of its key's shape never replaces the browser copy, and its text is kept aside before any store
  // can write the key.
  test.each([
    [S, nine, array(2), 'not a JSON array', 'a JSON array of records'],
    ['tavrin_spaces', nine, '[{"id":"default","name":"Default","color":"#8B5CF6","order":0}]', 'not a JSON array',
      'a JSON array of records'],
    ['tavrin_folders', nine, null, 'not a JSON array', 'a JSON array of records'],
    ['tavrin_notes', '[1,2,3]', '[]', 'not an array of records', 'a JSON array of records'],
    [S, 'space-1', null, 'not JSON', 'a JSON array of records'],
    ['tavrin_splits', '[{"type":"leaf"}]', '{}', 'not a JSON object', 'a JSON object'],
    ['tavrin_active_session', '{"k0":0}', '2', 'not a session id', 'a session id'],
    ['tavrin_active_space', '["x"]', null, 'not a space id', 'a space id'],
  ])('%s file %s is kept aside', async (key, file, browser, why, shape) => {
    native.files.set(key, file);
    if (browser !== null) localStorage.setItem(key, browser);
    await recoverPersistedStores();
    expect(localStorage.getItem(key)).toBe(browser);
    expect(writes()).toEqual([[`${key}_damaged`, file]]);
    expect(native.files.get(key)).toBe(file);
    expect(warn.mock.calls).toEqual([[keptAside(key, why, shape)]]);
  });

  test('an empty native store receives every browser value', async () => {
    localStorage.setItem('tavrin_spaces', array(2));
    localStorage.setItem('tavrin_active_space', 'space-1');
    localStorage.setItem('tavrin_notes', '');
    native.files.set('tavrin_folders', '');
    localStorage.setItem('tavrin_folders', '[]');
    await recoverPersistedStores();
    await vi.runAllTimersAsync();
    expect(writes()).toEqual([
      ['tavrin_spaces', array(2)],
      ['tavrin_active_space', 'space-1'],
      ['tavrin_folders', '[]'],
    ]);
    expect(warn).not.toHaveBeenCalled();
  });

  test('a rejected copy to the native store is logged', async () => {
    localStorage.setItem('tavrin_spaces', '[]');
    native.failing = 'Not a directory (os error 20)';
    await recoverPersistedStores();
    await vi.runAllTimersAsync();
    expect(error.mock.calls).toEqual([['Not a directory (os error 20)']]);
  });

  test('keys are checked in order, one after another, and a failure moves on', async () => {
    const asked = [];
    let release;
    native.invoke = (cmd, args) => {
      asked.push(args.key);
      if (args.key === 'tavrin_spaces') return Promise.reject('Invalid store key: tavrin_spaces');
      if (args.key === 'tavrin_sessions') return new Promise((resolve) => (release = () => resolve(array(1))));
      return fakeInvoke(cmd, args);
    };
    const done = recoverPersistedStores();
    await vi.runAllTimersAsync();
    expect(asked).toEqual(['tavrin_sessions']);
    release();
    await done;
    expect(asked).toEqual(MIRRORED_KEYS);
    expect(MIRRORED_KEYS).toEqual([
      'tavrin_sessions', 'tavrin_active_session', 'tavrin_spaces', 'tavrin_active_space', 'tavrin_space_sessions',
      'tavrin_splits', 'tavrin_splits_focus', 'tavrin_folders', 'tavrin_notes',
    ]);
    expect(error.mock.calls).toEqual([
      ['[Tavrin] Recovery check failed for tavrin_spaces:', 'Invalid store key: tavrin_spaces'],
    ]);
    expect(localStorage.getItem('tavrin_sessions')).toBe(array(1));
  });

  test('a key removed by the page comes back from the backup', async () => {
    // load_store answers the backup's value once the page wrote the empty text.
    removePersistedItem('tavrin_active_session');
    expect(writes()).toEqual([['tavrin_active_session', '']]);
    native.files.set('tavrin_active_session', '4');
    await recoverPersistedStores();
    expect(localStorage.getItem('tavrin_active_session')).toBe('4');
    expect(warn.mock.calls).toEqual([['[Tavrin] Recovered tavrin_active_session from file (localStorage was empty, 0 items)']]);
  });
});

describe('persistItem', () => {
  test('ten quick writes of a split key reach the native store once, with the last value', () => {
    for (let i = 0; i < 10; i++) {
      persistItem('tavrin_splits', `{"v":${i}}`);
      expect(localStorage.getItem('tavrin_splits')).toBe(`{"v":${i}}`);
      vi.advanceTimersByTime(499);
    }
    expect(writes()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(writes()).toEqual([['tavrin_splits', '{"v":9}']]);
    vi.advanceTimersByTime(5000);
    expect(writes()).toHaveLength(1);
  });

  test('the two split keys wait independently; other keys are written at once', () => {
    persistItem('tavrin_splits', '{"a":1}');
    vi.advanceTimersByTime(300);
    persistItem('tavrin_splits_focus', '{"a":"p1"}');
    persistItem('tavrin_spaces', '[]');
    expect(writes()).toEqual([['tavrin_spaces', '[]']]);
    vi.advanceTimersByTime(200);
    expect(writes()).toEqual([['tavrin_spaces', '[]'], ['tavrin_splits', '{"a":1}']]);
    vi.advanceTimersByTime(300);
    expect(writes()).toEqual([['tavrin_spaces', '[]'], ['tavrin_splits', '{"a":1}'], ['tavrin_splits_focus', '{"a":"p1"}']]);
  });

  test('a rejected write is logged with the error alone and not retried', async () => {
    native.failing = 'No space left on device (os error 28)';
    persistItem('tavrin_notes', '[]');
    removePersistedItem('tavrin_active_session');
    await vi.runAllTimersAsync();
    expect(error.mock.calls).toEqual([
      ['No space left on device (os error 28)'],
      ['No space left on device (os error 28)'],
    ]);
    expect(writes()).toHaveLength(2);
    expect(localStorage.getItem('tavrin_notes')).toBe('[]');
  });

  test('removePersistedItem clears browser storage and writes the empty text', () => {
    localStorage.setItem('tavrin_active_session', '3');
    removePersistedItem('tavrin_active_session');
    expect(localStorage.getItem('tavrin_active_session')).toBeNull();
    expect(writes()).toEqual([['tavrin_active_session', '']]);
  });

  test('a value browser storage refuses is not sent natively, and the caller goes on', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    persistItem('tavrin_spaces', '[]');
    persistItem('tavrin_splits', '{}');
    removePersistedItem('tavrin_active_session');
    vi.advanceTimersByTime(1000);
    expect(writes()).toEqual([]);
  });
});

describe('persistItem of a function', () => {
  beforeEach(() => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
  });

  test.each([
    ['the frame after the change is drawn', () => (vi.advanceTimersToNextFrame(), vi.advanceTimersByTime(1))],
    ['no frame comes (hidden window)', () => vi.advanceTimersByTime(250)],
  ])('writes each key once, with its value then, when %s', (_, advance) => {
    let value = '[1]';
    persistItem('tavrin_sessions', () => value);
    persistItem('tavrin_sessions', () => value);
    value = '[1,2]';
    expect([writes(), localStorage.getItem('tavrin_sessions')]).toEqual([[], null]);
    advance();
    expect([writes(), localStorage.getItem('tavrin_sessions')]).toEqual([[['tavrin_sessions', '[1,2]']], '[1,2]']);
    vi.advanceTimersByTime(1000);
    expect(writes()).toHaveLength(1);
  });

  test('a burst of changes to one key is written at most once an interval, the last value at its end', () => {
    const frame = () => (vi.advanceTimersToNextFrame(), vi.advanceTimersByTime(1));
    let value = 0;
    const produce = () => `[${value}]`;
    persistItem('tavrin_sessions', produce);
    frame();
    expect(writes()).toEqual([['tavrin_sessions', '[0]']]);
    // a change every frame for three intervals
    for (let elapsed = 0; elapsed < 3 * WRITE_INTERVAL_MS; elapsed += 17) {
      value += 1;
      persistItem('tavrin_sessions', produce);
      vi.advanceTimersByTime(17);
    }
    expect(writes().length).toBeLessThanOrEqual(4);
    vi.advanceTimersByTime(WRITE_INTERVAL_MS);
    expect(writes().at(-1)).toEqual(['tavrin_sessions', `[${value}]`]);
    expect(localStorage.getItem('tavrin_sessions')).toBe(`[${value}]`);
    // another key is not held back by this one
    persistItem('tavrin_notes', () => '[]');
    frame();
    expect(writes().at(-1)).toEqual(['tavrin_notes', '[]']);
  });

  test('a value browser storage already holds is not written again', () => {
    persistItem('tavrin_active_space', 'space-1');
    persistItem('tavrin_active_space', 'space-1');
    expect(writes()).toEqual([['tavrin_active_space', 'space-1']]);
  });

  test('the close flush writes what still waits, once, and a later change with it', async () => {
    persistItem('tavrin_notes', () => '[{"id":"n"}]');
    persistLater('tavrin_sessions', () => '[{"id":1}]');
    vi.advanceTimersByTime(5000);
    expect(writes()).toEqual([['tavrin_notes', '[{"id":"n"}]']]);
    native.calls.length = 0;
    persistItem('tavrin_notes', () => '[{"id":"m"}]');
    await flushPersistedStores();
    expect(writes()).toEqual([['tavrin_sessions', '[{"id":1}]'], ['tavrin_notes', '[{"id":"m"}]']]);
    vi.advanceTimersByTime(5000);
    expect(writes()).toHaveLength(2);
  });
});

describe('flushPersistedStores', () => {
  test('writes every non-empty mirrored key at once and waits for all', async () => {
    localStorage.setItem('tavrin_sessions', '[]');
    localStorage.setItem('tavrin_splits', '{}');
    localStorage.setItem('tavrin_active_session', '');
    localStorage.setItem('tavrin_profiles', '[]');
    const replies = [];
    native.invoke = (cmd, args) => {
      native.calls.push([cmd, args]);
      return new Promise((resolve) => replies.push(resolve));
    };
    let finished = false;
    const flush = flushPersistedStores().then(() => (finished = true));
    expect(writes()).toEqual([['tavrin_sessions', '[]'], ['tavrin_splits', '{}']]);
    replies[0](null);
    await vi.runAllTimersAsync();
    expect(finished).toBe(false);
    replies[1](null);
    await flush;
    expect(finished).toBe(true);
  });

  test('rejects when any write fails', async () => {
    localStorage.setItem('tavrin_sessions', '[]');
    localStorage.setItem('tavrin_notes', '[]');
    native.failing = 'Not a directory (os error 20)';
    await expect(flushPersistedStores()).rejects.toBe('Not a directory (os error 20)');
  });
});
