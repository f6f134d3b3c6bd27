import { beforeEach, expect, test, vi } from 'vitest';

const page = vi.hoisted(() => ({ files: new Map(), calls: [], failing: null, listeners: new Map(), seen: {} }));

vi.mock('../platform/core.js', () => ({
  invoke: (cmd, args) => {
    page.calls.push(cmd);
    if (cmd === 'load_store') return Promise.resolve(page.files.get(args.key) ?? null);
    if (cmd === 'persist_store') {
      if (page.failing) return Promise.reject(page.failing);
      page.files.set(args.key, args.value);
    }
    return Promise.resolve(null);
  },
}));
vi.mock('../platform/event.js', () => ({
  listen: async (event, handler) => {
    page.listeners.set(event, handler);
    return () => page.listeners.delete(event);
  },
}));
vi.mock('svelte', () => ({ mount: (component, options) => (page.seen.mounted = { component, options }) }));
vi.mock('../App.svelte', () => {
  page.seen.sessionsWhenLoaded = localStorage.getItem('tavrin_sessions');
  return { default: function App() {} };
});

import { UiBoot } from './boot.js';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

test('recovers, then loads and mounts App, and holds the close for the flush', async () => {
  document.body.innerHTML = '<div id="app"></div>';
  page.files.set('tavrin_sessions', '[{"id":1},{"id":2}]');
  await UiBoot();

  expect(page.seen.sessionsWhenLoaded).toBe('[{"id":1},{"id":2}]');
  expect(page.seen.mounted.component.name).toBe('App');
  expect(page.seen.mounted.options.target).toBe(document.getElementById('app'));

  const close = [...page.listeners].find(([name]) => name.includes('close'))[1];
  localStorage.setItem('tavrin_notes', '[]');

  page.failing = 'Not a directory (os error 20)';
  page.calls.length = 0;
  await expect(close({ event: 'close', id: 1 })).rejects.toBe('Not a directory (os error 20)');
  expect(page.calls).toEqual(['persist_store', 'persist_store']);

  page.failing = null;
  page.calls.length = 0;
  await close({ event: 'close', id: 2 });
  expect(page.calls).toEqual(['persist_store', 'persist_store', 'plugin:window|destroy']);
  expect(page.files.get('tavrin_notes')).toBe('[]');
});
