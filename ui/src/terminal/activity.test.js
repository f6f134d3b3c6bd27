import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createActivityTracker, ECHO_MS, NO_ANSWER_MS, QUIET_MS, WAITING_PATTERN } from './activity.js';
import { sessionsStore } from './sessions.svelte.js';

const bridge = vi.hoisted(() => ({ answers: {}, calls: [] }));
vi.mock('../boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({
  invoke: async (cmd, args) => {
    bridge.calls.push([cmd, args]);
    const answer = bridge.answers[cmd];
    const value = await (typeof answer === 'function' ? answer(args) : answer);
    if (value instanceof Error) throw value;
    return value ?? null;
  },
}));

const UUID = '0f8e2b1c-3d4a-4b5c-9d6e-7f8091a2b3c4';
const CONNECT_TIME = 1_700_000_000_000;

let trackers = [];
/** A session of the given command, connected with the status the pane sets, and its tracker. */
function connect(command, fields = {}) {
  const session = sessionsStore.create({ command, cwd: '/work/app' });
  if (Object.keys(fields).length > 0) sessionsStore.update(session.id, fields);
  const record = sessionsStore.sessions.find((s) => s.id === session.id);
  sessionsStore.updateStatus(session.id, record.type === 'agent' ? 'idle' : 'active');
  const tracker = createActivityTracker(record, { connectTime: CONNECT_TIME, sessions: sessionsStore });
  trackers.push(tracker);
  tracker.start();
  const current = () => sessionsStore.sessions.find((s) => s.id === session.id);
  return { tracker, current, status: () => current().status };
}

const callsOf = (cmd) => bridge.calls.filter(([name]) => name === cmd);
const advance = (ms) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(CONNECT_TIME);
  bridge.answers = {};
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  bridge.calls = [];
});
afterEach(() => {
  for (const tracker of trackers) tracker.destroy();
  trackers = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('status transitions', () => {
  test('output of a plain terminal keeps it active and it falls idle 15000 ms after the last output', async () => {
    const s = connect(undefined);
    await advance(60000);
    expect(s.status()).toBe('active');
    s.tracker.output('$ ls\r\n');
    await advance(10000);
    s.tracker.output('more\r\n');
    await advance(14999);
    expect(s.status()).toBe('active');
    await advance(1);
    expect(s.status()).toBe('idle');
  });

  test.each([
    ['ssh host', 'active'],
    [undefined, 'active'],
  ])('input to a non-agent session (%s) changes nothing', async (command, expected) => {
    const s = connect(command);
    s.tracker.input();
    await advance(20000);
    expect(s.status()).toBe(expected);
  });

  test.each(['aider', 'claude'])('keystrokes to %s make it active and QUIET_MS after the last one idle', async (command) => {
    const s = connect(command);
    bridge.answers.get_claude_state = 'active';
    s.tracker.input('a');
    expect(s.status()).toBe('active');
    await advance(3000);
    s.tracker.input('b');
    await advance(QUIET_MS - 1);
    expect(s.status()).toBe('active');
    await advance(1);
    expect(s.status()).toBe('idle');
    expect(callsOf('get_claude_state')).toEqual([]);
  });

  test('agent output does not change the status unless it is a waiting prompt', async () => {
    const s = connect('codex');
    s.tracker.output('Thinking about the task...\r\n');
    expect(s.status()).toBe('idle');
    s.tracker.input();
    s.tracker.output('Working\r\n');
    expect(s.status()).toBe('active');
  });

  test('a waiting prompt sets waiting at once, cancels the idle timer and later output keeps it', async () => {
    const s = connect('claude');
    s.tracker.input();
    s.tracker.output('Do you want to proceed?\r\n');
    expect(s.status()).toBe('waiting');
    await advance(10000);
    s.tracker.output('some redraw\r\n');
    await advance(10000);
    expect(s.status()).toBe('waiting');
    s.tracker.input();
    expect(s.status()).toBe('active');
  });

  test('the same prompt text from a plain terminal only keeps it active', () => {
    const s = connect(undefined);
    s.tracker.output('Do you want to proceed? ');
    expect(s.status()).toBe('active');
  });

  test('the window is emptied on a match, so the same prompt later sets waiting again', async () => {
    const s = connect('gemini');
    s.tracker.output('Continue? ');
    s.tracker.input();
    s.tracker.output('\r\n');
    expect(s.status()).toBe('active');
    s.tracker.output('Continue? ');
    expect(s.status()).toBe('waiting');
  });
});

describe('state poll of a restored Claude session', () => {
  const restored = () => connect('claude', { claudeSessionId: UUID });

  test('idle only at the first round that finds the log idle and the last keystroke 3000 ms old', async () => {
    const s = restored();
    bridge.answers.get_claude_state = 'active';
    s.tracker.input();
    await advance(2000);
    expect(callsOf('get_claude_state').at(-1)[1]).toEqual({ cwd: '/work/app', sessionId: UUID });
    expect(s.status()).toBe('active');
    s.tracker.input();
    bridge.answers.get_claude_state = 'idle';
    await advance(2000);
    expect(s.status()).toBe('active'); // answer idle, but only 2000 ms since the keystroke
    await advance(2000);
    expect(s.status()).toBe('idle');
    const rounds = callsOf('get_claude_state').length;
    await advance(20000);
    expect(callsOf('get_claude_state').length).toBe(rounds);
  });

  test('errors and null answers wait for the next round', async () => {
    const s = restored();
    const answers = [new Error('bridge down'), null, 'idle'];
    bridge.answers.get_claude_state = () => answers.shift();
    s.tracker.input();
    await advance(4000);
    expect(s.status()).toBe('active');
    await advance(2000);
    expect(s.status()).toBe('idle');
  });

  test('a round whose answer arrives after a waiting prompt cancelled the poll changes nothing', async () => {
    const s = restored();
    let answer;
    bridge.answers.get_claude_state = () => new Promise((resolve) => (answer = resolve));
    s.tracker.input();
    await advance(5000);
    s.tracker.output('Esc to cancel');
    answer('idle');
    await advance(10000);
    expect(s.status()).toBe('waiting');
    expect(callsOf('get_claude_state').length).toBe(1);
  });
});

describe('waiting pattern', () => {
  test.each([
    'Do you want to proceed?',
    'Enter to select · ↑/↓ to navigate',
    'Enter\tto  select',
    '↑ ↓',
    '↑abc↓',
    'Tab to amend',
    'Esc to cancel',
    'press ctrl+g to edit in vim',
    'Overwrite? [y/n]',
    'Continue [Y/n]',
    'Really [yes/no]',
    'Save (y)es/(n)o',
    'What is your name? ',
    'Which file? \nsecond line',
    'Which file? \r\n',
    ' Do you want to make this edit to app.js?\n ❯ 1. Yes\n   2. No\n\n Esc to cancel · Tab to amend',
  ])('matches %j', (text) => {
    expect(WAITING_PATTERN.test(text)).toBe(true);
  });

  test.each([
    'Compiling 12 files...',
    'Is it done?',
    'Is it done? yes it is',
    '↑abcd↓',
    'ctrl+g\nedit',
    'enter to select',
    'do you want to proceed',
    '[N/y]',
  ])('does not match %j', (text) => {
    expect(WAITING_PATTERN.test(text)).toBe(false);
  });

  test.each([
    ['control sequences are removed before matching', ['Do you \x1b[1;33mwant\x1b[0m to proceed']],
    ['a prompt split between two outputs', ['Enter to', ' select']],
  ])('%s', (_, chunks) => {
    const s = connect('claude');
    for (const chunk of chunks) s.tracker.output(chunk);
    expect(s.status()).toBe('waiting');
  });

  test('only the last 500 characters count', () => {
    const s = connect('claude');
    s.tracker.output('[y/');
    s.tracker.output('x'.repeat(498));
    s.tracker.output('n]');
    expect(s.status()).toBe('idle');
  });
});

describe('Claude session id', () => {
  test('a resume line with a lower-case UUID is recorded and starts the usage polling', async () => {
    const s = connect('claude');
    bridge.answers.get_claude_usage = { input_tokens: 1, output_tokens: 2, cache_read_tokens: 3, cache_write_tokens: 4, model: 'm', turns: 1 };
    s.tracker.output(`To resume run: claude  --resume\t${UUID}\r\n`);
    expect(s.current().claudeSessionId).toBe(UUID);
    await advance(3000);
    expect(callsOf('get_claude_usage')).toEqual([['get_claude_usage', { cwd: '/work/app', sessionId: UUID }]]);
    await advance(70000);
    expect(callsOf('get_new_claude_session')).toEqual([]);
  });

  test.each([
    ['an upper-case UUID', ['claude --resume ' + UUID.toUpperCase()], 'claude'],
    ['a line split between two outputs', ['claude --resume ', UUID], 'claude'],
    ['a session of another agent', ['claude --resume ' + UUID], 'aider'],
  ])('%s is not recognised', (_, chunks, command) => {
    const s = connect(command);
    for (const chunk of chunks) s.tracker.output(chunk);
    expect(s.current().claudeSessionId).toBeUndefined();
  });

  test('discovery tries 13 times, 3000 ms after connecting and then every 5000 ms, then gives up', async () => {
    connect('claude');
    bridge.answers.get_new_claude_session = new Error('fails sometimes');
    await advance(2999);
    expect(callsOf('get_new_claude_session')).toEqual([]);
    await advance(1);
    expect(callsOf('get_new_claude_session')).toEqual([['get_new_claude_session', { cwd: '/work/app', afterEpochMs: CONNECT_TIME, exclude: [] }]]);
    bridge.answers.get_new_claude_session = null;
    await advance(12 * 5000);
    expect(callsOf('get_new_claude_session').length).toBe(13);
    await advance(600000);
    expect(callsOf('get_new_claude_session').length).toBe(13);
    expect(callsOf('get_claude_usage')).toEqual([]);
  });

  test('a discovered id is recorded and usage polling follows; a resume line after it is ignored', async () => {
    const s = connect('claude');
    const answers = [null, UUID];
    bridge.answers.get_new_claude_session = () => answers.shift();
    await advance(8000);
    expect(s.current().claudeSessionId).toBe(UUID);
    s.tracker.output('claude --resume 11111111-2222-3333-4444-555555555555');
    expect(s.current().claudeSessionId).toBe(UUID);
    await advance(3000);
    expect(callsOf('get_claude_usage').length).toBe(1);
    expect(callsOf('get_new_claude_session').length).toBe(2);
  });

  test('a session id learned while a discovery try is awaited wins and starts only one polling', async () => {
    const s = connect('claude');
    let answer;
    bridge.answers.get_new_claude_session = () => new Promise((resolve) => (answer = resolve));
    await advance(3000);
    s.tracker.output(`claude --resume ${UUID}`);
    answer('99999999-2222-3333-4444-555555555555');
    await advance(3000);
    expect(s.current().claudeSessionId).toBe(UUID);
    expect(callsOf('get_claude_usage').length).toBe(1);
  });

  test('a plain agent other than Claude or a Claude session without a directory asks nothing', async () => {
    connect('codex');
    const s = sessionsStore.create({ command: 'claude', cwd: '~' });
    sessionsStore.update(s.id, { cwd: '' });
    const tracker = createActivityTracker(sessionsStore.sessions.find((r) => r.id === s.id), { connectTime: CONNECT_TIME, sessions: sessionsStore });
    trackers.push(tracker);
    tracker.start();
    tracker.input();
    await advance(100000);
    expect(bridge.calls).toEqual([]);
  });
});

describe('usage polling', () => {
  const usage = { input_tokens: 13, output_tokens: 5, cache_read_tokens: 100, cache_write_tokens: 7, model: 'claude-opus-4', turns: 2 };

  test('starts 3000 ms after connecting with a known id, then every 30000 ms, copying every field', async () => {
    const s = connect('claude', { claudeSessionId: UUID });
    bridge.answers.get_claude_usage = usage;
    await advance(2999);
    expect(callsOf('get_claude_usage')).toEqual([]);
    await advance(1);
    expect(s.current()).toMatchObject({ tokensIn: 13, tokensOut: 5, cacheReadTokens: 100, cacheWriteTokens: 7, turns: 2, model: 'claude-opus-4' });
    bridge.answers.get_claude_usage = { ...usage, turns: 3, model: null };
    await advance(30000);
    expect(s.current()).toMatchObject({ turns: 3, model: 'claude-opus-4' });
    expect(callsOf('get_claude_usage').length).toBe(2);
    expect(callsOf('get_new_claude_session')).toEqual([]);
  });

  test('a null answer changes nothing and an error is logged while the polling goes on', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = connect('claude', { claudeSessionId: UUID });
    const before = { ...s.current() };
    const failure = new Error('read failed');
    const answers = [null, failure, { ...usage, model: '' }];
    bridge.answers.get_claude_usage = () => answers.shift();
    await advance(3000);
    expect(s.current()).toEqual(before);
    await advance(30000);
    expect(errors).toHaveBeenCalledWith('[Tavrin] usage poll error:', failure);
    await advance(30000);
    expect(s.current().tokensIn).toBe(13);
    expect(s.current()).not.toHaveProperty('model');
  });
});

describe('destroy', () => {
  test('stops every timer and call', async () => {
    const restored = connect('claude', { claudeSessionId: UUID });
    const fresh = connect('claude');
    const terminal = connect(undefined);
    bridge.answers.get_claude_state = 'idle';
    restored.tracker.input();
    fresh.tracker.input();
    terminal.tracker.output('x');
    for (const s of [restored, fresh, terminal]) s.tracker.destroy();
    const before = [restored, fresh, terminal].map((s) => s.status());
    await advance(600000);
    for (const s of [restored, fresh, terminal]) {
      s.tracker.output('Do you want to proceed? ');
      s.tracker.output(`claude --resume ${UUID}`);
      s.tracker.input();
    }
    await advance(600000);
    expect(bridge.calls).toEqual([]);
    expect([restored, fresh, terminal].map((s) => s.status())).toEqual(before);
    expect(fresh.current().claudeSessionId).toBeUndefined();
  });

  test('an answer that arrives after destroy sets nothing', async () => {
    const s = connect('claude');
    let answer;
    bridge.answers.get_new_claude_session = () => new Promise((resolve) => (answer = resolve));
    await advance(3000);
    s.tracker.destroy();
    answer(UUID);
    await advance(100000);
    expect(s.current().claudeSessionId).toBeUndefined();
    expect(bridge.calls.length).toBe(1);
  });
});

/** Prints a spinner frame into the tracker every 100 ms for `ms`. */
async function spin(tracker, ms) {
  for (let t = 0; t < ms; t += 100) {
    tracker.output(`\r\x1b[2K${'⠋⠙⠹⠸'[(t / 100) % 4]} Working… (${Math.floor(t / 1000)}s)`);
    await advance(100);
  }
}

describe('an agent at work', () => {
  // Each row: what follows the prompt typed with Enter, and when (ms after the prompt) the session falls idle.
  test.each([
    ['a spinner for 20 s, then the answer', async (t) => {
      await spin(t, 20000);
      t.output('\r\nDone.\r\n> ');
    }, 20000 + QUIET_MS],
    ['only the echo of the prompt', async (t) => {
      t.output('> fix the bug\r\n');
    }, NO_ANSWER_MS],
    ['the echo, silence for 8 s, then a short answer', async (t) => {
      t.output('> fix the bug\r\n');
      await advance(8000);
      t.output('Done.\r\n');
    }, 8000 + QUIET_MS],
  ])('%s', async (_, work, idleAt) => {
    for (const command of ['aider', 'claude']) {
      const s = connect(command);
      s.tracker.output('Welcome\r\n> ');
      expect(s.status()).toBe('idle');
      const start = Date.now();
      s.tracker.input('fix the bug\r');
      await work(s.tracker);
      await advance(idleAt - (Date.now() - start) - 1);
      expect([command, s.status()]).toEqual([command, 'active']);
      await advance(1);
      expect([command, s.status()]).toEqual([command, 'idle']);
      s.tracker.destroy();
    }
  });

  test('the echo that arrives within ECHO_MS is no answer, output after it is', async () => {
    const s = connect('codex');
    s.tracker.input('go\r');
    await advance(ECHO_MS - 1);
    s.tracker.output('go\r\n');
    await advance(QUIET_MS + 1);
    expect(s.status()).toBe('active');
    s.tracker.output('answer\r\n');
    await advance(QUIET_MS);
    expect(s.status()).toBe('idle');
  });

  test('output of an idle agent leaves it idle', async () => {
    const s = connect('aider');
    await spin(s.tracker, 2000);
    expect(s.status()).toBe('idle');
  });
});

describe('the log decides for a Claude session whose id is known', () => {
  test('an id learned during this start switches to the log: active while the log says so, idle once it is final and the output quiet', async () => {
    const s = connect('claude');
    bridge.answers.get_claude_state = 'active';
    s.tracker.input('fix the bug\r');
    await spin(s.tracker, 1000);
    s.tracker.output(`resumable with claude --resume ${UUID}\r\n`);
    expect(s.current().claudeSessionId).toBe(UUID);
    // the agent pauses its output while the log says it works
    await advance(60000);
    expect(s.status()).toBe('active');
    expect(callsOf('get_claude_state').at(-1)).toEqual(['get_claude_state', { cwd: '/work/app', sessionId: UUID }]);
    bridge.answers.get_claude_state = 'idle';
    await spin(s.tracker, 4000);
    expect(s.status()).toBe('active');
    await advance(QUIET_MS + 2000);
    expect(s.status()).toBe('idle');
  });

  test('a restored session stays active while it prints, though the log already says idle', async () => {
    const s = connect('claude', { claudeSessionId: UUID });
    bridge.answers.get_claude_state = 'idle';
    s.tracker.input('go\r');
    await spin(s.tracker, 20000);
    expect(s.status()).toBe('active');
    await advance(QUIET_MS + 2000);
    expect(s.status()).toBe('idle');
  });
});

describe('sessions of one directory each find their own Claude session', () => {
  test('two sessions started 1 s apart, whose logs appear in that order, learn their own ids', async () => {
    // The logs of the directory and when they were last written; the native side answers the newest one
    // written after the time that is not excluded.
    const logs = [];
    bridge.answers.get_new_claude_session = ({ afterEpochMs, exclude }) =>
      logs.filter((l) => l.mtime > afterEpochMs && !exclude.includes(l.id)).sort((a, b) => b.mtime - a.mtime)[0]?.id ?? null;
    const A = '0f8e2b1c-3d4a-4b5c-9d6e-aaaaaaaaaaaa';
    const B = '0f8e2b1c-3d4a-4b5c-9d6e-bbbbbbbbbbbb';
    const first = connect('claude');
    await advance(500);
    logs.push({ id: A, mtime: Date.now() });
    await advance(500);
    const session = sessionsStore.create({ command: 'claude', cwd: '/work/app' });
    const record = sessionsStore.sessions.find((r) => r.id === session.id);
    const tracker = createActivityTracker(record, { connectTime: Date.now(), sessions: sessionsStore });
    trackers.push(tracker);
    tracker.start();
    await advance(500);
    logs.push({ id: B, mtime: Date.now() });
    await advance(20000);
    expect(first.current().claudeSessionId).toBe(A);
    expect(sessionsStore.get(session.id).claudeSessionId).toBe(B);
  });

  test('tries left to a later session do not count', async () => {
    const first = connect('claude');
    await advance(1000);
    const later = sessionsStore.create({ command: 'claude', cwd: '/work/app' });
    const tracker = createActivityTracker(sessionsStore.get(later.id), { connectTime: Date.now(), sessions: sessionsStore });
    trackers.push(tracker);
    tracker.start();
    const OWN = '0f8e2b1c-3d4a-4b5c-9d6e-aaaaaaaaaaaa';
    // the later session finds nothing for its 13 tries; the first one's log is there only after those
    bridge.answers.get_new_claude_session = null;
    await advance(64000);
    expect(callsOf('get_new_claude_session').length).toBe(13);
    bridge.answers.get_new_claude_session = OWN;
    await advance(5000);
    expect(first.current().claudeSessionId).toBe(OWN);
  });

  test('an id another session holds is never taken', async () => {
    const other = sessionsStore.create({ command: 'claude', cwd: '/work/app' });
    sessionsStore.update(other.id, { claudeSessionId: UUID });
    const s = connect('claude');
    bridge.answers.get_new_claude_session = UUID;
    await advance(70000);
    expect(s.current().claudeSessionId).toBeUndefined();
    expect(callsOf('get_new_claude_session')[0][1].exclude).toEqual([UUID]);
  });
});
