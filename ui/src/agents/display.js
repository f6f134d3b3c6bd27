// Small display helpers shared by the agents workspace, its views and the pipeline editor.
import { tildifyPath } from '../lib/paths.js';

const FAMILIES = ['opus', 'sonnet', 'haiku'];

/** "opus", "sonnet" or "haiku" when the model names one (case-sensitive), else the empty text. */
export function modelFamily(model) {
  if (!model) return '';
  return FAMILIES.find((family) => model.includes(family)) ?? '';
}

/** The model's family, the model itself when it has none, "—" when there is no model. */
export function modelLabel(model) {
  if (!model) return '—';
  return modelFamily(model) || model;
}

export function initialLetter(name) {
  if (!name) return '?';
  return [...name][0].toUpperCase();
}

export function agentPathLabel(path) {
  return path ? tildifyPath(path) : '';
}

/** The CSS colour of a model family, or null without one. */
export function familyColor(model) {
  const family = modelFamily(model);
  return family ? `var(--tavrin-model-${family})` : null;
}

const BINARY_SYMBOLS = { claude: '⚡', codex: '◎', aider: '✎', gemini: '✦' };

export function binarySymbol(binary) {
  return BINARY_SYMBOLS[binary] ?? '>';
}

export function lineCount(text) {
  return text.split('\n').length;
}

/** A failure's message: the error's own message for an error object, else its text. */
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

const HEADING = /^#{1,3}\s/;

/** The sections of a project notes file: { title, lines } for each heading of one to three "#" with lines. */
export function projectSections(content) {
  const sections = [];
  let open = null;
  for (const line of content.split('\n')) {
    if (HEADING.test(line)) {
      open = { title: line.replace(/^#+\s+/, ''), lines: [] };
      sections.push(open);
    } else if (open && /\S/.test(line)) {
      open.lines.push(line);
    }
  }
  return sections.filter((section) => section.lines.length > 0);
}

export const CLAUDE_TOOLS = ['Read', 'Grep', 'Glob', 'Edit', 'Write', 'Bash', 'Agent', 'WebFetch', 'WebSearch', 'NotebookEdit'];

export function newClaudeAgent() {
  return {
    name: '',
    description: '',
    model: 'sonnet',
    tools: ['Read', 'Grep', 'Glob', 'Edit', 'Write', 'Bash'],
    disallowed_tools: [],
    permission_mode: 'default',
    memory: null,
    max_turns: null,
    background: null,
    isolation: null,
    skills: [],
    system_prompt: '',
    file_path: '',
    source: 'user',
  };
}

/** The tools list with `tool` ticked (appended) or cleared (every occurrence removed). */
export function toggleTool(tools, tool, ticked) {
  return ticked ? [...tools, tool] : tools.filter((t) => t !== tool);
}

/** The reason a form cannot be saved, or null. */
export function formProblem(name, description) {
  if (!name.trim()) return 'Name is required';
  if (!description.trim()) return 'Description is required';
  return null;
}

/**
 * The record `save_tavrin_agent` gets from the own-agent form. An edited agent keeps the `one_shot` and `env`
 * its file holds, which the form does not show; a new one has none.
 */
export function tavrinAgentRecord(fields, existing) {
  return {
    name: fields.name.trim(),
    description: fields.description.trim(),
    binary: fields.binary,
    model: fields.model ? fields.model : null,
    prompt: fields.prompt,
    one_shot: existing?.one_shot ?? null,
    env: existing?.env ? { ...existing.env } : {},
    file_path: '',
  };
}
