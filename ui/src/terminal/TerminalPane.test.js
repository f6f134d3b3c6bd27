import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, cleanup } from '@testing-library/svelte';

const native = vi.hoisted(() => ({ acks: [], output: null }));

vi.mock('../platform/core.js', () => ({ invoke: () => Promise.resolve(null) }));
vi.mock('./pty_client.js', () => ({
  decodeBase64: () => new Uint8Array(),
  createPty: () => Promise.resolve(null),
  writePty: () => Promise.resolve(null),
  resizePty: () => Promise.resolve(null),
  ackPty: (sessionId, bytes) => {
    native.acks.push([sessionId, bytes]);
    return Promise.resolve(null);
  },
  listenOutput: (sessionId, onBytes) => {
    native.output = onBytes;
    return Promise.resolve(() => (native.output = null));
  },
  listenDragDrop: () => Promise.resolve(() => {}),
}));

// jsdom has no canvas; xterm.js falls back without one
HTMLCanvasElement.prototype.getContext = () => null;

const { default: TerminalPane } = await import('./TerminalPane.svelte');
const { sessionsStore } = await import('./sessions.svelte.js');
const { ACK_BYTES, OUTPUT_BUDGET } = await import('./terminal_pane.js');

// Lines of text of `size` bytes in all.
function lines(size) {
  const bytes = new Uint8Array(size).fill(0x61);
  for (let i = 79; i < size; i += 80) bytes[i] = 0x0a;
  return bytes;
}

describe('TerminalPane output', () => {
  beforeEach(() => {
    native.acks = [];
    native.output = null;
  });
  afterEach(cleanup);

  it('acknowledges what its hidden terminal has parsed, in steps, never on arrival', async () => {
    const session = sessionsStore.create({ name: 'flood', cwd: '' });
    render(TerminalPane, { sessionId: session.id });
    await vi.waitFor(() => expect(native.output).toBeTypeOf('function'));

    // A budget and a half, as the native reader sends it while the page acknowledges in time.
    const chunk = 8192;
    const total = OUTPUT_BUDGET + OUTPUT_BUDGET / 2 + 100;
    for (let sent = 0; sent < total; sent += chunk) native.output(lines(Math.min(chunk, total - sent)));
    expect(native.acks).toEqual([]);

    const acknowledged = () => native.acks.reduce((sum, [, bytes]) => sum + bytes, 0);
    await vi.waitFor(() => expect(acknowledged()).toBeGreaterThan(total - ACK_BYTES), { timeout: 20000 });
    expect(acknowledged()).toBeLessThanOrEqual(total);
    for (const [id, bytes] of native.acks) {
      expect(id).toBe(session.id);
      expect(bytes).toBeGreaterThanOrEqual(ACK_BYTES);
    }
    sessionsStore.kill(session.id);
  });
});
