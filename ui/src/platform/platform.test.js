import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invoke } from './core.js';
import { listen } from './event.js';
import { getCurrentWindow, pressDragRegion } from './window.js';
import { getVersion } from './app.js';
import { relaunch } from './process.js';

// Stands in for the object the native shell installs: records calls, answers from `replies`,
// and delivers events to the handlers registered through listen.
function fakeBridge(replies = {}) {
  const calls = [];
  const handlers = new Map();
  let nextId = 1;
  return {
    calls,
    handlers,
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const reply = replies[cmd];
      if (reply && 'err' in reply) return Promise.reject(reply.err);
      return Promise.resolve(reply ? reply.ok : null);
    },
    listen(event, handler) {
      const id = nextId++;
      handlers.set(id, { event, handler });
      calls.push(['listen', event]);
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      handlers.delete(id);
      calls.push(['unlisten', event]);
      return Promise.resolve(null);
    },
    emit(event, payload) {
      for (const [id, entry] of [...handlers]) if (entry.event === event) entry.handler({ event, id, payload });
    },
  };
}

let native;
beforeEach(() => {
  native = fakeBridge({
    known: { ok: { a: 1 } },
    broken: { err: 'Session not found' },
    'plugin:app|version': { ok: '0.2.1' },
  });
  globalThis.__TAVRIN__ = native;
});
afterEach(() => {
  delete globalThis.__TAVRIN__;
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('invoke', () => {
  it('resolves with the result and rejects with the error text', async () => {
    await expect(invoke('known', { x: 1 })).resolves.toEqual({ a: 1 });
    await expect(invoke('broken', {})).rejects.toBe('Session not found');
    expect(native.calls).toEqual([['known', { x: 1 }], ['broken', {}]]);
  });

  it('sends an empty argument object by default and bytes unchanged', async () => {
    const bytes = new Uint8Array([1, 2, 3]);
    const buffer = new ArrayBuffer(2);
    await invoke('known');
    await invoke('known', bytes);
    await invoke('known', buffer);
    expect(native.calls.map(([, args]) => args)).toEqual([{}, bytes, buffer]);
    expect(native.calls[1][1]).toBe(bytes);
  });

  it('fails clearly without the native bridge', () => {
    delete globalThis.__TAVRIN__;
    expect(() => invoke('known')).toThrow('the native bridge is not available');
  });
});

describe('listen', () => {
  it('hands payloads to the handler until the returned function stops it', async () => {
    const seen = [];
    const stop = await listen('pty-output-1', (event) => seen.push(event.payload));
    native.emit('pty-output-1', 'YQ==');
    native.emit('other', 'x');
    native.emit('pty-output-1', 'Yg==');
    await stop();
    native.emit('pty-output-1', 'Yw==');
    expect(seen).toEqual(['YQ==', 'Yg==']);
    expect(native.calls).toEqual([['listen', 'pty-output-1'], ['unlisten', 'pty-output-1']]);
  });
});

describe('window', () => {
  it('destroys the window after the close handler finishes', async () => {
    const order = [];
    await getCurrentWindow().onCloseRequested(async () => {
      await flush();
      order.push('handler done');
    });
    native.emit('tavrin://close-requested', null);
    await flush();
    await flush();
    order.push(...native.calls.filter(([cmd]) => cmd.startsWith('plugin:')).map(([cmd]) => cmd));
    expect(order).toEqual(['handler done', 'plugin:window|destroy']);
  });

  it.each([
    ['prevents the close', (event) => event.preventDefault()],
    ['throws', () => Promise.reject(new Error('persist failed'))],
  ])('keeps the window when the handler %s', async (_, handler) => {
    const rejections = [];
    const onRejection = (reason) => rejections.push(reason);
    process.on('unhandledRejection', onRejection);
    await getCurrentWindow().onCloseRequested(handler);
    native.emit('tavrin://close-requested', null);
    await flush();
    await flush();
    process.off('unhandledRejection', onRejection);
    expect(native.calls.some(([cmd]) => cmd === 'plugin:window|destroy')).toBe(false);
  });

  it('reports drag and drop with its kind and paths', async () => {
    const seen = [];
    const stop = await getCurrentWindow().onDragDropEvent((event) => seen.push(event.payload));
    native.emit('tavrin://drag-enter', { paths: ['/tmp/a b.txt'], position: { x: 1, y: 2 } });
    native.emit('tavrin://drag-over', { position: { x: 3, y: 4 } });
    native.emit('tavrin://drag-drop', { paths: ['/tmp/a b.txt'], position: { x: 3, y: 4 } });
    native.emit('tavrin://drag-leave', null);
    expect(seen).toEqual([
      { type: 'enter', paths: ['/tmp/a b.txt'], position: { x: 1, y: 2 } },
      { type: 'over', position: { x: 3, y: 4 } },
      { type: 'drop', paths: ['/tmp/a b.txt'], position: { x: 3, y: 4 } },
      { type: 'leave' },
    ]);
    await stop();
    expect(native.handlers.size).toBe(0);
  });

  it.each([
    ['startDragging', 'plugin:window|start_dragging'],
    ['toggleMaximize', 'plugin:window|toggle_maximize'],
    ['destroy', 'plugin:window|destroy'],
  ])('%s calls %s', async (method, cmd) => {
    await getCurrentWindow()[method]();
    expect(native.calls).toEqual([[cmd, { label: 'main' }]]);
  });
});

describe('drag region', () => {
  const region = document.createElement('div');
  it.each([
    ['a press moves the window', { button: 0, detail: 1 }, region, [['plugin:window|start_dragging', { label: 'main' }]]],
    ['a double press toggles maximising', { button: 0, detail: 2 }, region, [['plugin:window|toggle_maximize', { label: 'main' }]]],
    ['another button does nothing', { button: 2, detail: 1 }, region, []],
    ['a press on a child does nothing', { button: 0, detail: 1 }, document.createElement('button'), []],
  ])('%s', async (_name, press, target, calls) => {
    pressDragRegion({ ...press, target, currentTarget: region });
    await Promise.resolve();
    expect(native.calls).toEqual(calls);
  });
});

describe('app and process', () => {
  it('reads the version and restarts the process', async () => {
    await expect(getVersion()).resolves.toBe('0.2.1');
    await relaunch();
    expect(native.calls.slice(1)).toEqual([['plugin:process|restart', {}]]);
  });
});
