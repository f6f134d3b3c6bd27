import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { sessionsStore } from '../terminal/sessions.svelte.js';
import { createActivityTracker } from '../terminal/activity.js';
import { buildStagePrompt, flattenStages, runDirectory } from './runner.svelte.js';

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
  bridge.answers = {};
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
  const pending = { status: 'pending', sessionId: null, promptInjected: false, wasActive: false };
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
  ])('%s', (_, stages, expected) => {
    expect(flattenStages(stages)).toEqual(expected.map((stage) => ({ ...stage, ...pending })));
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

  test('the typed prompt counts as input: the stage completes when the agent falls idle, with nothing typed by hand', async () => {
    const runner = await freshRunner();
    await runner.startRun(FILE, 'Fix the bug', '/work/app', null);
    const run = runner.runs[0];
    const id = run.stages[0].sessionId;
    // what the pane does once its terminal has started
    sessionsStore.updateStatus(id, 'idle');
    const tracker = createActivityTracker(session(id), { connectTime: Date.now(), sessions: sessionsStore });
    trackers.push(tracker);
    await tick();
    expect(run.stages[0].promptInjected).toBe(true);
    expect(session(id).status).toBe('active');
    tracker.output('Working on it...\r\nDone.\r\n');
    // the agent's idle rule: 4000 ms after the last input
    await vi.advanceTimersByTimeAsync(6000);
    expect(run.stages[0].status).toBe('completed');
    expect(run.currentStageIndex).toBe(1);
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
  test('cancel kills the current stage session; the stage shows pending; polling stops', async () => {
    const runner = await freshRunner();
    const id = await runner.startRun(FILE, 'task', '~', null);
    const run = runner.runs[0];
    const stageSession = run.stages[0].sessionId;
    runner.cancelRun(id);
    expect(run.status).toBe('cancelled');
    expect(run.finishedAt).toEqual(expect.any(Number));
    expect(run.stages.map((s) => s.status)).toEqual(['pending', 'pending']);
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
