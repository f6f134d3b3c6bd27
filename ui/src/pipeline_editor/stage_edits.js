// Edits of a pipeline's working copy, as plain functions: each takes the stages and the open index (or null)
// and gives new stages and the open index afterwards, leaving its input untouched.

/** Canvas pixels per position when a stage is dragged to a new place. */
export const SLOT_PX = 96;

// Stages added in this editing session carry a draft number; the file's own stages carry none.
let lastDraft = 0;

export function newStage() {
  return { agent: '', role: '', optional: null, parallel: null, draft: ++lastDraft };
}

export function newGroup() {
  return { agent: null, role: null, optional: null, parallel: [newStage(), newStage()], draft: ++lastDraft };
}

// A deep copy through JSON: also turns the page's reactive proxies into plain records.
const copyStages = (stages) => JSON.parse(JSON.stringify(stages));

function clampOpen(open, length) {
  if (open === null || length === 0) return null;
  return Math.min(open, length - 1);
}

export function insertStage(stages, index) {
  const next = copyStages(stages);
  next.splice(index, 0, newStage());
  return { stages: next, open: index };
}

export function appendStage(stages) {
  return { stages: [...copyStages(stages), newStage()], open: stages.length };
}

export function appendGroup(stages) {
  return { stages: [...copyStages(stages), newGroup()], open: stages.length };
}

/** Sets `field` of stage `index`, or of its member `member` when that is given. */
export function setField(stages, open, index, field, value, member = null) {
  const next = copyStages(stages);
  const stage = member === null ? next[index] : next[index].parallel[member];
  stage[field] = value;
  return { stages: next, open };
}

/** Toggles `optional` between true and null. */
export function toggleOptional(stages, open, index, member = null) {
  const stage = member === null ? stages[index] : stages[index].parallel[member];
  return setField(stages, open, index, 'optional', stage.optional === true ? null : true, member);
}

export function removeStage(stages, open, index) {
  const next = copyStages(stages);
  next.splice(index, 1);
  let nextOpen = open;
  if (open === index) nextOpen = null;
  else if (open !== null && open > index) nextOpen = open - 1;
  return { stages: next, open: clampOpen(nextOpen, next.length) };
}

export function addBranch(stages, open, index) {
  const next = copyStages(stages);
  next[index].parallel.push(newStage());
  return { stages: next, open };
}

/** Removes a member; a group left with one member becomes that member, one left with none goes. */
export function removeMember(stages, open, index, member) {
  const next = copyStages(stages);
  const members = next[index].parallel;
  members.splice(member, 1);
  if (members.length === 0) return removeStage(stages, open, index);
  if (members.length === 1) next[index] = members[0];
  return { stages: next, open: clampOpen(open, next.length) };
}

export function moveStage(stages, open, from, to) {
  const next = copyStages(stages);
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  let nextOpen = open;
  if (open === from) nextOpen = to;
  else if (open !== null && from < open && open <= to) nextOpen = open - 1;
  else if (open !== null && to <= open && open < from) nextOpen = open + 1;
  return { stages: next, open: nextOpen };
}

/** The position a stage dragged by `offset` canvas units lands on, within a list of `count`. */
export function dropIndex(index, offset, count) {
  return Math.max(0, Math.min(count - 1, index + Math.round(offset / SLOT_PX)));
}

const hasAgent = (stage) => typeof stage.agent === 'string' && stage.agent.trim() !== '';

const hasSomeAgent = (stage) => (Array.isArray(stage.parallel) ? stage.parallel.some(hasAgent) : hasAgent(stage));

/**
 * Whether a save leaves the stage out: only a stage added in this session (its draft number not yet `written`)
 * that has no agent, or such a group without a member that has one.
 */
export function isLeftOut(stage, written) {
  return stage.draft !== undefined && !written.has(stage.draft) && !hasSomeAgent(stage);
}

/** The stages a save writes: every stage the file holds, blank or not, and the new ones that have an agent. */
export function keptStages(stages, written = new Set()) {
  return stages.filter((stage) => !isLeftOut(stage, written));
}

/** The draft numbers of stages and their members. */
export function draftNumbers(stages) {
  return stages.flatMap((stage) => [
    ...(stage.draft === undefined ? [] : [stage.draft]),
    ...(Array.isArray(stage.parallel) ? draftNumbers(stage.parallel) : []),
  ]);
}

/** The distinct agent names of the stages (group members one level deep), in order, that `known` lacks. */
export function missingStageAgents(stages, known) {
  const missing = [];
  const note = (agent) => {
    if (agent && !known.has(agent) && !missing.includes(agent)) missing.push(agent);
  };
  for (const stage of stages) {
    if (Array.isArray(stage.parallel)) stage.parallel.forEach((member) => note(member.agent));
    else note(stage.agent);
  }
  return missing;
}

/** The run form's warning about stage agents that exist nowhere. */
export function runWarning(missing) {
  return `Missing Tavrin agents: ${missing.join(', ')} — create them in ~/.tavrin/agents/ before\n            running.`;
}
