import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { terminalHostRegistry } from './terminal_host_registry.js';

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('requestIdleCallback', undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

test('runs the tasks asked for at idle moments, one per frame, in the order asked; a key asked again keeps its place', async () => {
  const ran = [];
  terminalHostRegistry.whenIdle(1, () => ran.push('one'));
  terminalHostRegistry.whenIdle(2, () => ran.push('two'));
  terminalHostRegistry.whenIdle(1, () => ran.push('one again'));
  terminalHostRegistry.whenIdle(3, () => ran.push('three'));
  terminalHostRegistry.unregister(3);
  expect(ran).toEqual([]);
  await vi.advanceTimersByTimeAsync(20);
  expect(ran).toEqual(['one again']);
  await vi.advanceTimersByTimeAsync(200);
  expect(ran).toEqual(['one again', 'two']);
  // asked for once the queue is empty, a task runs again
  terminalHostRegistry.whenIdle(4, () => ran.push('four'));
  await vi.advanceTimersByTimeAsync(200);
  expect(ran).toEqual(['one again', 'two', 'four']);
});
