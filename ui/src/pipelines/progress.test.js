import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { sessionsStore } from '../terminal/sessions.svelte.js';
import { uiPipelineRunner } from './runner.svelte.js';
import PipelineProgressGroup from './PipelineProgressGroup.svelte';
import StageOverview from './StageOverview.svelte';

const FILE = '/home/u/.tavrin/pipelines/ship.yaml';
const bridge = vi.hoisted(() => ({ calls: [], foreground: 'program' }));
vi.mock('../boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({
  invoke: async (cmd, args) => {
    bridge.calls.push([cmd, args]);
    if (cmd === 'get_pty_foreground') return bridge.foreground;
    if (cmd !== 'list_pipelines') return null;
    return [{
      name: 'Ship it',
      description: '',
      stages: [{ name: 'plan', agent: 'planner' }, { name: 'review', parallel: [{ name: 'lint' }, { name: 'test', agent: 'tester' }] }],
      file_path: FILE,
    }];
  },
}));

async function start() {
  const id = await uiPipelineRunner.startRun(FILE, 'Release 1.2', '~', null);
  return uiPipelineRunner.runs.find((r) => r.id === id);
}

const rows = (container) =>
  [...container.querySelectorAll('.stage')].map((row) => [
    row.querySelector('.mark').textContent,
    row.querySelector('.stage-name').textContent,
    !!row.querySelector('button[title="Complete & advance to next stage"]'),
    row.classList.contains('active'),
  ]);

beforeEach(() => {
  vi.useFakeTimers();
  bridge.foreground = 'program';
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
});
afterEach(async () => {
  cleanup();
  for (const run of uiPipelineRunner.runs) uiPipelineRunner.cancelRun(run.id);
  // a round with no run running stops the polling
  await vi.advanceTimersByTimeAsync(2000);
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('PipelineProgressGroup', () => {
  test('stage rows with their marks, the advance button on the running stage, and completion', async () => {
    const run = await start();
    const { container } = render(PipelineProgressGroup, { run });
    expect(container.querySelector('.name').textContent).toBe('Ship it');
    expect(container.querySelector('.count').textContent).toBe('0/3');
    expect(rows(container)).toEqual([
      ['●', 'planner', true, true],
      ['○', 'lint', false, false],
      ['○', 'tester', false, false],
    ]);

    await fireEvent.click(container.querySelector('button[title="Complete & advance to next stage"]'));
    expect(container.querySelector('.count').textContent).toBe('1/3');
    expect(rows(container)).toEqual([
      ['✓', 'planner', false, false],
      ['●', 'lint', true, true],
      ['○', 'tester', false, false],
    ]);
    // the advance button does not trigger its row; a row click opens the stage's session
    await fireEvent.click(container.querySelectorAll('.stage')[0]);
    expect(sessionsStore.activeSessionId).toBe(run.stages[0].sessionId);
    expect(rows(container).map((r) => r[3])).toEqual([true, false, false]);

    uiPipelineRunner.advanceCurrentStage(run.id);
    uiPipelineRunner.advanceCurrentStage(run.id);
    flushSync();
    expect(container.querySelector('.count').textContent).toBe('3/3');
    expect(container.querySelector('.pipeline-progress').classList.contains('completed')).toBe(true);
    expect(container.querySelector('button[title="Cancel pipeline"]')).toBeNull();
    expect(rows(container).map((r) => r.slice(0, 3))).toEqual([['✓', 'planner', false], ['✓', 'lint', false], ['✓', 'tester', false]]);
  });

  test('cancel stops the run without collapsing the box and says so', async () => {
    const run = await start();
    const stageSession = run.stages[0].sessionId;
    const { container } = render(PipelineProgressGroup, { run });
    await fireEvent.click(container.querySelector('button[title="Cancel pipeline"]'));
    expect(run.status).toBe('cancelled');
    expect(sessionsStore.sessions.some((s) => s.id === stageSession)).toBe(false);
    expect(container.querySelector('button[title="Cancel pipeline"]')).toBeNull();
    expect(container.querySelector('.pipeline-progress').classList.contains('completed')).toBe(false);
    expect(rows(container).map((r) => r.slice(0, 3))).toEqual([['○', 'planner', false], ['○', 'lint', false], ['○', 'tester', false]]);
    expect(container.querySelector('.outcome').textContent).toBe('cancelled');
  });

  test('a failed stage shows the failed mark and the word, and the run says failed', async () => {
    const run = await start();
    const { container } = render(PipelineProgressGroup, { run });
    expect(container.querySelector('.outcome')).toBeNull();
    // the agent is not seen in its terminal: the stage fails once the start has had its time
    bridge.foreground = 'shell';
    await vi.advanceTimersByTimeAsync(12000);
    flushSync();
    expect(run.status).toBe('failed');
    expect([...container.querySelectorAll('.stage')].map((row) => row.textContent.trim().replace(/\s+/g, ' ')))
      .toEqual(['✗ planner failed', '○ lint', '○ tester']);
    expect(container.querySelector('.outcome').textContent).toBe('failed');
    expect(container.querySelector('.pipeline-progress').classList.contains('failed')).toBe(true);
    expect(container.querySelector('button[title="Cancel pipeline"]')).toBeNull();
  });

  test('the header collapses and expands the box', async () => {
    const run = await start();
    const { container } = render(PipelineProgressGroup, { run });
    const header = container.querySelector('.header');
    await fireEvent.click(header);
    expect(container.querySelectorAll('.stage')).toHaveLength(0);
    expect(container.querySelector('.lucide-chevron-right')).not.toBeNull();
    await fireEvent.click(header);
    expect(container.querySelectorAll('.stage')).toHaveLength(3);
    expect(container.querySelector('.lucide-chevron-down')).not.toBeNull();
  });
});

describe('StageOverview', () => {
  const shown = (container) => ({
    title: container.querySelector('.title')?.textContent,
    badge: container.querySelector('.badge')?.textContent,
    task: container.querySelector('.task')?.textContent,
    stages: [...container.querySelectorAll('.stage')].map((b) => b.textContent + (b.classList.contains('selected') ? ' *' : '')),
    output: [...container.querySelectorAll('.output-header span')].map((span) => span.textContent).join(' | '),
    box: container.querySelector('.output')?.textContent,
  });

  test('without an active run', () => {
    const { container } = render(StageOverview);
    expect(container.textContent.trim()).toBe('No active pipeline run');
  });

  test('selects the running stage, keeps a selection, follows clicks, and clears when the run ends', async () => {
    const run = await start();
    const { container } = render(StageOverview);
    flushSync();
    expect(shown(container)).toEqual({
      title: 'Ship it', badge: 'running', task: 'Release 1.2', stages: ['planner *', 'lint', 'tester'],
      output: 'plan | ● Running', box: '(waiting for output...)',
    });
    uiPipelineRunner.advanceCurrentStage(run.id);
    flushSync();
    expect(shown(container)).toMatchObject({ stages: ['planner *', 'lint', 'tester'], output: 'plan | ✓ Completed' });
    await fireEvent.click(container.querySelectorAll('.stage')[2]);
    expect(shown(container)).toMatchObject({ stages: ['planner', 'lint', 'tester *'], output: 'test | ○ Pending' });
    uiPipelineRunner.advanceCurrentStage(run.id);
    uiPipelineRunner.advanceCurrentStage(run.id);
    flushSync();
    expect(container.textContent.trim()).toBe('No active pipeline run');
  });

  test('a failed run stays shown: its failed stage with what its terminal showed last, no wait for more', async () => {
    const run = await start();
    const { container } = render(StageOverview);
    run.stages[0].output = 'Error: no API key\n$';
    bridge.foreground = 'shell';
    await vi.advanceTimersByTimeAsync(12000);
    flushSync();
    expect(shown(container)).toEqual({
      title: 'Ship it', badge: 'failed', task: 'Release 1.2', stages: ['planner *', 'lint', 'tester'],
      output: 'plan | ✗ Failed', box: 'Error: no API key\n$',
    });
    await fireEvent.click(container.querySelectorAll('.stage')[1]);
    expect(shown(container)).toMatchObject({ output: 'lint | ○ Pending', box: '' });
  });

  test('a completed stage without output claims no wait', async () => {
    const run = await start();
    const { container } = render(StageOverview);
    uiPipelineRunner.advanceCurrentStage(run.id);
    await fireEvent.click(container.querySelectorAll('.stage')[0]);
    expect(shown(container)).toMatchObject({ output: 'plan | ✓ Completed', box: '' });
  });
});
