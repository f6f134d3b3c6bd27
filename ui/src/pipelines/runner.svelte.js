// The page's own pipeline runner: one interactive claude session per stage, the stage prompt typed once the
// agent has started in that session and is idle, the next stage once it has been active and fallen idle again (or
// when the user advances). An agent that ends before its stage completed fails the stage, and the run unless the
// stage is optional. Runs live in the page's memory only.
import { invoke } from '../platform/core.js';
import { sessionsStore } from '../terminal/sessions.svelte.js';
import { noteSessionInput } from '../terminal/activity.js';
import { screenText } from '../terminal/screen_text.js';

/**
 * @typedef {object} UiStageRun
 * @property {string} name
 * @property {string} agent
 * @property {string} role
 * @property {boolean} optional its failure does not fail the run
 * @property {'pending' | 'running' | 'completed' | 'failed' | 'cancelled'} status
 * @property {number | null} sessionId
 * @property {number | null} startedAt ms since the epoch
 * @property {boolean} agentSeen the agent has been seen holding the session's terminal
 * @property {boolean} promptInjected the stage prompt has been typed into the session
 * @property {boolean} wasActive the session has been seen active after the prompt was typed
 * @property {string} output what the session's terminal showed at the last look
 *
 * @typedef {object} UiPipelineRun
 * @property {string} id
 * @property {string} pipelineName
 * @property {string} pipelineFile
 * @property {string} task
 * @property {string} cwd
 * @property {'running' | 'completed' | 'failed' | 'cancelled'} status
 * @property {UiStageRun[]} stages
 * @property {number} currentStageIndex equals the number of stages once all have run
 * @property {number} startedAt ms since the epoch
 * @property {number | null} finishedAt
 * @property {Record<string, string> | null} envVars the variables of the profile the run was started with
 * @property {string | undefined} profileId that profile, given to every stage session as its own
 */

export const POLL_MS = 2000;
// An agent not seen in its terminal this long after its stage started did not start.
export const START_GRACE_MS = 10000;

/** The stages run one after another; the members of a parallel group become consecutive stages. */
export function flattenStages(stages) {
  const flat = [];
  for (const stage of stages ?? []) {
    const members = stage.parallel ? stage.parallel : [stage];
    for (const member of members) {
      flat.push({
        name: member.name || member.agent || 'stage',
        agent: member.agent || '',
        role: member.role || '',
        optional: member.optional === true,
        status: 'pending',
        sessionId: null,
        startedAt: null,
        agentSeen: false,
        promptInjected: false,
        wasActive: false,
        output: '',
      });
    }
  }
  return flat;
}

/** The text typed into a stage's session (without the closing carriage return). */
export function buildStagePrompt(stage, task, index, total) {
  let prompt = `## Pipeline Stage ${index + 1}/${total}: ${stage.agent}\n\n`;
  if (stage.role) prompt += `**Your role:** ${stage.role}\n\n`;
  return prompt + `## Task\n\n${task}`;
}

/** A run's working directory: trailing slashes removed, the root kept, "~" for nothing. */
export function runDirectory(cwd) {
  const text = cwd ?? '';
  return text.replace(/\/+$/, '') || (text.startsWith('/') ? '/' : '~');
}

const state = $state({ runs: /** @type {UiPipelineRun[]} */ ([]), activeRunId: /** @type {string | null} */ (null) });
let pollTimer = null;
// a round still waiting for its answers
let polling = false;

const findRun = (runId) => state.runs.find((r) => r.id === runId);
const activeRun = $derived(findRun(state.activeRunId));

// A failed run stays the active one, so its stage overview keeps showing what failed.
function finish(run, status) {
  run.status = status;
  run.finishedAt = Date.now();
  if (state.activeRunId === run.id && status !== 'failed') state.activeRunId = null;
}

/** Keeps what the stage's terminal shows, for the stage overview. */
function lookAtOutput(stage) {
  if (stage.sessionId === null) return;
  const text = screenText(stage.sessionId);
  if (text && text !== stage.output) stage.output = text;
}

function startStageSession(run, index) {
  const stage = run.stages[index];
  stage.status = 'running';
  stage.startedAt = Date.now();
  stage.agentSeen = false;
  stage.promptInjected = false;
  stage.wasActive = false;
  const session = sessionsStore.create({
    command: 'claude',
    cwd: run.cwd,
    name: `${run.pipelineName}: ${stage.agent}`,
    spaceId: sessionsStore.activeSession?.spaceId ?? 'default',
    profileId: run.profileId,
  });
  stage.sessionId = session.id;
  sessionsStore.activate(session.id);
}

function endStage(stage, status) {
  lookAtOutput(stage);
  stage.status = status;
}

function failStage(run, stage) {
  endStage(stage, 'failed');
  if (stage.optional) advanceRun(run);
  else finish(run, 'failed');
}

function advanceRun(run) {
  run.currentStageIndex += 1;
  if (run.currentStageIndex >= run.stages.length) finish(run, 'completed');
  else startStageSession(run, run.currentStageIndex);
}

function injectPrompt(run, stage) {
  stage.promptInjected = true;
  const sessionId = stage.sessionId;
  const data = buildStagePrompt(stage, run.task, run.currentStageIndex, run.stages.length) + '\r';
  invoke('write_pty', { sessionId, data }).then(
    () => {
      sessionsStore.updateStatus(sessionId, 'active');
      // typed on the user's behalf, so the session waits for the answer as after a line the user typed
      noteSessionInput(sessionId, data);
    },
    (error) => console.error(`[Tavrin] Failed to inject prompt for stage ${stage.name}:`, error),
  );
}

/** Whether a program other than the session's shell holds its terminal: "program", "shell", null once unknown. */
async function foreground(sessionId) {
  try {
    return await invoke('get_pty_foreground', { sessionId });
  } catch {
    // the terminal has not started yet
    return undefined;
  }
}

async function pollStageSessions() {
  if (polling) return;
  polling = true;
  try {
    const current = [];
    for (const run of state.runs) {
      if (run.status !== 'running') continue;
      const stage = run.stages[run.currentStageIndex];
      if (!stage || stage.status !== 'running' || stage.sessionId === null) continue;
      if (!sessionsStore.get(stage.sessionId)) continue;
      current.push([run, stage, foreground(stage.sessionId)]);
    }
    for (const [run, stage, asked] of current) {
      const holder = await asked;
      // cancelled or advanced by hand meanwhile
      if (run.status !== 'running' || run.stages[run.currentStageIndex] !== stage || stage.status !== 'running') continue;
      const session = sessionsStore.get(stage.sessionId);
      if (!session) continue;
      pollStage(run, stage, session, holder);
    }
  } finally {
    polling = false;
  }
  if (!state.runs.some((r) => r.status === 'running')) stopPolling();
}

function pollStage(run, stage, session, holder) {
  lookAtOutput(stage);
  if (holder === 'program') stage.agentSeen = true;
  const gone = holder === 'shell' || holder === null;
  const ended = stage.agentSeen ? gone : gone && Date.now() - stage.startedAt >= START_GRACE_MS;
  if (ended || session.status === 'error') {
    failStage(run, stage);
    return;
  }
  if (!stage.promptInjected) {
    if (session.status === 'idle' && holder === 'program') injectPrompt(run, stage);
    return;
  }
  if (session.status === 'active' && !stage.wasActive) stage.wasActive = true;
  if (session.status === 'idle' && stage.wasActive) {
    endStage(stage, 'completed');
    advanceRun(run);
  }
}

function startPolling() {
  if (pollTimer === null) pollTimer = setInterval(pollStageSessions, POLL_MS);
}

function stopPolling() {
  clearInterval(pollTimer);
  pollTimer = null;
}

export const uiPipelineRunner = {
  /** @returns {UiPipelineRun[]} */
  get runs() {
    return state.runs;
  },
  get activeRunId() {
    return state.activeRunId;
  },
  /** @returns {UiPipelineRun | undefined} */
  get activeRun() {
    return activeRun;
  },

  init() {},

  /**
   * Starts a run of the definition stored at `pipelineFile` and answers its id. `envVars` are the variables of
   * the chosen profile; `profileId` names that profile, which every stage session then takes as its own (the
   * default profile is best left out: the sessions then follow their space's profile).
   * @param {string} pipelineFile
   * @param {string} task
   * @param {string} cwd
   * @param {Record<string, string> | null} [envVars]
   * @param {string} [profileId]
   * @returns {Promise<string>}
   */
  async startRun(pipelineFile, task, cwd, envVars = null, profileId = undefined) {
    const definitions = await invoke('list_pipelines');
    const definition = definitions.find((d) => d.file_path === pipelineFile);
    if (!definition) throw new Error('Pipeline not found');
    state.runs.push({
      id: crypto.randomUUID(),
      pipelineName: definition.name,
      pipelineFile,
      task,
      cwd: runDirectory(cwd),
      status: 'running',
      stages: flattenStages(definition.stages),
      currentStageIndex: 0,
      startedAt: Date.now(),
      finishedAt: null,
      envVars: envVars ?? null,
      profileId: profileId && profileId !== 'default' ? profileId : undefined,
    });
    const run = state.runs[state.runs.length - 1];
    state.activeRunId = run.id;
    if (run.stages.length === 0) finish(run, 'completed');
    else startStageSession(run, 0);
    startPolling();
    return run.id;
  },

  cancelRun(runId) {
    const run = findRun(runId);
    // a finished run keeps its state and its sessions
    if (!run || run.status !== 'running') return;
    finish(run, 'cancelled');
    const stage = run.stages[run.currentStageIndex];
    if (!stage) return;
    if (stage.status === 'running') endStage(stage, 'cancelled');
    if (stage.sessionId !== null) sessionsStore.kill(stage.sessionId);
  },

  advanceCurrentStage(runId) {
    const run = findRun(runId);
    if (!run || run.status !== 'running') return;
    const stage = run.stages[run.currentStageIndex];
    if (stage) endStage(stage, 'completed');
    advanceRun(run);
    startPolling();
  },

  /** What the named stage's terminal showed last (its last screen), or the empty text. */
  getStageOutput(runId, stageName) {
    return findRun(runId)?.stages.find((s) => s.name === stageName)?.output ?? '';
  },
};
