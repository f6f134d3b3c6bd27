import { afterEach, describe, expect, it, vi } from 'vitest';
import { decodeBase64, listenDragDrop } from './pty_client.js';
import { ACK_BYTES, OUTPUT_BUDGET, PACE_MS, outputAcknowledger, outputPacer, shellQuote, startCommand } from './terminal_pane.js';

describe('shellQuote', () => {
  it.each([
    ['/tmp/plain.txt', '/tmp/plain.txt'],
    ['/Users/a/My Docs/report.md', "'/Users/a/My Docs/report.md'"],
    ["/tmp/it's", "'/tmp/it'\\''s'"],
    ['/tmp/a"b', `'/tmp/a"b'`],
    ['/tmp/back\\slash', "'/tmp/back\\slash'"],
    ...'(){}$!&|;<>?*#~`[]'.split('').map((c) => [`/tmp/x${c}y`, `'/tmp/x${c}y'`]),
    ['/tmp/ünïcode-ok_1.2+3=4,5@6%', '/tmp/ünïcode-ok_1.2+3=4,5@6%'],
  ])('%s -> %s', (path, quoted) => {
    expect(shellQuote(path)).toBe(quoted);
  });

  it('joins dropped paths into one command line without a newline', () => {
    const typed = ['/Users/a/My Docs/report.md', '/tmp/plain.txt'].map(shellQuote).join(' ');
    expect(typed).toBe("'/Users/a/My Docs/report.md' /tmp/plain.txt");
  });
});

describe('startCommand', () => {
  const claude = { command: 'claude', hasOutput: true, claudeSessionId: '0f3c2a1e-1111-4222-8333-944455556666' };
  it.each([
    ['restored with a known id resumes it', claude, true, 'claude --resume 0f3c2a1e-1111-4222-8333-944455556666'],
    ['restored without an id continues', { ...claude, claudeSessionId: undefined }, true, 'claude --continue'],
    ['restored without output starts afresh', { ...claude, hasOutput: undefined }, true, 'claude'],
    ['an explicit --resume is kept', { ...claude, command: 'claude --resume abc' }, true, 'claude --resume abc'],
    ['an explicit --continue is kept', { ...claude, command: 'claude --continue' }, true, 'claude --continue'],
    ['the test is case-sensitive', { ...claude, command: 'Claude' }, true, 'Claude'],
    ['other agents are never extended', { ...claude, command: 'aider' }, true, 'aider'],
    ['a session of this page start is never extended', claude, false, 'claude'],
    ['a plain terminal has no command', { cwd: '~' }, true, null],
    ['an empty command is none', { command: '' }, false, null],
  ])('%s', (_, session, restored, expected) => {
    expect(startCommand(session, restored)).toBe(expected);
  });

  // Restored Claude sessions of one directory: each resumes its own id; only a lone id-less one continues.
  const ID_A = '0f3c2a1e-1111-4222-8333-94445555aaaa';
  const ID_B = '0f3c2a1e-1111-4222-8333-94445555bbbb';
  const of = (id, cwd, claudeSessionId) => ({ id, cwd, command: 'claude', hasOutput: true, claudeSessionId });
  it.each([
    ['two with ids resume their own', [of(1, '/p', ID_A), of(2, '/p', ID_B)], ['claude --resume ' + ID_A, 'claude --resume ' + ID_B]],
    ['the one id-less session beside one with an id continues', [of(1, '/p', ID_A), of(2, '/p')], ['claude --resume ' + ID_A, 'claude --continue']],
    ['two id-less sessions of one directory start as stored', [of(1, '/p'), of(2, '/p')], ['claude', 'claude']],
    ['id-less sessions of two directories each continue', [of(1, '/p'), of(2, '/q')], ['claude --continue', 'claude --continue']],
    ['a session that never printed does not count', [of(1, '/p'), { ...of(2, '/p'), hasOutput: undefined }], ['claude --continue', 'claude']],
  ])('%s', (_, sessions, expected) => {
    expect(sessions.map((s) => startCommand(s, true, sessions))).toEqual(expected);
  });
});

describe('decodeBase64', () => {
  it('gives one byte per decoded character, multi-byte text included', () => {
    const bytes = decodeBase64(btoa(String.fromCharCode(0, 0x1b, 0xe2, 0x94, 0x80, 0xff)));
    expect([...bytes]).toEqual([0, 0x1b, 0xe2, 0x94, 0x80, 0xff]);
    expect(decodeBase64('')).toEqual(new Uint8Array());
  });

  it('throws on text that is not Base64', () => {
    expect(() => decodeBase64('a')).toThrow();
    expect(() => decodeBase64('@@@@')).toThrow();
  });
});

describe('listenDragDrop', () => {
  afterEach(() => delete globalThis.__TAVRIN__);

  it('serves every pane from one native subscription, and a stopped pane hears no more', async () => {
    const listened = [];
    const handlers = new Map();
    globalThis.__TAVRIN__ = {
      listen: async (event, handler) => {
        listened.push(event);
        handlers.set(event, handler);
        return listened.length;
      },
    };
    const seen = [];
    const stops = await Promise.all(['a', 'b'].map((pane) => listenDragDrop(({ payload }) => seen.push([pane, payload.type]))));
    await listenDragDrop(() => {});
    expect(listened.sort()).toEqual(['tavrin://drag-drop', 'tavrin://drag-enter', 'tavrin://drag-leave', 'tavrin://drag-over']);
    handlers.get('tavrin://drag-enter')({ event: 'tavrin://drag-enter', id: 1, payload: { paths: ['/tmp/x'] } });
    stops[0]();
    handlers.get('tavrin://drag-leave')({ event: 'tavrin://drag-leave', id: 2, payload: null });
    expect(seen).toEqual([['a', 'enter'], ['b', 'enter'], ['b', 'leave']]);
  });
});

describe('outputPacer', () => {
  afterEach(() => vi.useRealTimers());

  function pacer(keyboard) {
    vi.useFakeTimers();
    const state = { keyboard, writes: 0 };
    const paced = outputPacer({ hasKeyboard: () => state.keyboard, write: () => state.writes++ });
    return { state, paced };
  }

  it('writes each output of the pane with the keyboard at once', () => {
    const { state, paced } = pacer(true);
    paced.output();
    paced.output();
    expect(state.writes).toBe(2);
    vi.advanceTimersByTime(PACE_MS);
    expect(state.writes).toBe(2);
  });

  it('writes the output of a pane without the keyboard once per interval', () => {
    const { state, paced } = pacer(false);
    paced.output();
    vi.advanceTimersByTime(PACE_MS - 1);
    paced.output();
    expect(state.writes).toBe(0);
    vi.advanceTimersByTime(1);
    expect(state.writes).toBe(1);
    paced.output();
    vi.advanceTimersByTime(PACE_MS);
    expect(state.writes).toBe(2);
  });

  it.each([
    ['the pane takes the keyboard', (paced, state) => ((state.keyboard = true), paced.output()), 1],
    ['the pane is focused', (paced) => paced.now(), 1],
    ['the pane is destroyed', (paced) => paced.stop(), 0],
  ])('ends the wait when %s', (_, act, writes) => {
    const { state, paced } = pacer(false);
    paced.output();
    act(paced, state);
    expect(state.writes).toBe(writes);
    vi.advanceTimersByTime(PACE_MS);
    expect(state.writes).toBe(writes);
  });
});

describe('outputAcknowledger', () => {
  it.each([
    ['small chunks wait for a whole step', [1000, 2000], []],
    ['a step is sent once reached, with all counted so far', [ACK_BYTES - 1, 1, 5], [ACK_BYTES]],
    ['a large chunk is sent whole', [3 * ACK_BYTES + 7], [3 * ACK_BYTES + 7]],
    ['steps follow one another', [ACK_BYTES, ACK_BYTES / 2, ACK_BYTES / 2, 3], [ACK_BYTES, ACK_BYTES]],
  ])('%s', (_, taken, sent) => {
    const acks = [];
    const count = outputAcknowledger((bytes) => acks.push(bytes));
    for (const bytes of taken) count(bytes);
    expect(acks).toEqual(sent);
  });

  it('leaves unacknowledged less than a step, well inside the reader budget', () => {
    expect(ACK_BYTES * 4).toBeLessThanOrEqual(OUTPUT_BUDGET);
    let acknowledged = 0;
    const count = outputAcknowledger((bytes) => (acknowledged += bytes));
    for (let i = 0; i < 1000; i++) count(4097);
    expect(4097 * 1000 - acknowledged).toBeLessThan(ACK_BYTES);
  });
});
