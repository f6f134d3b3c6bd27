// The sections and rows the detail panel shows for a session, as plain records.
import { shortPath } from '../lib/paths.js';
import { formatDuration, formatRelativeTime, formatTimestamp, formatTokenRate, formatTokens } from './format.js';

/**
 * @typedef {object} DetailRow
 * @property {string} label
 * @property {string} value
 * @property {boolean} [mono] shown in the monospace font
 * @property {string} [color] CSS colour of the value
 *
 * @typedef {object} DetailSection
 * @property {string} title
 * @property {DetailRow[]} rows
 * @property {[string, string][]} [env] environment badges instead of rows
 */

const SSH_PORT = '22';

const afterLastSlash = (text) => text.slice(text.lastIndexOf('/') + 1);

/** The shell a terminal session runs: its command's program name, else the default shell's, else "shell". */
export function shellName(command, defaultShell) {
  if (command) {
    const name = afterLastSlash(command);
    return name.split(' ')[0] || command;
  }
  return afterLastSlash(defaultShell ?? '') || 'shell';
}

/**
 * @param {import('../terminal/sessions.svelte.js').Session} session
 * @param {{ space?: { name: string, color: string }, folder?: { name: string },
 *   profile: { name: string, envVars?: Record<string, string> }, defaultShell: string, now: number }} context
 * @returns {DetailSection[]}
 */
export function detailSections(session, { space, folder, profile, defaultShell, now }) {
  const sections = [];
  const age = now - session.createdAt;
  if (space) {
    const rows = [{ label: 'Space', value: space.name, color: space.color }];
    if (folder) rows.push({ label: 'Folder', value: folder.name });
    rows.push({ label: 'Profile', value: profile.name });
    if (session.type === 'terminal') rows.push({ label: 'Shell', value: shellName(session.command, defaultShell), mono: true });
    else if (session.cwd) rows.push({ label: 'Directory', value: shortPath(session.cwd), mono: true });
    rows.push({ label: 'Activity', value: formatRelativeTime(session.lastActivity, now) });
    rows.push({ label: 'Started', value: formatTimestamp(session.createdAt, now) });
    sections.push({ title: 'SESSION', rows });
  }
  if (session.type === 'agent') {
    const tokensIn = session.tokensIn ?? 0;
    const tokensOut = session.tokensOut ?? 0;
    if (tokensIn !== 0 || tokensOut !== 0) {
      const rows = [
        { label: 'Input', value: formatTokens(tokensIn), mono: true },
        { label: 'Output', value: formatTokens(tokensOut), mono: true },
      ];
      if (session.cacheReadTokens) rows.push({ label: 'Cache read', value: formatTokens(session.cacheReadTokens), mono: true });
      if (session.cacheWriteTokens) rows.push({ label: 'Cache write', value: formatTokens(session.cacheWriteTokens), mono: true });
      rows.push({ label: 'Rate', value: formatTokenRate(tokensOut, age), mono: true });
      if (session.turns) rows.push({ label: 'Turns', value: String(session.turns) });
      sections.push({ title: 'USAGE', rows });
    }
    const rows = [{ label: 'Type', value: session.agentType ?? '—' }];
    if (session.model) rows.push({ label: 'Model', value: session.model, color: 'var(--tavrin-accent)' });
    rows.push({ label: 'Duration', value: formatDuration(age) });
    sections.push({ title: 'AGENT', rows });
  } else if (session.type === 'ssh') {
    sections.push({
      title: 'CONNECTION',
      rows: [
        { label: 'Port', value: SSH_PORT, mono: true },
        { label: 'Uptime', value: formatDuration(age) },
      ],
    });
  } else {
    const rows = [];
    if (session.command) rows.push({ label: 'Command', value: session.command, mono: true });
    rows.push({ label: 'Uptime', value: formatDuration(age) });
    if (session.cwd) rows.push({ label: 'Directory', value: shortPath(session.cwd), mono: true });
    sections.push({ title: 'PROCESS', rows });
    const env = Object.entries(profile.envVars ?? {});
    if (env.length > 0) sections.push({ title: 'ENV', rows: [], env });
  }
  return sections;
}
