import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createAutoSaver } from './autosave.js';
import { emptyHistory, recordChange, stepHistory } from './history.js';
import {
  addBranch,
  appendGroup,
  appendStage,
  dropIndex,
  insertStage,
  keptStages,
  missingStageAgents,
  moveStage,
  newStage,
  removeMember,
  removeStage,
  runWarning,
  setField,
  toggleOptional,
} from './stage_edits.js';
import { initialView, viewAfterWheel, wheelZoomDelta, zoomAt, zoomBy, zoomPercent } from './view.js';
import { chainLayout, drawnSpan, visibleSpan } from './chain_layout.js';

const s = (agent) => ({ agent, role: '', optional: null, parallel: null });
// a stage added in the editor: it carries a draft number
const fresh = { agent: '', role: '', optional: null, parallel: null, draft: expect.any(Number) };
const draft = (agent, number) => ({ ...s(agent), draft: number });
const names = (stages) => stages.map((st) => (st.parallel ? `[${st.parallel.map((m) => m.agent).join('|')}]` : st.agent));
const abcd = [s('a'), s('b'), s('c'), s('d')];

describe('stage edits', () => {
  test('insert, append and group give the new stage open', () => {
    expect(insertStage(abcd, 1)).toEqual({ stages: [s('a'), fresh, s('b'), s('c'), s('d')], open: 1 });
    const appended = appendStage(abcd);
    expect(appended.open).toBe(4);
    expect(appended.stages[4]).toEqual(fresh);
    const grouped = appendGroup(abcd);
    expect(grouped.open).toBe(4);
    expect(grouped.stages[4]).toEqual({ agent: null, role: null, optional: null, parallel: [fresh, fresh], draft: expect.any(Number) });
    expect(new Set([newStage().draft, newStage().draft, grouped.stages[4].draft]).size).toBe(3);
    expect(abcd).toHaveLength(4);
  });

  test('agent, role and optional of a stage and of a member; the open stage stays', () => {
    let r = setField(abcd, 2, 1, 'agent', 'x');
    expect(r.stages[1].agent).toBe('x');
    expect(r.open).toBe(2);
    r = setField(abcd, null, 0, 'role', 'check');
    expect(r.stages[0].role).toBe('check');
    r = toggleOptional(abcd, 1, 0);
    expect(r.stages[0].optional).toBe(true);
    expect(toggleOptional(r.stages, 1, 0).stages[0].optional).toBe(null);
    const group = appendGroup(abcd).stages;
    r = setField(group, 4, 4, 'agent', 'm', 1);
    expect(r.stages[4].parallel[1].agent).toBe('m');
    r = toggleOptional(r.stages, 4, 4, 0);
    expect(r.stages[4].parallel[0].optional).toBe(true);
    expect(addBranch(r.stages, 4, 4).stages[4].parallel).toHaveLength(3);
  });

  test.each([
    // removed index, open before, open after
    [1, 1, null],
    [1, 3, 2],
    [2, 0, 0],
    [3, 3, null],
    [0, null, null],
  ])('removing stage %i with %s open leaves %s open', (index, open, after) => {
    const r = removeStage(abcd, open, index);
    expect(r.stages).toHaveLength(3);
    expect(r.open).toBe(after);
  });

  test('removing the last stage leaves nothing open', () => {
    expect(removeStage([s('a')], 0, 0)).toEqual({ stages: [], open: null });
  });

  test('a group left with one member becomes that member; left with none it goes', () => {
    const group = { agent: null, role: null, optional: null, parallel: [s('x'), { ...s('y'), role: 'r', optional: true }] };
    const r = removeMember([s('a'), group], 1, 1, 0);
    expect(r.stages[1]).toEqual({ agent: 'y', role: 'r', optional: true, parallel: null });
    expect(r.open).toBe(1);
    const single = { ...group, parallel: [s('x')] };
    expect(removeMember([s('a'), single], 1, 1, 0)).toEqual({ stages: [s('a')], open: null });
    expect(removeMember([s('a'), single, s('b')], 2, 1, 0)).toEqual({ stages: [s('a'), s('b')], open: 1 });
    const three = { ...group, parallel: [s('x'), s('y'), s('z')] };
    expect(names(removeMember([three], 0, 0, 1).stages)).toEqual(['[x|z]']);
  });

  test.each([
    // from, to, open before, open after, order
    [1, 3, 1, 3, 'acdb'],
    [1, 3, 2, 1, 'acdb'],
    [1, 3, 3, 2, 'acdb'],
    [1, 3, 0, 0, 'acdb'],
    [3, 0, 0, 1, 'dabc'],
    [3, 0, 2, 3, 'dabc'],
    [3, 1, 3, 1, 'adbc'],
  ])('moving %i to %i with %s open leaves %s open', (from, to, open, after, order) => {
    const r = moveStage(abcd, open, from, to);
    expect(names(r.stages).join('')).toBe(order);
    expect(r.open).toBe(after);
  });

  test.each([
    // index, pointer movement in px, zoom, landing position
    [1, 200, 1, 3],
    [1, 200, 2, 2],
    [1, 47, 1, 1],
    [1, 48, 1, 2],
    [0, -500, 1, 0],
    [2, 5000, 1, 3],
  ])('stage %i dragged %i px at zoom %i lands on %i', (index, px, zoom, landing) => {
    expect(dropIndex(index, px / zoom, 4)).toBe(landing);
  });
});

describe('saved stages and missing agents', () => {
  test('every stage of the file is kept; a new stage only with an agent, a new group with one member that has one', () => {
    const group = (members, number) => ({ agent: null, role: null, optional: null, parallel: members, draft: number });
    const fileStages = [s('a'), s(' '), { role: 'review it' }, group([s(''), s('')])];
    const newBlank = [draft('', 1), draft('  ', 2), group([draft('', 3), draft('', 4)], 5), draft(null, 6)];
    const newKept = [draft('x', 7), group([draft('y', 8), draft('', 9)], 10)];
    expect(keptStages([...fileStages, ...newBlank, ...newKept])).toEqual([...fileStages, ...newKept]);
    // a new stage written once is the file's from then on, with or without an agent
    expect(keptStages(newBlank, new Set([2, 5]))).toEqual([newBlank[1], newBlank[2]]);
  });

  test('missing agents in order of first use, members one level deep', () => {
    const deep = { parallel: [{ agent: 'inner', parallel: [s('deeper')] }, s('known'), s('')] };
    const stages = [s('b'), s(''), s('known'), deep, s('b'), s('a')];
    expect(missingStageAgents(stages, new Set(['known']))).toEqual(['b', 'inner', 'a']);
    expect(missingStageAgents(stages, new Set(['a', 'b', 'inner', 'known']))).toEqual([]);
  });

  test('the run form warning', () => {
    expect(runWarning(['x', 'y'])).toBe(
      'Missing Tavrin agents: x, y — create them in ~/.tavrin/agents/ before\n            running.',
    );
  });
});

describe('undo and redo', () => {
  test('twenty-five changes keep twenty entries; undoing all then changing empties redo', () => {
    let history = emptyHistory();
    let copy = { n: 0 };
    for (let i = 1; i <= 25; i++) {
      history = recordChange(history, copy);
      copy = { n: i };
    }
    expect(history.undo).toHaveLength(20);
    const seen = [];
    for (let r = stepHistory(history, copy, 'undo'); r; r = stepHistory(history, copy, 'undo')) {
      history = r.history;
      copy = r.copy;
      seen.push(copy.n);
    }
    expect(seen).toEqual([24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5]);
    expect(history.redo).toHaveLength(20);
    const back = stepHistory(history, copy, 'redo');
    expect(back.copy).toEqual({ n: 6 });
    expect(back.history.undo).toHaveLength(1);
    history = recordChange(history, copy);
    expect(history.redo).toEqual([]);
    expect(stepHistory(emptyHistory(), copy, 'redo')).toBeNull();
  });
});

describe('canvas view', () => {
  test('zoom buttons and the wheel stay within 0.25..2.5; reset shows 100%', () => {
    expect(zoomBy({ x: 0, y: 0, zoom: 2.4 }, 0.15).zoom).toBe(2.5);
    expect(zoomBy({ x: 0, y: 0, zoom: 0.3 }, -0.15).zoom).toBe(0.25);
    expect(viewAfterWheel(initialView(), { deltaX: 0, deltaY: -10000, ctrlKey: true, px: 0, py: 0 }).zoom).toBe(2.5);
    expect(viewAfterWheel(initialView(), { deltaX: 0, deltaY: 10000, metaKey: true, px: 0, py: 0 }).zoom).toBe(0.25);
    expect(zoomPercent(initialView())).toBe('100%');
    expect(zoomPercent({ x: 0, y: 0, zoom: 1.15 })).toBe('115%');
  });

  test('the point under the pointer stays in place', () => {
    const view = { x: 30, y: -20, zoom: 1.2 };
    const next = zoomAt(view, 1.8, 400, 250);
    const canvasPoint = (v, p, pan) => (p - pan) / v;
    expect(canvasPoint(next.zoom, 400, next.x)).toBeCloseTo(canvasPoint(view.zoom, 400, view.x));
    expect(canvasPoint(next.zoom, 250, next.y)).toBeCloseTo(canvasPoint(view.zoom, 250, view.y));
    expect(viewAfterWheel(view, { deltaX: 3, deltaY: 7, px: 0, py: 0 })).toEqual({ x: 27, y: -27, zoom: 1.2 });
    expect(viewAfterWheel(view, { deltaX: 0, deltaY: -100, ctrlKey: true, px: 0, py: 0 }).zoom).toBeCloseTo(1.5);
  });

  // WebKitGTK reports a vertical wheel with Shift held as a horizontal one.
  test.each([
    ['Ctrl+wheel up zooms in', { deltaY: -100, ctrlKey: true }, { zoom: 1.3 }],
    ['Ctrl+wheel down zooms out', { deltaY: 100, ctrlKey: true }, { zoom: 0.7 }],
    ['⌘+wheel zooms', { deltaY: -100, metaKey: true }, { zoom: 1.3 }],
    ['Ctrl+Shift+wheel, arriving horizontal, zooms', { deltaX: -100, ctrlKey: true, shiftKey: true }, { zoom: 1.3 }],
    ['Ctrl with a horizontal scroll and no Shift neither zooms nor pans', { deltaX: -100, ctrlKey: true }, { x: 0, zoom: 1 }],
    ['the wheel alone pans', { deltaX: 4, deltaY: -100 }, { x: -4, y: 100, zoom: 1 }],
    ['Shift+wheel pans sideways', { deltaX: -100, shiftKey: true }, { x: 100, y: 0, zoom: 1 }],
    ['Alt+wheel pans', { deltaY: 50, altKey: true }, { x: 0, y: -50, zoom: 1 }],
  ])('%s', (_, wheel, expected) => {
    const next = viewAfterWheel(initialView(), { deltaX: 0, deltaY: 0, px: 0, py: 0, ...wheel });
    for (const [key, value] of Object.entries(expected)) expect(next[key]).toBeCloseTo(value);
    expect(wheelZoomDelta({ deltaX: 0, deltaY: 0, ...wheel }) !== null).toBe(!!(wheel.ctrlKey || wheel.metaKey));
  });
});

describe('automatic save', () => {
  let state;
  let copy;
  let answers;
  let saved;
  let saver;
  beforeEach(() => {
    vi.useFakeTimers();
    state = { status: 'saved', message: null, sequence: 0 };
    copy = { name: 'Review', description: '', stages: [s('a'), draft('', 1)] };
    answers = [];
    saved = [];
    saver = createAutoSaver(state, {
      copy: () => copy,
      oldFilePath: () => '/h/.tavrin/pipelines/review.yaml',
      save: (args) =>
        new Promise((resolve, reject) => answers.push({ args, resolve, reject })),
      saved: (path) => saved.push(path),
    });
  });
  afterEach(() => vi.useRealTimers());

  test('800 ms after the last change it saves the kept stages', async () => {
    saver.schedule();
    vi.advanceTimersByTime(500);
    saver.schedule();
    vi.advanceTimersByTime(799);
    expect(answers).toHaveLength(0);
    expect(state.status).toBe('unsaved');
    vi.advanceTimersByTime(1);
    expect(state.status).toBe('saving');
    expect(answers[0].args).toEqual({ name: 'Review', description: '', stages: [s('a')], oldFilePath: '/h/.tavrin/pipelines/review.yaml' });
    answers[0].resolve('/h/.tavrin/pipelines/review.yaml');
    await vi.runAllTimersAsync();
    expect(state.status).toBe('saved');
    expect(saved).toEqual(['/h/.tavrin/pipelines/review.yaml']);
  });

  test('an empty name is an error; no stage with an agent stays unsaved; nothing is sent', () => {
    copy.name = '  ';
    saver.schedule();
    vi.advanceTimersByTime(800);
    expect(state).toMatchObject({ status: 'error', message: 'Name is required' });
    copy = { name: 'x', description: '', stages: [draft(' ', 2)] };
    saver.schedule();
    vi.advanceTimersByTime(800);
    expect(state.status).toBe('unsaved');
    expect(answers).toHaveLength(0);
  });

  test('a late answer of an earlier save never wins', async () => {
    saver.schedule();
    vi.advanceTimersByTime(800);
    saver.schedule();
    vi.advanceTimersByTime(800);
    expect(state.sequence).toBe(2);
    answers[1].resolve('/second.yaml');
    await vi.runAllTimersAsync();
    expect(state.status).toBe('saved');
    answers[0].resolve('/first.yaml');
    await vi.runAllTimersAsync();
    expect(state.status).toBe('unsaved');
    expect(saved).toEqual(['/second.yaml']);
    saver.schedule();
    vi.advanceTimersByTime(800);
    saver.schedule();
    vi.advanceTimersByTime(800);
    answers[2].reject(new Error('disk full'));
    await vi.runAllTimersAsync();
    expect(state.status).toBe('unsaved');
    answers[3].reject('no space');
    await vi.runAllTimersAsync();
    expect(state).toMatchObject({ status: 'error', message: 'no space' });
  });

  test('an answer that arrives while a later change waits leaves it unsaved, and the file path is kept', async () => {
    for (const settle of [(a) => a.resolve('/first.yaml'), (a) => a.reject('no space')]) {
      saver.schedule();
      vi.advanceTimersByTime(800);
      saver.schedule();
      settle(answers.at(-1));
      await Promise.resolve();
      await Promise.resolve();
      expect(state.status).toBe('unsaved');
      vi.advanceTimersByTime(800);
      answers.at(-1).resolve('/second.yaml');
      await vi.runAllTimersAsync();
      expect(state).toMatchObject({ status: 'saved', message: null });
    }
    expect(saved).toEqual(['/first.yaml', '/second.yaml', '/second.yaml']);
  });

  test('a hand-written stage without an agent is saved; a new one is not until it has one, then always', async () => {
    copy = { name: 'Review', description: '', stages: [s('a'), { name: 'stage-1', role: 'review it' }, draft('', 1)] };
    const sent = async () => {
      saver.schedule();
      vi.advanceTimersByTime(800);
      answers.at(-1).resolve('/h/.tavrin/pipelines/review.yml');
      await vi.runAllTimersAsync();
      return answers.at(-1).args.stages;
    };
    expect(await sent()).toEqual([s('a'), { name: 'stage-1', role: 'review it' }]);
    expect(copy.stages.map((st) => saver.leftOut(st))).toEqual([false, false, true]);
    copy = { ...copy, stages: [s('a'), copy.stages[1], draft('b', 1)] };
    expect(await sent()).toEqual([s('a'), { name: 'stage-1', role: 'review it' }, s('b')]);
    copy = { ...copy, stages: [s('a'), copy.stages[1], draft('', 1)] };
    expect(await sent()).toEqual([s('a'), { name: 'stage-1', role: 'review it' }, s('')]);
    expect(saver.leftOut(copy.stages[2])).toBe(false);
  });

  test('a pending save runs at once when flushed, and only then', () => {
    saver.flush();
    expect(answers).toHaveLength(0);
    saver.schedule();
    saver.flush();
    expect(answers).toHaveLength(1);
    vi.advanceTimersByTime(2000);
    expect(answers).toHaveLength(1);
  });
});

describe('chain layout', () => {
  test('tops follow the heights of closed stages, open stages and open groups, with a connector between', () => {
    const group = appendGroup([]).stages[0];
    expect(chainLayout([s('a'), group, s('b')], null)).toEqual({ tops: [0, 96, 258], heights: [56, 122, 56], tail: 314 });
    expect(chainLayout([s('a'), group, s('b')], 1).tops).toEqual([0, 96, 354]);
    expect(chainLayout([s('a'), group, s('b')], 0).tops).toEqual([0, 152, 314]);
    expect(chainLayout([], null)).toEqual({ tops: [], heights: [], tail: 0 });
  });

  const long = chainLayout(Array.from({ length: 200 }, (_, i) => s(`a${i}`)), null);
  test.each([
    // pan y, zoom, canvas height, drawn indices
    [0, 1, 600, [0, 9]],
    [-9600, 1, 600, [98, 109]],
    [0, 0.25, 600, [0, 28]],
    [-1e6, 1, 600, [200, 200]],
    [0, 2.5, 0, [0, 3]],
  ])('pan %i at zoom %f over %i px with a margin of 200 spans %j', (y, zoom, height, span) => {
    expect(visibleSpan(long, { x: 0, y, zoom }, height, 200)).toEqual(span);
  });

  test('a new layout draws what is in view; a pan keeps the drawn nodes until one in view is missing', () => {
    const view = { x: 0, y: 0, zoom: 1 };
    const loaded = drawnSpan(null, long, view, 600);
    expect(loaded).toEqual({ layout: long, first: 0, last: 7 });
    expect(drawnSpan(loaded, long, { ...view, y: -50 }, 600)).toBe(loaded);
    const widened = drawnSpan(loaded, long, { ...view, y: -100 }, 600);
    expect(widened).toEqual({ layout: long, first: 0, last: 10 });
    expect(drawnSpan(widened, long, { ...view, y: -100, zoom: 0.85 }, 600)).toBe(widened);
    expect(drawnSpan(widened, long, { ...view, y: -400 }, 600)).toEqual({ layout: long, first: 2, last: 13 });
    const edited = chainLayout(Array.from({ length: 200 }, (_, i) => s(`a${i}`)), 0);
    expect(drawnSpan(widened, edited, { ...view, y: -50 }, 600)).toEqual({ layout: edited, first: 0, last: 7 });
  });
});
