import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { sessionsStore } from '../terminal/sessions.svelte.js';
import { createActivityTracker, QUIET_MS } from '../terminal/activity.js';
import { registerScreen } from '../terminal/screen_text.js';
import { buildStagePrompt, flattenStages, runDirectory, START_GRACE_MS } from './runner.svelte.js';

const bridge = vi.hoisted(() => ({ calls: [], answers: {} }));
vi.mock('../boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({
  invoke: async (cmd, args) => {
    bridge.calls.push([cmd, args]);
    const answer = bridge.answers[cmd];
    const value = typeof answer === 'function' ? answer(args) : answer;
    if (value instanceof Error) throw value;
    return value ?? null;
  },
}));

const FILE = '/home/u/.tavrin/pipelines/review.yaml';
const definition = (stages, fields = {}) => ({ name: 'Review', description: '', stages, file_path: FILE, ...fields });
const twoStages = definition([
  { name: 'plan', agent: 'planner', role: 'Plan the work' },
  { name: 'code', agent: 'coder' },
]);

let loads = 0;
/** A runner with no runs, over the real sessions store. */
async function freshRunner(definitions = [twoStages]) {
  bridge.answers.list_pipelines = definitions;
  const { uiPipelineRunner } = await import(/* @vite-ignore */ `./runner.svelte.js?fresh=${++loads}`);
  return uiPipelineRunner;
}

const session = (id) => sessionsStore.sessions.find((s) => s.id === id);
const callsOf = (cmd) => bridge.calls.filter(([name]) => name === cmd).map(([, args]) => args);
const tick = () => vi.advanceTimersByTimeAsync(2000);

let trackers = [];
beforeEach(() => {
  vi.useFakeTimers();
  bridge.calls = [];
  bridge.answers = { get_pty_foreground: 'program' };
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  bridge.calls = [];
});
afterEach(() => {
  for (const tracker of trackers) tracker.destroy();
  trackers = [];
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('flattenStages', () => {
  const pending = {
    optional: false, status: 'pending', sessionId: null, startedAt: null, agentSeen: false, promptInjected: false,
    wasActive: false, output: '',
  };
  test.each([
    ['one stage per top-level stage', [{ name: 'a', agent: 'x', role: 'r' }], [{ name: 'a', agent: 'x', role: 'r' }]],
    [
      'a parallel group of two gives two consecutive stages',
      [{ name: 'a', agent: 'x' }, { name: 'g', parallel: [{ name: 'm1', agent: 'y' }, { name: 'm2', agent: 'z' }] }, { name: 'b', agent: 'w' }],
      [{ name: 'a', agent: 'x', role: '' }, { name: 'm1', agent: 'y', role: '' }, { name: 'm2', agent: 'z', role: '' }, { name: 'b', agent: 'w', role: '' }],
    ],
    ['an empty group gives none', [{ name: 'g', parallel: [] }], []],
    ['a stage without a name takes its agent', [{ agent: 'coder' }], [{ name: 'coder', agent: 'coder', role: '' }]],
    ['a stage with neither is "stage"', [{}], [{ name: 'stage', agent: '', role: '' }]],
    [
      'optional is kept per member',
      [{ agent: 'a', optional: true }, { parallel: [{ agent: 'b', optional: true }, { agent: 'c', optional: false }] }],
      [{ name: 'a', agent: 'a', role: '', optional: true }, { name: 'b', agent: 'b', role: '', optional: true }, { name: 'c', agent: 'c', role: '' }],
    ],
  ])('%s', (_, stages, expected) => {
    expect(flattenStages(stages)).toEqual(expected.map((stage) => ({ ...pending, ...stage })));
  });
});

describe('buildStagePrompt', () => {
  test.each([
    [{ agent: 'planner', role: 'Plan the work' }, 0, 2, '## Pipeline Stage 1/2: planner\n\n**Your role:** Plan the work\n\n## Task\n\nFix the bug'],
    [{ agent: 'coder', role: '' }, 1, 2, '## Pipeline Stage 2/2: coder\n\n## Task\n\nFix the bug'],
  ])('%o at %i of %i', (stage, index, total, expected) => {
    expect(buildStagePrompt(stage, 'Fix the bug', index, total)).toBe(expected);
  });

  test('the typed prompt ends with a carriage return', async () => {
    const runner = await freshRunner();
    await runner.startRun(FILE, 'Fix the bug', '/work/app', null);
    sessionsStore.updateStatus(runner.runs[0].stages[0].sessionId, 'idle');
    await tick();
    expect(callsOf('write_pty').map((a) => a.data)).toEqual([buildStagePrompt(runner.runs[0].stages[0], 'Fix the bug', 0, 2) + '\r']);
  });
});

describe('the working directory', () => {
  test.each([
    ['/work/app', '/work/app'],
    ['/work/app///', '/work/app'],
    ['~/src/', '~/src'],
    ['/', '/'],
    ['//', '/'],
    ['', '~'],
    [undefined, '~'],
  ])('%s is stored as %s', (cwd, expected) => {
    expect(runDirectory(cwd)).toBe(expected);
  });
});

describe('starting a run', () => {
  test('the run, its first stage session and the active run', async () => {
    const runner = await freshRunner();
    const id = await runner.startRun(FILE, 'Fix the bug', '/work/app/', { X: '1' });
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(runner.activeRunId).toBe(id);
    const run = runner.activeRun;
    expect(run).toMatchObject({
      id, pipelineName: 'Review', pipelineFile: FILE, task: 'Fix the bug', cwd: '/work/app', status: 'running',
      currentStageIndex: 0, finishedAt: null, envVars: { X: '1' },
    });
    expect(run.stages.map((s) => s.status)).toEqual(['running', 'pending']);
    const opened = session(run.stages[0].sessionId);
    expect(opened).toMatchObject({ command: 'claude', cwd: '/work/app', name: 'Review: planner', type: 'agent', spaceId: 'default' });
    expect(opened.profileId).toBeUndefined();
    expect(sessionsStore.activeSessionId).toBe(opened.id);
  });

  test('an empty definition completes at once without a session', async () => {
    const runner = await freshRunner([definition([{ name: 'g', parallel: [] }])]);
    await runner.startRun(FILE, 'task', '~', null);
    expect(runner.runs[0]).toMatchObject({ status: 'completed', stages: [], currentStageIndex: 0 });
    expect(runner.runs[0].finishedAt).toEqual(expect.any(Number));
    expect(runner.activeRunId).toBeNull();
    expect(sessionsStore.sessions).toEqual([]);
    await tick();
    expect(vi.getTimerCount()).toBe(0);
  });

  test.each([
    ['a file no longer listed', [twoStages], '/elsewhere.yaml', 'Pipeline not found'],
    ['a failing listing', new Error('Permission denied (os error 13)'), FILE, 'Permission denied (os error 13)'],
  ])('%s fails and creates no run', async (_, listing, file, message) => {
    const runner = await freshRunner([]);
    bridge.answers.list_pipelines = listing;
    await expect(runner.startRun(file, 'task', '~', null)).rejects.toThrow(message);
    expect(runner.runs).toEqual([]);
    expect(sessionsStore.sessions).toEqual([]);
  });

  test.each([
    ['a chosen profile', 'profile-7', 'profile-7'],
    ['the default profile', 'default', undefined],
    ['no profile', undefined, undefined],
  ])('with %s every stage session takes it as its own', async (_, profileId, expected) => {
    const runner = await freshRunner();
    await runner.startRun(FILE, 't', '~', { A: 'b' }, profileId);
    const run = runner.runs[0];
    expect(session(run.stages[0].sessionId).profileId).toBe(expected);
    runner.advanceCurrentStage(run.id);
    expect(session(run.stages[1].sessionId).profileId).toBe(expected);
  });
});

describe('polling the stage sessions', () => {
  test('idle, prompt typed, active, idle, completed, next stage in the space active at that moment', async () => {
    const runner = await freshRunner();
    await runner.startRun(FILE, 'Fix the bug', '/work/app', null);
    const run = runner.runs[0];
    const first = run.stages[0].sessionId;
    const elsewhere = sessionsStore.create({ name: 'other', spaceId: 'work' });

    // [the session's status before the round, what the round leaves: prompt typed, seen active, stage, writes]
    const walk = [
      ['new', false, false, 'running', 0],
      ['idle', true, false, 'running', 1],
      ['idle', true, false, 'running', 1],
      ['waiting', true, false, 'running', 1],
      ['active', true, true, 'running', 1],
      ['active', true, true, 'running', 1],
    ];
    for (const [status, promptInjected, wasActive, stageStatus, writes] of walk) {
      sessionsStore.updateStatus(first, status);
      await tick();
      expect([run.stages[0].promptInjected, run.stages[0].wasActive, run.stages[0].status, callsOf('write_pty').length])
        .toEqual([promptInjected, wasActive, stageStatus, writes]);
    }
    sessionsStore.activate(elsewhere.id);
    sessionsStore.updateStatus(first, 'idle');
    await tick();
    expect(run.stages.map((s) => s.status)).toEqual(['completed', 'running']);
    expect(run.currentStageIndex).toBe(1);
    const second = session(run.stages[1].sessionId);
    expect(second).toMatchObject({ spaceId: 'work', name: 'Review: coder' });
    expect(session(first)).toBeDefined();
    expect(sessionsStore.activeSessionId).toBe(second.id);

    sessionsStore.updateStatus(second.id, 'idle');
    await tick();
    expect(callsOf('write_pty').at(-1)).toEqual({ sessionId: second.id, data: buildStagePrompt(run.stages[1], 'Fix the bug', 1, 2) + '\r' });
    // after a successful write the session is active
    expect(session(second.id).status).toBe('active');
    await tick();
    sessionsStore.updateStatus(second.id, 'idle');
    await tick();
    expect(run).toMatchObject({ status: 'completed', currentStageIndex: 2 });
    expect(run.finishedAt).toEqual(expect.any(Number));
    expect(runner.activeRunId).toBeNull();
    // both stage sessions stay open; no run runs, so polling has stopped
    expect(session(first)).toBeDefined();
    expect(session(second.id)).toBeDefined();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a failed prompt write is logged and not retried', async () => {
    const runner = await freshRunner();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.answers.write_pty = new Error('Session not found');
    await runner.startRun(FILE, 'task', '~', null);
    const run = runner.runs[0];
    const id = run.stages[0].sessionId;
    sessionsStore.updateStatus(id, 'idle');
    await tick();
    await tick();
    await tick();
    expect(callsOf('write_pty')).toHaveLength(1);
    expect(errors).toHaveBeenCalledWith('[Tavrin] Failed to inject prompt for stage plan:', expect.any(Error));
    expect(session(id).status).toBe('idle');
    expect(run.stages[0]).toMatchObject({ status: 'running', promptInjected: true, wasActive: false });
  });

  test('a stage whose session was closed waits', async () => {
    const runner = await freshRunner();
    await runner.startRun(FILE, 'task', '~', null);
    const run = runner.runs[0];
    sessionsStore.kill(run.stages[0].sessionId);
    await tick();
    await tick();
    expect(run.stages[0].status).toBe('running');
    expect(callsOf('write_pty')).toEqual([]);
  });
});

describe('cancelling and advancing', () => {
  test('cancel kills the current stage session; the stage shows cancelled; polling stops', async () => {
    const runner = await freshRunner();
    const id = await runner.startRun(FILE, 'task', '~', null);
    const run = runner.runs[0];
    const stageSession = run.stages[0].sessionId;
    runner.cancelRun(id);
    expect(run.status).toBe('cancelled');
    expect(run.finishedAt).toEqual(expect.any(Number));
    expect(run.stages.map((s) => s.status)).toEqual(['cancelled', 'pending']);
    expect(session(stageSession)).toBeUndefined();
    expect(callsOf('kill_pty')).toEqual([{ sessionId: stageSession }]);
    expect(runner.activeRunId).toBeNull();
    await tick();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('cancel leaves a completed run and its sessions alone', async () => {
    const runner = await freshRunner();
    const id = await runner.startRun(FILE, 'task', '~', null);
    runner.advanceCurrentStage(id);
    runner.advanceCurrentStage(id);
    const run = runner.runs[0];
    runner.cancelRun(id);
    expect(run.status).toBe('completed');
    expect(run.stages.every((s) => session(s.sessionId))).toBe(true);
    expect(callsOf('kill_pty')).toEqual([]);
  });

  test('advancing by hand completes a stage with no prompt typed and leaves its session open', async () => {
    const runner = await freshRunner();
    const id = await runner.startRun(FILE, 'task', '~', null);
    const run = runner.runs[0];
    const first = run.stages[0].sessionId;
    runner.advanceCurrentStage(id);
    expect(run.stages.map((s) => s.status)).toEqual(['completed', 'running']);
    expect(run.stages[0].promptInjected).toBe(false);
    expect(session(first)).toBeDefined();
    expect(callsOf('write_pty')).toEqual([]);
    expect(runner.activeRunId).toBe(id);
    runner.advanceCurrentStage(id);
    expect(run.status).toBe('completed');
    expect(runner.activeRunId).toBeNull();
  });

  test('polling runs while any run runs', async () => {
    const runner = await freshRunner();
    const a = await runner.startRun(FILE, 'a', '~', null);
    const b = await runner.startRun(FILE, 'b', '~', null);
    expect(vi.getTimerCount()).toBe(1);
    runner.cancelRun(a);
    await tick();
    expect(vi.getTimerCount()).toBe(1);
    runner.cancelRun(b);
    await tick();
    expect(vi.getTimerCount()).toBe(0);
    expect(runner.getStageOutput(b, 'plan')).toBe('');
  });
});

/** A run whose stage sessions have trackers as their panes give them, and helpers to drive its agents. */
async function trackedRun(definitions) {
  const runner = await freshRunner(definitions);
  await runner.startRun(FILE, 'Fix the bug', '/work/app', null);
  const run = runner.runs[0];
  const connected = new Map();
  /** Connects the current stage's session as its pane does; answers its tracker. */
  const connectStage = () => {
    const id = run.stages[run.currentStageIndex].sessionId;
    sessionsStore.updateStatus(id, 'idle');
    const tracker = createActivityTracker(session(id), { connectTime: Date.now(), sessions: sessionsStore });
    trackers.push(tracker);
    connected.set(id, tracker);
    return tracker;
  };
  return { runner, run, connectStage };
}

/** Prints a spinner frame every 100 ms for `ms`. */
async function spin(tracker, ms) {
  for (let t = 0; t < ms; t += 100) {
    tracker.output(`\r\x1b[2K${'⠋⠙⠹⠸'[(t / 100) % 4]} Working…`);
    await vi.advanceTimersByTimeAsync(100);
  }
}

describe('a stage completes only when its agent has answered', () => {
  test('an agent that prints for 20 s after the prompt keeps its stage running; it completes after the quiet period', async () => {
    const { run, connectStage } = await trackedRun();
    const tracker = connectStage();
    await tick();
    expect(run.stages[0].promptInjected).toBe(true);
    await spin(tracker, 20000);
    tracker.output('\r\nDone.\r\n> ');
    expect(run.stages.map((s) => s.status)).toEqual(['running', 'pending']);
    await vi.advanceTimersByTimeAsync(QUIET_MS - 500);
    expect(run.stages.map((s) => s.status)).toEqual(['running', 'pending']);
    await vi.advanceTimersByTimeAsync(500 + 2 * 2000);
    expect(run.stages.map((s) => s.status)).toEqual(['completed', 'running']);
  });

  test('a Claude id learned during this start: the stage waits for the log to say the answer is final', async () => {
    const UUID = '0f8e2b1c-3d4a-4b5c-9d6e-7f8091a2b3c4';
    const { run, connectStage } = await trackedRun();
    const tracker = connectStage();
    bridge.answers.get_claude_state = 'active';
    await tick();
    tracker.output(`\r\nclaude --resume ${UUID}\r\n`);
    await spin(tracker, 2000);
    // silent while the log says it works
    await vi.advanceTimersByTimeAsync(60000);
    expect(run.stages[0].status).toBe('running');
    bridge.answers.get_claude_state = 'idle';
    await vi.advanceTimersByTimeAsync(4 * 2000);
    expect(run.stages[0].status).toBe('completed');
  });

  test('the prompt is typed only once the agent holds its terminal', async () => {
    const { run, connectStage } = await trackedRun();
    connectStage();
    bridge.answers.get_pty_foreground = 'shell';
    await tick();
    expect(callsOf('write_pty')).toEqual([]);
    bridge.answers.get_pty_foreground = 'program';
    await tick();
    expect(callsOf('write_pty')).toHaveLength(1);
    expect(run.stages[0].agentSeen).toBe(true);
  });
});

describe('a failed agent fails its stage', () => {
  // [what the terminal's foreground does, the round at which the stage fails]
  test.each([
    ['the agent exits after it started', ['program', 'program', 'shell'], 3],
    ['the terminal ends', ['program', null], 2],
    ['the agent never starts', Array(8).fill('shell'), START_GRACE_MS / 2000],
  ])('%s', async (_, holders, failsAt) => {
    const { runner, run, connectStage } = await trackedRun();
    const id = run.stages[0].sessionId;
    connectStage();
    registerScreen(id, () => 'Error: something broke');
    for (let round = 1; round <= holders.length; round++) {
      bridge.answers.get_pty_foreground = holders[round - 1];
      await tick();
      expect([round, run.stages[0].status]).toEqual([round, round < failsAt ? 'running' : 'failed']);
      if (round === failsAt) break;
    }
    expect(run.status).toBe('failed');
    expect(run.finishedAt).toEqual(expect.any(Number));
    expect(run.stages[1]).toMatchObject({ status: 'pending', sessionId: null });
    expect(run.stages[0].output).toBe('Error: something broke');
    // the failed run stays shown; its session stays open; polling has stopped
    expect(runner.activeRunId).toBe(run.id);
    expect(session(id)).toBeDefined();
    for (const tracker of trackers) tracker.destroy();
    await tick();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a terminal that could not start fails its stage', async () => {
    const { run } = await trackedRun();
    sessionsStore.updateStatus(run.stages[0].sessionId, 'error');
    bridge.answers.get_pty_foreground = new Error('Session not found');
    await tick();
    expect([run.stages[0].status, run.status]).toEqual(['failed', 'failed']);
  });

  test("an optional stage's failure lets the run go on", async () => {
    const { run, connectStage } = await trackedRun([definition([
      { name: 'lint', agent: 'linter', optional: true },
      { name: 'code', agent: 'coder' },
    ])]);
    connectStage();
    await tick();
    bridge.answers.get_pty_foreground = 'shell';
    await tick();
    expect(run.stages.map((s) => s.status)).toEqual(['failed', 'running']);
    expect(run.status).toBe('running');
    bridge.answers.get_pty_foreground = 'program';
    connectStage();
    await tick();
    expect(callsOf('write_pty').at(-1).data).toBe(buildStagePrompt(run.stages[1], 'Fix the bug', 1, 2) + '\r');
  });
});

describe('stage output', () => {
  test('a stage shows what its terminal showed last, also once completed', async () => {
    const { runner, run } = await trackedRun();
    const id = run.stages[0].sessionId;
    let screen = '> working';
    registerScreen(id, () => screen);
    await tick();
    expect(runner.getStageOutput(run.id, 'plan')).toBe('> working');
    screen = 'Done: notes.md written.';
    runner.advanceCurrentStage(run.id);
    screen = 'later';
    expect(runner.getStageOutput(run.id, 'plan')).toBe('Done: notes.md written.');
  });
});
