// Turns what a terminal pane sees into its session's status, and for Claude sessions learns the Claude
// session id and keeps the token usage current.
import { invoke } from '../platform/core.js';

export const WAITING_PATTERN =
  /Enter\s*to\s*select|\u2191.{0,3}\u2193|Tab\s*to\s*amend|Do you want to proceed|Esc\s*to\s*cancel|ctrl\+g.*edit|\[y\/n\]|\[Y\/n\]|\[yes\/no\]|\(y\)es\/\(n\)o|\? $/m;
export const RESUME_PATTERN =
  /claude\s+--resume\s+([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/;
const CONTROL_SEQUENCE = /\x1b\[[0-9;]*[a-zA-Z]/g;

const WAITING_WINDOW = 500;
// An agent session that was typed into falls idle once its output has been quiet for QUIET_MS. An agent at work
// redraws its spinner about every 100 ms (read through a terminal on a loaded machine: at most 254 ms apart); a
// test runner's progress output there paused for at most 3.3 s. The echo of what was typed comes within ECHO_MS
// of the keystroke and is no answer; a typed line that gets no answer at all counts as answered after
// NO_ANSWER_MS.
export const QUIET_MS = 5000;
export const ECHO_MS = 1000;
export const NO_ANSWER_MS = 30000;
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
export function noteSessionInput(sessionId, data) {
  trackers.get(sessionId)?.input(data);
}

// A later session of the same directory that is still looking for its Claude session has the first claim on the
// newest log: the logs of sessions started together appear in the order the sessions started.
function laterSessionDiscovering(tracker) {
  for (const other of trackers.values())
    if (other !== tracker && other.discovering && other.cwd === tracker.cwd && other.connectTime > tracker.connectTime)
      return true;
  return false;
}

/** Whether the session's tracker reads the text of its output; for the others any text does, the empty one too. */
export const readsOutputText = (session) => session.type === 'agent';

/**
 * One tracker per connected pane. `session` is the record as read when the pane connected;
 * `connectTime` is the time in ms taken just before the native terminal was started; `sessions` is the
 * sessions store the tracker writes the record's changes to.
 */
export function createActivityTracker(session, { connectTime, sessions }) {
  const id = session.id;
  const cwd = session.cwd;
  const agent = readsOutputText(session);
  const claude = agent && session.agentType === 'claude' && !!cwd;
  const initialClaudeId = session.claudeSessionId;

  let destroyed = false;
  let idKnown = !!initialClaudeId;
  let lastInput = 0;
  let lastOutput = 0;
  // a typed line (ended by Enter) waits for its answer
  let submitted = false;
  let answered = false;
  // set by input, cleared once the session falls idle or waits
  let busy = false;
  let waitingWindow = '';
  let idleTimer;
  let pollTimer;
  // Bumped when the state poll is cancelled, so that a round still awaiting its answer ends quietly.
  let pollRun = 0;
  let discoveryTimer;
  let usageTimer;

  const setStatus = (status) => sessions.updateStatus(id, status);
  const claudeId = () => sessions.get(id)?.claudeSessionId;

  function cancelIdleness() {
    clearTimeout(idleTimer);
    clearTimeout(pollTimer);
    idleTimer = pollTimer = undefined;
    pollRun++;
  }

  function fallIdle() {
    busy = false;
    cancelIdleness();
    setStatus('idle');
  }

  // When the quiet rule lets an agent session fall idle: its output has been quiet for QUIET_MS, and a typed
  // line has been answered (or has waited NO_ANSWER_MS for an answer).
  function quietDue() {
    const quietFrom = Math.max(lastInput, lastOutput) + QUIET_MS;
    return submitted && !answered ? Math.max(quietFrom, lastInput + NO_ANSWER_MS) : quietFrom;
  }

  function scheduleIdleness() {
    cancelIdleness();
    if (claude && idKnown) schedulePoll(pollRun);
    else if (agent) armQuietTimer();
    else idleTimer = setTimeout(() => {
      idleTimer = undefined;
      if (!destroyed) setStatus('idle');
    }, TERMINAL_IDLE_MS);
  }

  function armQuietTimer() {
    idleTimer = setTimeout(() => {
      idleTimer = undefined;
      if (destroyed || !busy) return;
      if (quietDue() > Date.now()) armQuietTimer();
      else fallIdle();
    }, Math.max(0, quietDue() - Date.now()));
  }

  function schedulePoll(run) {
    pollTimer = setTimeout(() => pollRound(run), STATE_POLL_MS);
  }

  // The log decides, once it says the answer is final; output still coming keeps the session active.
  async function pollRound(run) {
    pollTimer = undefined;
    if (destroyed || run !== pollRun) return;
    const claudeSessionId = claudeId();
    if (claudeSessionId) {
      let state = null;
      try {
        state = await invoke('get_claude_state', { cwd, sessionId: claudeSessionId });
      } catch {
        // the next round asks again
      }
      if (destroyed || run !== pollRun) return;
      const now = Date.now();
      if (state === 'idle' && now - lastInput >= INPUT_GUARD_MS && now - lastOutput >= QUIET_MS) {
        fallIdle();
        return;
      }
    }
    schedulePoll(run);
  }

  function learnClaudeSession(claudeSessionId) {
    idKnown = true;
    tracker.discovering = false;
    sessions.update(id, { claudeSessionId });
    startUsagePolling(claudeSessionId);
    // from now on the log tells when the session has finished
    if (busy) scheduleIdleness();
  }

  // The ids other sessions hold are never this session's.
  function takenIds() {
    return sessions.sessions.filter((s) => s.id !== id && s.claudeSessionId).map((s) => s.claudeSessionId);
  }

  function discover(triesLeft, delay = DISCOVERY_FIRST_MS) {
    discoveryTimer = setTimeout(async () => {
      discoveryTimer = undefined;
      if (destroyed || idKnown) return;
      // a try left to a later session does not count
      if (laterSessionDiscovering(tracker)) return discover(triesLeft, DISCOVERY_NEXT_MS);
      let found = null;
      try {
        found = await invoke('get_new_claude_session', { cwd, afterEpochMs: connectTime, exclude: takenIds() });
      } catch {
        // counts as a try that found nothing
      }
      if (destroyed || idKnown) return;
      if (found && !takenIds().includes(found)) learnClaudeSession(found);
      else if (triesLeft > 1) discover(triesLeft - 1, DISCOVERY_NEXT_MS);
      else tracker.discovering = false;
    }, delay);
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
    cwd,
    connectTime,
    discovering: false,

    /** Starts the session discovery or, with a known id, the usage polling. */
    start() {
      if (destroyed || !claude) return;
      if (initialClaudeId) startUsagePolling(initialClaudeId);
      else {
        tracker.discovering = true;
        discover(DISCOVERY_TRIES);
      }
    },

    /** One decoded output text of the terminal. */
    output(text) {
      if (destroyed) return;
      if (!agent) {
        setStatus('active');
        scheduleIdleness();
        return;
      }
      if (busy) {
        const now = Date.now();
        lastOutput = now;
        if (submitted && !answered && now - lastInput >= ECHO_MS) {
          answered = true;
          // the answer has begun: the quiet period now counts from its output
          if (idleTimer !== undefined) {
            clearTimeout(idleTimer);
            armQuietTimer();
          }
        }
      }
      waitingWindow = (waitingWindow + text.replace(CONTROL_SEQUENCE, '')).slice(-WAITING_WINDOW);
      if (WAITING_PATTERN.test(waitingWindow)) {
        waitingWindow = '';
        busy = false;
        cancelIdleness();
        setStatus('waiting');
      }
      if (claude && !idKnown) {
        const match = RESUME_PATTERN.exec(text);
        if (match) learnClaudeSession(match[1]);
      }
    },

    /** Data from the terminal: keystrokes, pastes, terminal answers; a line ended by Enter waits for an answer. */
    input(data = '') {
      if (destroyed || !agent) return;
      lastInput = Date.now();
      if (/[\r\n]/.test(data)) {
        submitted = true;
        answered = false;
      }
      busy = true;
      setStatus('active');
      scheduleIdleness();
    },

    destroy() {
      destroyed = true;
      tracker.discovering = false;
      if (trackers.get(id) === tracker) trackers.delete(id);
      cancelIdleness();
      clearTimeout(discoveryTimer);
      clearTimeout(usageTimer);
    },
  };
  trackers.set(id, tracker);
  return tracker;
}
