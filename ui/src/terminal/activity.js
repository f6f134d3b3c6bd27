// Turns what a terminal pane sees into its session's status, and for Claude sessions learns the Claude
// session id and keeps the token usage current.
import { invoke } from '../platform/core.js';

export const WAITING_PATTERN =
  /Enter\s*to\s*select|\u2191.{0,3}\u2193|Tab\s*to\s*amend|Do you want to proceed|Esc\s*to\s*cancel|ctrl\+g.*edit|\[y\/n\]|\[Y\/n\]|\[yes\/no\]|\(y\)es\/\(n\)o|\? $/m;
export const RESUME_PATTERN =
  /claude\s+--resume\s+([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/;
const CONTROL_SEQUENCE = /\x1b\[[0-9;]*[a-zA-Z]/g;

const WAITING_WINDOW = 500;
const AGENT_IDLE_MS = 4000;
const TERMINAL_IDLE_MS = 15000;
const STATE_POLL_MS = 2000;
const INPUT_GUARD_MS = 3000;
const DISCOVERY_FIRST_MS = 3000;
const DISCOVERY_NEXT_MS = 5000;
const DISCOVERY_TRIES = 13;
const USAGE_FIRST_MS = 3000;
const USAGE_NEXT_MS = 30000;

/** The session-record fields taken from a `ClaudeUsage` answer. */
export function usagePatch(usage) {
  const patch = {
    tokensIn: usage.input_tokens,
    tokensOut: usage.output_tokens,
    cacheReadTokens: usage.cache_read_tokens,
    cacheWriteTokens: usage.cache_write_tokens,
    turns: usage.turns,
  };
  if (usage.model) patch.model = usage.model;
  return patch;
}

// The tracker of each connected pane by session id.
const trackers = new Map();

/** Counts text typed into a session on the user's behalf as input to that session's tracker. */
export function noteSessionInput(sessionId) {
  trackers.get(sessionId)?.input();
}

/**
 * One tracker per connected pane. `session` is the record as read when the pane connected;
 * `connectTime` is the time in ms taken just before the native terminal was started; `sessions` is the
 * sessions store the tracker writes the record's changes to.
 */
export function createActivityTracker(session, { connectTime, sessions }) {
  const id = session.id;
  const cwd = session.cwd;
  const agent = session.type === 'agent';
  const claude = agent && session.agentType === 'claude' && !!cwd;
  const initialClaudeId = session.claudeSessionId;

  let destroyed = false;
  let idKnown = !!initialClaudeId;
  let lastInput = 0;
  let waitingWindow = '';
  let idleTimer;
  let pollTimer;
  // Bumped when the state poll is cancelled, so that a round still awaiting its answer ends quietly.
  let pollRun = 0;
  let discoveryTimer;
  let usageTimer;

  const setStatus = (status) => sessions.updateStatus(id, status);

  function cancelIdleness() {
    clearTimeout(idleTimer);
    clearTimeout(pollTimer);
    idleTimer = pollTimer = undefined;
    pollRun++;
  }

  function scheduleIdleness() {
    cancelIdleness();
    if (claude && initialClaudeId) {
      schedulePoll(pollRun);
    } else {
      idleTimer = setTimeout(() => {
        idleTimer = undefined;
        if (!destroyed) setStatus('idle');
      }, agent ? AGENT_IDLE_MS : TERMINAL_IDLE_MS);
    }
  }

  function schedulePoll(run) {
    pollTimer = setTimeout(() => pollRound(run), STATE_POLL_MS);
  }

  async function pollRound(run) {
    pollTimer = undefined;
    if (destroyed || run !== pollRun) return;
    const claudeSessionId = sessions.get(id)?.claudeSessionId;
    if (claudeSessionId) {
      let state = null;
      try {
        state = await invoke('get_claude_state', { cwd, sessionId: claudeSessionId });
      } catch {
        // the next round asks again
      }
      if (destroyed || run !== pollRun) return;
      if (state === 'idle' && Date.now() - lastInput >= INPUT_GUARD_MS) {
        setStatus('idle');
        return;
      }
    }
    schedulePoll(run);
  }

  function learnClaudeSession(claudeSessionId) {
    idKnown = true;
    sessions.update(id, { claudeSessionId });
    startUsagePolling(claudeSessionId);
  }

  function discover(triesLeft) {
    discoveryTimer = setTimeout(async () => {
      discoveryTimer = undefined;
      if (destroyed || idKnown) return;
      let found = null;
      try {
        found = await invoke('get_new_claude_session', { cwd, afterEpochMs: connectTime });
      } catch {
        // counts as a try that found nothing
      }
      if (destroyed || idKnown) return;
      if (found) learnClaudeSession(found);
      else if (triesLeft > 1) discover(triesLeft - 1);
    }, triesLeft === DISCOVERY_TRIES ? DISCOVERY_FIRST_MS : DISCOVERY_NEXT_MS);
  }

  function startUsagePolling(claudeSessionId) {
    const round = async () => {
      usageTimer = undefined;
      if (destroyed) return;
      try {
        const usage = await invoke('get_claude_usage', { cwd, sessionId: claudeSessionId });
        if (destroyed) return;
        if (usage) sessions.update(id, usagePatch(usage));
      } catch (error) {
        if (destroyed) return;
        console.error('[Tavrin] usage poll error:', error);
      }
      usageTimer = setTimeout(round, USAGE_NEXT_MS);
    };
    usageTimer = setTimeout(round, USAGE_FIRST_MS);
  }

  const tracker = {
    /** Starts the session discovery or, with a known id, the usage polling. */
    start() {
      if (destroyed || !claude) return;
      if (initialClaudeId) startUsagePolling(initialClaudeId);
      else discover(DISCOVERY_TRIES);
    },

    /** One decoded output text of the terminal. */
    output(text) {
      if (destroyed) return;
      if (!agent) {
        setStatus('active');
        scheduleIdleness();
        return;
      }
      waitingWindow = (waitingWindow + text.replace(CONTROL_SEQUENCE, '')).slice(-WAITING_WINDOW);
      if (WAITING_PATTERN.test(waitingWindow)) {
        waitingWindow = '';
        cancelIdleness();
        setStatus('waiting');
      }
      if (claude && !idKnown) {
        const match = RESUME_PATTERN.exec(text);
        if (match) learnClaudeSession(match[1]);
      }
    },

    /** Data from the terminal: keystrokes, pastes, terminal answers. */
    input() {
      if (destroyed || !agent) return;
      lastInput = Date.now();
      setStatus('active');
      scheduleIdleness();
    },

    destroy() {
      destroyed = true;
      if (trackers.get(id) === tracker) trackers.delete(id);
      cancelIdleness();
      clearTimeout(discoveryTimer);
      clearTimeout(usageTimer);
    },
  };
  trackers.set(id, tracker);
  return tracker;
}
