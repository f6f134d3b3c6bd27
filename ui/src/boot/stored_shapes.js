// What each stored key holds. The boot's recovery and every store's loading read stored texts through here: a
// record that cannot be shown is dropped, a field with a known default is repaired, the rest is kept, and the
// console says which key and why.
import { colorForPosition } from '../stores/space_colors.js';
import { AGENT_TYPES, detectSessionType } from '../terminal/session_type.js';
import { clampTreeRatios, isValidSplitNode } from '../terminal/split_tree.js';

const isText = (v) => typeof v === 'string';
const isNonEmptyText = (v) => typeof v === 'string' && v !== '';
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const isBoolean = (v) => typeof v === 'boolean';
const isSessionId = (v) => Number.isInteger(v) && v > 0;
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const oneOf = (values) => (v) => values.includes(v);
const isTextMap = (v) => isObject(v) && Object.values(v).every(isText);

// A field's third element: REQUIRED drops a record without it, OPTIONAL removes a wrong value, a function gives
// the repaired value from the record (its fields before this one already checked), its position and the time.
const REQUIRED = 'required';
const OPTIONAL = 'optional';

const SESSION_FIELDS = {
  id: [isSessionId, 'a positive integer', REQUIRED],
  name: [isText, 'text', (r) => `session-${r.id}`],
  command: [isText, 'text', OPTIONAL],
  type: [oneOf(['terminal', 'agent', 'ssh']), 'a session type', (r) => detectSessionType(r.command)],
  agentType: [oneOf(AGENT_TYPES), 'an agent type', OPTIONAL],
  status: [isText, 'text', () => 'new'],
  spaceId: [isText, 'text', () => 'default'],
  profileId: [isText, 'text', OPTIONAL],
  folderId: [isText, 'text', OPTIONAL],
  pinned: [isBoolean, 'true or false', () => false],
  createdAt: [isNumber, 'a number', (r, i, now) => now],
  order: [isNumber, 'a number', (r) => r.createdAt],
  lastActivity: [isNumber, 'a number', (r) => r.createdAt],
  cwd: [isText, 'text', () => '~'],
  icon: [isText, 'text', OPTIONAL],
  hasOutput: [(v) => v === true, 'true', OPTIONAL],
  claudeSessionId: [isText, 'text', OPTIONAL],
  tokensIn: [isNumber, 'a number', OPTIONAL],
  tokensOut: [isNumber, 'a number', OPTIONAL],
  cacheReadTokens: [isNumber, 'a number', OPTIONAL],
  cacheWriteTokens: [isNumber, 'a number', OPTIONAL],
  turns: [isNumber, 'a number', OPTIONAL],
  model: [isText, 'text', OPTIONAL],
};

const SPACE_FIELDS = {
  id: [isNonEmptyText, 'text', REQUIRED],
  name: [isText, 'text', (r) => (r.id === 'default' ? 'Default' : r.id)],
  color: [isText, 'text', (r, i) => colorForPosition(i)],
  order: [isNumber, 'a number', (r, i) => i],
  profileId: [isText, 'text', OPTIONAL],
  bgColor: [isText, 'text', OPTIONAL],
  directory: [isText, 'text', OPTIONAL],
};

const FOLDER_FIELDS = {
  id: [isNonEmptyText, 'text', REQUIRED],
  name: [isText, 'text', () => 'New Folder'],
  spaceId: [isText, 'text', () => 'default'],
  order: [isNumber, 'a number', (r, i) => i],
  collapsed: [isBoolean, 'true or false', () => false],
};

const NOTE_FIELDS = {
  id: [isNonEmptyText, 'text', () => crypto.randomUUID()],
  content: [isText, 'text', REQUIRED],
  key: [isText, 'text', REQUIRED],
  keyType: [oneOf(['cwd', 'ssh']), '"cwd" or "ssh"', () => 'cwd'],
  createdAt: [isNumber, 'a number', (r, i, now) => now],
  updatedAt: [isNumber, 'a number', (r) => r.createdAt],
};

const PROFILE_FIELDS = {
  id: [isNonEmptyText, 'text', REQUIRED],
  name: [isText, 'text', (r) => (r.id === 'default' ? 'Default' : r.id)],
  isDefault: [isBoolean, 'true or false', (r) => r.id === 'default'],
  configDir: [(v) => v === null || isText(v), 'text or null', () => null],
  envVars: [
    isTextMap,
    'a map of texts',
    (r) => Object.fromEntries(Object.entries(isObject(r.envVars) ? r.envVars : {}).filter(([, v]) => isText(v))),
  ],
};

const isSpaceIdText = (text) => !/[\u0000-\u001f]/.test(text) && !/^\s*[[{"]/.test(text);

// kind "list": a JSON array of records; "map": a JSON object of entries; "text": a plain text (not JSON).
const SHAPES = {
  tavrin_sessions: { kind: 'list', fields: SESSION_FIELDS },
  tavrin_active_session: { kind: 'text', check: (t) => /^[1-9][0-9]*$/.test(t), what: 'a session id', read: Number },
  tavrin_spaces: { kind: 'list', fields: SPACE_FIELDS },
  tavrin_active_space: { kind: 'text', check: isSpaceIdText, what: 'a space id', read: (t) => t },
  tavrin_space_sessions: { kind: 'map', entry: isSessionId, what: 'a session id' },
  tavrin_splits: { kind: 'map', entry: (v) => isValidSplitNode(v), what: 'a split layout', read: clampTreeRatios },
  tavrin_splits_focus: { kind: 'map', entry: isText, what: 'a pane id' },
  tavrin_folders: { kind: 'list', fields: FOLDER_FIELDS },
  tavrin_notes: { kind: 'list', fields: NOTE_FIELDS },
  tavrin_profiles: { kind: 'list', fields: PROFILE_FIELDS },
};

const SHAPE_NAMES = { list: 'a JSON array of records', map: 'a JSON object', text: 'plain text' };

/** What the key's value must be, in words ("a JSON array of records"). */
export function shapeName(key) {
  const shape = SHAPES[key];
  return shape.kind === 'text' ? shape.what : SHAPE_NAMES[shape.kind];
}

function checkRecord(value, fields, index, now) {
  if (!isObject(value)) return { reason: 'not a record' };
  const record = { ...value };
  const repairs = [];
  for (const [name, [check, what, fallback]] of Object.entries(fields)) {
    if (fallback === OPTIONAL && !Object.hasOwn(record, name)) continue;
    if (check(record[name])) continue;
    if (fallback === REQUIRED) return { reason: `${name} is not ${what}` };
    repairs.push(`${name} was not ${what}`);
    if (fallback === OPTIONAL) delete record[name];
    else record[name] = fallback(record, index, now);
  }
  return { record, repairs };
}

function readList(list, fields, now) {
  const items = [];
  const problems = [];
  const ids = new Set();
  list.forEach((entry, index) => {
    const { record, reason, repairs } = checkRecord(entry, fields, index, now);
    if (!record) {
      problems.push(`dropped record ${index} (${reason})`);
    } else if (ids.has(record.id)) {
      problems.push(`dropped record ${index} (its id ${JSON.stringify(record.id)} repeats an earlier record's)`);
    } else {
      ids.add(record.id);
      if (repairs.length > 0) problems.push(`repaired record ${index} (${repairs.join(', ')})`);
      items.push(record);
    }
  });
  return { value: items, count: items.length, problems, shaped: list.every(isObject) };
}

function readMap(object, shape) {
  const kept = [];
  const problems = [];
  for (const [name, entry] of Object.entries(object)) {
    if (shape.entry(entry)) kept.push([name, shape.read ? shape.read(entry) : entry]);
    else problems.push(`dropped entry ${JSON.stringify(name)} (not ${shape.what})`);
  }
  // built from entries, so a key such as "__proto__" stays an entry
  return { value: Object.fromEntries(kept), count: kept.length, problems, shaped: true };
}

/**
 * Reads a stored text (not empty) of a key. `value` is what the key's store can use, null when the text is not
 * even the right kind of value (`reason` says why); `count` the entries kept; `problems` the records dropped or
 * repaired; `shaped` whether the text is of the key's own shape, the test the boot's recovery applies before it
 * lets the text replace another copy.
 * @returns {{ value: any, count: number, problems: string[], shaped: boolean, reason?: string }}
 */
export function readStoredValue(key, text, now = Date.now()) {
  const shape = SHAPES[key];
  const refused = (reason) => ({ value: null, count: 0, problems: [], shaped: false, reason });
  if (shape.kind === 'text') {
    return shape.check(text) ? { value: shape.read(text), count: 0, problems: [], shaped: true } : refused(`not ${shape.what}`);
  }
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return refused('not JSON');
  }
  if (shape.kind === 'list') {
    if (!Array.isArray(parsed)) return refused('not a JSON array');
    const read = readList(parsed, shape.fields, now);
    return read.shaped ? read : { ...read, reason: 'not an array of records' };
  }
  return isObject(parsed) ? readMap(parsed, shape) : refused('not a JSON object');
}

/**
 * A stored text as its store uses it: `fallback` when it is absent or not a value of the key's kind, else the
 * value with its unusable records dropped or repaired. The console names the key and says why.
 */
export function loadStoredValue(key, text, fallback) {
  if (text === null || text === '') return fallback;
  const read = readStoredValue(key, text);
  if (read.value === null) {
    console.warn(`[Tavrin] Ignored ${key}: ${read.reason}`);
    return fallback;
  }
  for (const problem of read.problems) console.warn(`[Tavrin] ${key}: ${problem}`);
  return read.value;
}
