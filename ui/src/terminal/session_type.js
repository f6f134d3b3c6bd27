// A session's type and agent, read from the command it was started with.

export const AGENT_TYPES = ['claude', 'opencode', 'aider', 'gemini', 'codex'];

export function detectSessionType(command = '') {
  const text = command.trim().toLowerCase();
  if (text === 'ssh' || text.startsWith('ssh ')) return 'ssh';
  return AGENT_TYPES.some((word) => text.includes(word)) ? 'agent' : 'terminal';
}

export function detectAgentType(command = '') {
  const text = command.trim().toLowerCase();
  return AGENT_TYPES.find((word) => text.includes(word));
}
