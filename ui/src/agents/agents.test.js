import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { uiStore } from '../stores/ui.svelte.js';
import { sessionsStore } from '../terminal/sessions.svelte.js';
import AgentsPanel from './AgentsPanel.svelte';
import { modelFamily, modelLabel, initialLetter, agentPathLabel, projectSections, tavrinAgentRecord } from './display.js';

const fake = vi.hoisted(() => ({ calls: [], replies: {}, runs: [] }));
vi.mock('../boot/persist.js', () => ({ persistItem: () => {}, removePersistedItem: () => {}, persistLater: () => {} }));
vi.mock('../platform/core.js', () => ({
  invoke: (cmd, args) => {
    fake.calls.push([cmd, args]);
    const reply = fake.replies[cmd];
    if (typeof reply === 'function') return reply(args);
    if (reply instanceof Error) return Promise.reject(reply);
    return Promise.resolve(reply ?? null);
  },
}));
vi.mock('../pipelines/runner.svelte.js', () => ({
  uiPipelineRunner: { startRun: (...args) => (fake.runs.push(args), Promise.resolve('run-1')) },
}));

const claude = (name, extra = {}) => ({
  name,
  description: `${name} agent`,
  model: 'sonnet',
  tools: ['Read'],
  disallowed_tools: [],
  permission_mode: null,
  memory: null,
  max_turns: null,
  background: null,
  isolation: null,
  skills: [],
  system_prompt: 'one\ntwo',
  file_path: `/home/u/.claude/agents/${name}.md`,
  source: 'user',
  ...extra,
});
const own = (name, extra = {}) => ({ name, description: 'mine', binary: 'codex', prompt: 'p', file_path: `/home/u/.tavrin/agents/${name}.yaml`, ...extra });
const pipe = (name, stages) => ({ name, description: '', stages, file_path: `/home/u/.tavrin/pipelines/${name}.yaml` });

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await Promise.resolve();
    await tick();
  }
};
const byText = (container, selector, text) => [...container.querySelectorAll(selector)].find((e) => e.textContent.trim().startsWith(text));
const rowNamed = (container, name) => [...container.querySelectorAll('.row')].find((r) => r.querySelector('.row-name').textContent === name);
const highlightedRows = (container) => [...container.querySelectorAll('.row.selected .row-name')].map((e) => e.textContent);
const commands = () => fake.calls.map(([cmd]) => cmd);

async function openPanel() {
  const view = render(AgentsPanel);
  await settle();
  return view;
}

beforeEach(() => {
  fake.calls.length = 0;
  fake.runs.length = 0;
  fake.replies = { list_agents: [claude('zed'), claude('alpha')], list_tavrin_agents: [], list_pipelines: [], list_skills: [] };
  for (const s of [...sessionsStore.sessions]) sessionsStore.kill(s.id);
  uiStore.openOverlay('agents');
  globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
  // jsdom has no pointer events; mouse events carry the same fields
  globalThis.PointerEvent ??= class PointerEvent extends MouseEvent {};
});
afterEach(() => cleanup());

describe('display helpers', () => {
  test.each([
    ['claude-opus-4', 'opus', 'opus'],
    ['Opus', 'Opus', ''],
    ['', '—', ''],
    [null, '—', ''],
    ['my-haiku-sonnet', 'sonnet', 'sonnet'],
    ['gpt-4', 'gpt-4', ''],
  ])('%s is labelled %s, family %s', (model, label, family) => {
    expect(modelLabel(model)).toBe(label);
    expect(modelFamily(model)).toBe(family);
  });

  test('letters, paths and notes sections', () => {
    expect([initialLetter('émile'), initialLetter(''), initialLetter(null)]).toEqual(['É', '?', '?']);
    expect([agentPathLabel('/home/u/x.md'), agentPathLabel('')]).toEqual(['~/x.md', '']);
    const twenty = Array.from({ length: 20 }, (_, i) => `line ${i}`).join('\n');
    const content = `intro\n# One\n${twenty}\n## Empty\n\n   \n### Three\n  kept\n#NoSpace\n#### Deep`;
    expect(projectSections(content)).toEqual([
      { title: 'One', lines: [...twenty.split('\n')] },
      { title: 'Three', lines: ['  kept', '#NoSpace', '#### Deep'] },
    ]);
  });

  test('an edited own agent keeps its one_shot and env; a new one has none', () => {
    const fields = { name: ' my agent ', description: ' d ', binary: 'claude', model: '', prompt: 'x' };
    expect(tavrinAgentRecord(fields, null)).toEqual({
      name: 'my agent', description: 'd', binary: 'claude', model: null, prompt: 'x', one_shot: null, env: {}, file_path: '',
    });
    const stored = own('a', { one_shot: '-p {prompt}', env: { PORT: '8080' } });
    expect(tavrinAgentRecord({ ...fields, model: 'o3' }, stored)).toMatchObject({ model: 'o3', one_shot: '-p {prompt}', env: { PORT: '8080' } });
  });
});

describe('agents workspace', () => {
  test('the first Claude agent of the native order is selected and shown; the tab counts Claude agents', async () => {
    fake.replies.list_tavrin_agents = [own('mine')];
    const { container } = await openPanel();
    expect(highlightedRows(container)).toEqual(['zed']);
    expect(container.querySelector('.detail .name').textContent).toBe('zed');
    expect(byText(container, '.tab', 'Agents').textContent).toBe('Agents2');
    expect([...container.querySelectorAll('.section-label')].map((e) => e.textContent)).toEqual(['Tavrin Agents', 'Claude Agents']);
    await fireEvent.click(rowNamed(container, 'mine'));
    expect(highlightedRows(container)).toEqual(['mine']);
    expect(container.querySelector('.detail .name').textContent).toBe('mine');
  });

  test('a list that fails to load keeps the others and shows its message', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.replies.list_tavrin_agents = new Error('Permission denied (os error 13)');
    fake.replies.list_pipelines = [pipe('review', [])];
    const { container } = await openPanel();
    expect(container.querySelector('.load-error').textContent).toBe('Failed to load: Permission denied (os error 13)');
    expect(highlightedRows(container)).toEqual(['zed']);
    expect(byText(container, '.tab', 'Pipelines').textContent).toBe('Pipelines1');
    expect(consoleError).toHaveBeenCalledWith('Failed to load:', fake.replies.list_tavrin_agents);
    consoleError.mockRestore();
  });

  test('Escape leaves the Claude-agent form first, then closes the workspace', async () => {
    const { container } = await openPanel();
    await fireEvent.click(byText(container, 'button', 'Edit'));
    expect(container.querySelector('.title').textContent).toBe('Edit: zed');
    expect(container.querySelector('input[placeholder="my-agent"]').disabled).toBe(true);
    await fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(container.querySelector('.detail .name').textContent).toBe('zed');
    expect(uiStore.activeOverlay).toBe('agents');
    await fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(uiStore.activeOverlay).toBe('none');
  });

  test('a new Claude agent needs a name, then saves the record and selects it', async () => {
    const { container } = await openPanel();
    await fireEvent.click(byText(container, 'button', 'New Claude Agent'));
    const name = container.querySelector('input[placeholder="my-agent"]');
    await fireEvent.input(name, { target: { value: '   ' } });
    await fireEvent.click(byText(container, 'button', 'Save'));
    expect(container.querySelector('.error').textContent).toBe('Name is required');
    expect(commands()).not.toContain('save_agent');
    await fireEvent.input(name, { target: { value: ' new ' } });
    await fireEvent.input(container.querySelector('input[placeholder="What this agent does"]'), { target: { value: 'does' } });
    await fireEvent.click(byText(container, 'label', 'Bash').querySelector('input'));
    fake.replies.list_agents = [claude('zed'), claude(' new ')];
    await fireEvent.click(byText(container, 'button', 'Save'));
    await settle();
    const saved = fake.calls.find(([cmd]) => cmd === 'save_agent')[1].agent;
    expect(saved).toMatchObject({ name: ' new ', tools: ['Read', 'Grep', 'Glob', 'Edit', 'Write'], model: 'sonnet', permission_mode: 'default' });
    expect(container.querySelector('.detail .name').textContent).toBe(' new ');
  });

  test('a select shows no choice for a value outside its list, and saving keeps the value', async () => {
    fake.replies.list_agents = [claude('zed', { model: 'claude-opus-4-1', permission_mode: 'plan', memory: 'local' })];
    const { container } = await openPanel();
    await fireEvent.click(byText(container, 'button', 'Edit'));
    await settle();
    const selectOf = (label) => byText(container, '.field', label).querySelector('select');
    expect([selectOf('Model'), selectOf('Permission Mode'), selectOf('Memory')].map((s) => s.selectedIndex)).toEqual([-1, 1, -1]);
    await fireEvent.click(byText(container, 'button', 'Save'));
    await settle();
    expect(fake.calls.find(([cmd]) => cmd === 'save_agent')[1].agent).toMatchObject({ model: 'claude-opus-4-1', memory: 'local' });
  });

  test('an agent with no model selects none; picking one stores it', async () => {
    fake.replies.list_agents = [claude('zed', { model: '' })];
    const { container } = await openPanel();
    await fireEvent.click(byText(container, 'button', 'Edit'));
    await settle();
    const model = byText(container, '.field', 'Model').querySelector('select');
    expect(model.selectedIndex).toBe(-1);
    await fireEvent.change(model, { target: { value: 'haiku' } });
    await fireEvent.click(byText(container, 'button', 'Save'));
    await settle();
    expect(fake.calls.find(([cmd]) => cmd === 'save_agent')[1].agent.model).toBe('haiku');
  });

  test('an own agent whose binary is none of the choices selects none', async () => {
    fake.replies.list_tavrin_agents = [own('mine', { binary: '/opt/bin/agent' })];
    const { container } = await openPanel();
    await fireEvent.click(rowNamed(container, 'mine'));
    await fireEvent.click(byText(container, 'button', 'Edit'));
    await settle();
    expect(byText(container, '.field', 'Binary').querySelector('select').selectedIndex).toBe(-1);
  });

  test('a Claude agent is deleted through the dialog; a failure stays in the dialog', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { container } = await openPanel();
    await fireEvent.click(byText(container, 'button', 'Delete'));
    expect(container.querySelector('.dialog p').textContent).toBe('Delete agent zed?');
    await fireEvent.click(container.querySelector('.backdrop'));
    expect(container.querySelector('.dialog')).toBeNull();
    await fireEvent.click(byText(container, 'button', 'Delete'));
    fake.replies.delete_agent = new Error('Operation not permitted (os error 1)');
    await fireEvent.click(byText(container, '.dialog button', 'Delete'));
    await settle();
    expect(container.querySelector('.dialog-error').textContent).toBe('Operation not permitted (os error 1)');
    fake.replies.delete_agent = null;
    fake.replies.list_agents = [claude('alpha')];
    await fireEvent.click(byText(container, '.dialog button', 'Delete'));
    await settle();
    expect(container.querySelector('.dialog')).toBeNull();
    expect(fake.calls.filter(([cmd]) => cmd === 'delete_agent').at(-1)[1]).toEqual({ name: 'zed' });
    expect(highlightedRows(container)).toEqual(['alpha']);
    consoleError.mockRestore();
  });

  test('an own agent saved from the editor keeps its env; a failed deletion shows in its view', async () => {
    fake.replies.list_tavrin_agents = [own('mine', { env: { K: 'v' }, one_shot: null })];
    const { container } = await openPanel();
    await fireEvent.click(rowNamed(container, 'mine'));
    fake.replies.delete_tavrin_agent = new Error("Agent 'mine' not found");
    await fireEvent.click(byText(container, 'button', 'Delete'));
    await settle();
    expect(container.querySelector('[role=alert]').textContent).toBe("Agent 'mine' not found");
    await fireEvent.click(byText(container, 'button', 'Edit'));
    const select = container.querySelector('select');
    await fireEvent.change(select, { target: { value: '' } });
    const path = container.querySelector('input[placeholder="/usr/local/bin/my-agent"]');
    await fireEvent.click(byText(container, 'button', 'Save'));
    expect(container.querySelector('.error').textContent).toBe('Program path is required');
    await fireEvent.input(path, { target: { value: '/opt/bin/agent' } });
    await fireEvent.click(byText(container, 'button', 'Save'));
    await settle();
    expect(fake.calls.find(([cmd]) => cmd === 'save_tavrin_agent')[1].agent).toEqual({
      name: 'mine', description: 'mine', binary: '/opt/bin/agent', model: null, prompt: 'p', one_shot: null, env: { K: 'v' }, file_path: '',
    });
  });

  test('the project tab without a session, and with one that has no notes', async () => {
    const { container } = await openPanel();
    await fireEvent.click(byText(container, '.tab', 'Project'));
    expect(container.querySelector('.project').textContent.trim()).toBe('Open a Claude session to see project configuration.');
    fake.replies.get_project_config = { exists: false, content: '', cwd: '/w', config_path: '/w/.claude/CLAUDE.md' };
    fake.replies.list_project_agents = [];
    sessionsStore.create({ name: 'claude', cwd: '/w' });
    await settle();
    expect(fake.calls).toContainEqual(['get_project_config', { cwd: '/w' }]);
    expect(container.querySelector('.project').textContent).toContain('No project-specific configuration.');
    expect(container.querySelector('code').textContent).toBe('"set up a project pipeline for this codebase"');
  });

  test('a project that fails to load says why', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.replies.get_project_config = new Error('Permission denied (os error 13)');
    fake.replies.list_project_agents = [];
    sessionsStore.create({ name: 'claude', cwd: '/w' });
    const { container } = await openPanel();
    expect([...container.querySelectorAll('.load-error')].map((e) => e.textContent)).toEqual([
      'Failed to load the project: Permission denied (os error 13)',
    ]);
    fake.replies.get_project_config = { exists: false, content: '', cwd: '/v', config_path: '/v/CLAUDE.md' };
    sessionsStore.create({ name: 'claude', cwd: '/v' });
    await settle();
    expect(container.querySelector('.load-error')).toBeNull();
    error.mockRestore();
  });
});

describe('pipelines tab', () => {
  test('a new pipeline is saved after its first change and re-selected without reloading the working copy', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fake.replies.list_agents = [claude('reviewer')];
    const { container } = await openPanel();
    await fireEvent.click(byText(container, '.tab', 'Pipelines'));
    expect(container.querySelector('.list-text').textContent).toBe('No pipelines yet. Create one to orchestrate your agents.');
    await fireEvent.click(byText(container, 'button', 'New Pipeline'));
    await vi.advanceTimersByTimeAsync(1);
    expect(container.querySelector('.status').textContent).toBe('unsaved');
    await fireEvent.click(byText(container, '.chain-button', 'Stage'));
    await fireEvent.change(container.querySelector('.stage-form select'), { target: { value: 'reviewer' } });
    await fireEvent.click(container.querySelector('.node[data-index="0"]'));
    expect(commands()).not.toContain('save_pipeline');
    const path = '/home/u/.tavrin/pipelines/new-pipeline.yaml';
    fake.replies.save_pipeline = () => {
      fake.replies.list_pipelines = [pipe('New Pipeline', [{ name: 'reviewer', agent: 'reviewer', role: '' }])];
      fake.replies.list_pipelines[0].file_path = path;
      return Promise.resolve(path);
    };
    await vi.advanceTimersByTimeAsync(800);
    await settle();
    expect(fake.calls.find(([cmd]) => cmd === 'save_pipeline')[1]).toEqual({
      name: 'New Pipeline',
      description: '',
      stages: [{ agent: 'reviewer', role: '', optional: null, parallel: null }],
      oldFilePath: null,
    });
    expect(container.querySelector('.status').textContent).toBe('saved');
    expect(highlightedRows(container)).toEqual(['New Pipeline']);
    expect(container.querySelectorAll('.chain .node')).toHaveLength(2);
    expect(container.querySelector('.stage-form select').value).toBe('reviewer');
    expect(byText(container, '.small-button', 'Undo')).toBeTruthy();
    expect(container.querySelector('.warning')).toBeNull();
    vi.useRealTimers();
  });

  test('Escape closes an open stage and leaves the workspace open; the run form warns and launches', async () => {
    fake.replies.list_pipelines = [pipe('Review', [{ name: 'a', agent: 'ghost', role: 'r' }, { name: 'b', agent: 'alpha' }])];
    const { container } = await openPanel();
    await fireEvent.click(byText(container, '.tab', 'Pipelines'));
    await fireEvent.click(rowNamed(container, 'Review'));
    expect(container.querySelector('.editor .warning').textContent.trim()).toBe('Missing agents: ghost');
    const node = container.querySelector('.node[data-index="1"]');
    await fireEvent.pointerDown(node, { button: 0, clientY: 10 });
    await fireEvent.pointerUp(node, { button: 0, clientY: 12 });
    expect(container.querySelector('.stage-form')).not.toBeNull();
    await fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(container.querySelector('.stage-form')).toBeNull();
    expect(uiStore.activeOverlay).toBe('agents');
    await fireEvent.click(byText(container, 'button', 'Run Pipeline'));
    expect(container.querySelector('.run-title').textContent).toBe(' Run: Review');
    expect(container.querySelector('.run-form .warning').textContent).toBe(
      'Missing Tavrin agents: ghost — create them in ~/.tavrin/agents/ before\n            running.',
    );
    const launch = byText(container, 'button', 'Launch Pipeline');
    expect(launch.disabled).toBe(true);
    await fireEvent.input(container.querySelector('textarea'), { target: { value: ' fix it ' } });
    fake.replies.resolve_dir = ({ path }) => Promise.resolve({ path, isDirectory: path !== '~/does/not/exist' });
    const dir = container.querySelector('.run-form input');
    await fireEvent.input(dir, { target: { value: '~/does/not/exist' } });
    await fireEvent.click(launch);
    await settle();
    expect(fake.runs).toEqual([]);
    expect(container.querySelector('.run-form .dir-error').textContent).toBe('No such directory');
    expect(dir.getAttribute('aria-invalid')).toBe('true');
    await fireEvent.input(dir, { target: { value: '~' } });
    expect(container.querySelector('.run-form .dir-error')).toBeNull();
    await fireEvent.click(launch);
    await settle();
    expect(fake.runs).toEqual([['/home/u/.tavrin/pipelines/Review.yaml', ' fix it ', '~']]);
    expect(uiStore.activeOverlay).toBe('none');
  });

  test('a long chain draws only the stages in view; panning draws the others', async () => {
    const stages = Array.from({ length: 200 }, (_, i) => ({ name: `s${i}`, agent: `a${i}`, role: '' }));
    fake.replies.list_pipelines = [pipe('Long', stages)];
    const { container } = await openPanel();
    await fireEvent.click(byText(container, '.tab', 'Pipelines'));
    await fireEvent.click(rowNamed(container, 'Long'));
    const drawn = () => [...container.querySelectorAll('.chain .node')].map((node) => Number(node.dataset.index));
    expect(drawn()).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    await fireEvent.wheel(container.querySelector('.canvas'), { deltaY: 9600 });
    expect(drawn()[0]).toBe(98);
    expect(container.querySelector('.node[data-index="100"] .node-agent').textContent).toBe('a100');
  });

  test('a hand-written review.yml keeps all four stages and its name; a new blank stage is shown not saved', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // as the listing gives a file whose last stage has a role and no agent
    const file = '/home/u/.tavrin/pipelines/review.yml';
    const stages = [
      { name: 'planner', agent: 'planner', role: 'Plan it' },
      { name: 'coder', agent: 'coder' },
      { name: 'tester', agent: 'tester', optional: true },
      { name: 'stage-1', role: 'Review the result' },
    ];
    fake.replies.list_pipelines = [{ name: 'Review', description: 'old', stages, file_path: file }];
    fake.replies.save_pipeline = () => Promise.resolve(file);
    const { container } = await openPanel();
    await fireEvent.click(byText(container, '.tab', 'Pipelines'));
    await fireEvent.click(rowNamed(container, 'Review'));
    const saves = () => fake.calls.filter(([cmd]) => cmd === 'save_pipeline').map(([, args]) => args);

    await fireEvent.input(container.querySelector('.description-field'), { target: { value: 'new' } });
    await vi.advanceTimersByTimeAsync(800);
    await settle();
    expect(saves()).toEqual([{ name: 'Review', description: 'new', stages, oldFilePath: file }]);
    expect(container.querySelector('.unsaved-badge')).toBeNull();

    await fireEvent.click(byText(container, '.chain-button', 'Stage'));
    await fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    await vi.advanceTimersByTimeAsync(800);
    await settle();
    expect(saves()).toHaveLength(2);
    expect(saves()[1].stages).toEqual(stages);
    expect([...container.querySelectorAll('.unsaved-badge')].map((b) => b.closest('.node').dataset.index)).toEqual(['4']);
    vi.useRealTimers();
  });

  test('a drag reorders the chain; a change made just before the editor goes away is saved at once', async () => {
    const stages = ['a', 'b', 'c', 'd'].map((agent) => ({ name: agent, agent, role: '' }));
    fake.replies.list_pipelines = [pipe('Four', stages)];
    fake.replies.save_pipeline = () => Promise.resolve('/home/u/.tavrin/pipelines/Four.yaml');
    const { container } = await openPanel();
    await fireEvent.click(byText(container, '.tab', 'Pipelines'));
    await fireEvent.click(rowNamed(container, 'Four'));
    const node = container.querySelector('.node[data-index="1"]');
    await fireEvent.pointerDown(node, { button: 0, clientY: 100 });
    await fireEvent.pointerMove(node, { clientY: 200 });
    expect(node.style.transform).toBe('translateY(100px)');
    await fireEvent.pointerMove(node, { clientY: 300 });
    await fireEvent.pointerUp(node, { clientY: 300 });
    const agentsShown = () => [...container.querySelectorAll('.node > .node-head .node-agent')].map((e) => e.textContent);
    expect(agentsShown()).toEqual(['a', 'c', 'd', 'b']);
    expect(commands()).not.toContain('save_pipeline');
    await fireEvent.click(byText(container, '.tab', 'Agents'));
    expect(fake.calls.find(([cmd]) => cmd === 'save_pipeline')[1].stages.map((st) => st.agent)).toEqual(['a', 'c', 'd', 'b']);
  });
});
