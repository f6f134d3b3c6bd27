import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const handle = { rid: 7, version: '0.3.0', currentVersion: '0.2.1', date: '2026-12-01T00:00:00Z', body: 'notes' };

// Stands in for the native bridge: `check` answers from a list, download_and_install sends the scripted
// channel messages, recording the progress seen after each one, then settles as told.
function fakeBridge({ checks = [handle], messages = [], install = { ok: null }, restart = { ok: null } } = {}) {
  const calls = [];
  const listeners = new Map();
  const seen = [];
  let state;
  const settle = (reply) => ('err' in reply ? Promise.reject(reply.err) : Promise.resolve(reply.ok));
  return {
    calls,
    seen,
    watch(updateState) {
      state = updateState;
    },
    invoke(cmd, args) {
      calls.push(cmd);
      if (cmd === 'plugin:updater|check') {
        const answer = checks.shift();
        return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer ?? null);
      }
      if (cmd === 'plugin:updater|download_and_install') {
        expect(args.rid).toBe(handle.rid);
        const name = `tavrin://channel-${args.onEvent}`;
        for (const message of messages) {
          for (const handler of listeners.get(name) ?? []) handler({ event: name, id: 1, payload: message });
          seen.push(state.progress);
        }
        return settle(install);
      }
      if (cmd === 'plugin:process|restart') return settle(restart);
      throw new Error(`unexpected ${cmd}`);
    },
    listen(event, handler) {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return Promise.resolve(1);
    },
    unlisten(event) {
      listeners.delete(event);
      return Promise.resolve(null);
    },
  };
}

let loads = 0;
async function freshModule(native) {
  globalThis.__TAVRIN__ = native;
  const module = await import(/* @vite-ignore */ `./updates.svelte.js?fresh=${++loads}`);
  native.watch(module.updateState);
  return module;
}

const started = (contentLength) => ({ event: 'Started', data: contentLength === undefined ? {} : { contentLength } });
const chunk = (chunkLength) => ({ event: 'Progress', data: { chunkLength } });
const finished = { event: 'Finished' };

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete globalThis.__TAVRIN__;
});

describe('progressPercent', () => {
  test.each([
    [25, 100, 25],
    [1, 8, 13],
    [1, 3, 33],
    [2, 3, 67],
    [5, 0, 0],
    [150, 100, 100],
  ])('%i of %i is %i', async (received, total, percent) => {
    const { progressPercent } = await freshModule(fakeBridge());
    expect(progressPercent(received, total)).toBe(percent);
  });
});

describe('installUpdate', () => {
  test.each([
    ['a known length', [started(100), chunk(25), chunk(25), chunk(50), finished], [0, 25, 50, 100, 100]],
    ['no length', [started(), chunk(25), chunk(25), chunk(50), finished], [0, 0, 0, 0, 100]],
  ])('with %s reports progress through the channel, then restarts', async (_, messages, progress) => {
    const native = fakeBridge({ messages });
    const { updateState, checkForUpdate, installUpdate } = await freshModule(native);
    await checkForUpdate();
    await expect(installUpdate()).resolves.toBeUndefined();
    expect(native.seen).toEqual(progress);
    expect(native.calls.at(-1)).toBe('plugin:process|restart');
    expect(updateState.downloading).toBe(true);
  });

  test.each([
    [
      'a download failing half way',
      { messages: [started(100), chunk(50)], install: { err: 'Download failed' } },
      'The update could not be installed: Download failed',
    ],
    [
      'a package signed by another key',
      { messages: [started(100), chunk(95)], install: { err: 'the update was signed with another key (key id 00FF)' } },
      'The update could not be installed: the update was signed with another key (key id 00FF)',
    ],
    [
      'a failure with a long text',
      { install: { err: `Failed to fetch https://x.test/${'a'.repeat(5000)}` } },
      `The update could not be installed: ${`Failed to fetch https://x.test/${'a'.repeat(5000)}`.slice(0, 300)}…`,
    ],
    ['a refused restart', { restart: { err: 'restart failed' } }, 'The update is installed but Tavrin could not restart: restart failed'],
  ])('%s keeps the offer, clears downloading and says why', async (_, options, installError) => {
    const native = fakeBridge(options);
    const { updateState, checkForUpdate, installUpdate } = await freshModule(native);
    await checkForUpdate();
    await expect(installUpdate()).resolves.toBeUndefined();
    expect(updateState).toMatchObject({ available: true, version: '0.3.0', downloading: false, upToDate: false, installError });
    expect(console.error).toHaveBeenCalledWith('[Tavrin] Update install failed:', expect.anything());
  });

  test('a new attempt clears the last failure while it runs', async () => {
    const native = fakeBridge({ install: { err: 'Download failed' } });
    const { updateState, checkForUpdate, installUpdate } = await freshModule(native);
    await checkForUpdate();
    await installUpdate();
    expect(updateState.installError).not.toBe('');
    const again = installUpdate();
    expect(updateState).toMatchObject({ downloading: true, installError: '' });
    await again;
  });

  test('does nothing without a pending update', async () => {
    const native = fakeBridge({ checks: [null] });
    const { updateState, checkForUpdate, installUpdate } = await freshModule(native);
    await checkForUpdate();
    await installUpdate();
    expect(native.calls).toEqual(['plugin:updater|check']);
    expect(updateState.downloading).toBe(false);
  });
});

describe('checkForUpdate', () => {
  test('an answer of none or a failure after an offer keeps the offer', async () => {
    const native = fakeBridge({ checks: [handle, null, new Error('All endpoints failed')] });
    const { updateState, checkForUpdate } = await freshModule(native);
    await checkForUpdate();
    await expect(checkForUpdate()).resolves.toBeUndefined();
    await expect(checkForUpdate()).resolves.toBeUndefined();
    expect(updateState).toMatchObject({ available: true, version: '0.3.0', downloading: false, progress: 0, upToDate: false });
    expect(console.warn).toHaveBeenCalledWith('[Tavrin] Update check failed:', 'All endpoints failed');
  });

  // Each row: the checks' answers in turn (a check the user asked for marked "asked"), then the state after them.
  test.each([
    ['none', [[null]], { upToDate: true, checkError: '' }],
    ['a scheduled failure', [[new Error('offline')]], { upToDate: false, checkError: '' }],
    ['a failure the user asked for', [[new Error('offline'), 'asked']], { upToDate: false, checkError: 'Could not check for updates' }],
    ['none, then a scheduled failure', [[null], [new Error('offline')]], { upToDate: false, checkError: '' }],
    ['an asked failure, then none', [[new Error('offline'), 'asked'], [null]], { upToDate: true, checkError: '' }],
    ['an asked failure, then a scheduled one', [[new Error('offline'), 'asked'], [new Error('offline')]],
      { upToDate: false, checkError: 'Could not check for updates' }],
  ])('up to date only when a check answered so: %s', async (_, checks, expected) => {
    const native = fakeBridge({ checks: checks.map(([answer]) => answer) });
    const { updateState, checkForUpdate } = await freshModule(native);
    for (const [, asked] of checks) await checkForUpdate({ report: asked === 'asked' });
    expect(updateState).toMatchObject({ available: false, ...expected });
  });

  test('without the native bridge it logs and resolves', async () => {
    const { updateState, checkForUpdate } = await freshModule(fakeBridge());
    delete globalThis.__TAVRIN__;
    await expect(checkForUpdate()).resolves.toBeUndefined();
    expect(updateState.available).toBe(false);
    expect(updateState.upToDate).toBe(false);
    expect(console.warn).toHaveBeenCalledTimes(1);
  });
});
