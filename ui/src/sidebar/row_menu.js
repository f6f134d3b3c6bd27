// The choices a session row's menu offers, as plain functions over the records it shows.

/** Folders the session can move to: the folders of its space, its current one left out. */
export function folderChoices(session, folders) {
  return folders.filter((f) => f.spaceId === session.spaceId && !(session.pinned && f.id === session.folderId));
}

/** The spaces other than the session's own, in the spaces' order. */
export function otherSpaces(session, spaces) {
  return spaces.filter((s) => s.id !== session.spaceId);
}

/** The name a rename ends with: the trimmed text, or the old name when that is blank. */
export function renamedTo(text, oldName) {
  const trimmed = text.trim();
  return trimmed === '' ? oldName : trimmed;
}

/** The icons the row's picker offers, in the picker's order. */
export const PICKER_ICON_KEYS = [
  'rocket', 'zap', 'star', 'flame', 'sparkles', 'brain', 'bot', 'code', 'terminal',
  'bug', 'wrench', 'shield', 'lock', 'key', 'eye', 'search', 'globe', 'server',
  'database', 'cloud', 'cpu', 'layers', 'git-branch', 'package', 'box', 'network', 'monitor',
  'lightbulb', 'atom', 'palette', 'heart', 'bookmark', 'flag', 'bell', 'command', 'coffee',
  'moon', 'sun', 'home', 'users', 'file-text', 'link', 'send', 'fingerprint', 'gamepad2',
];
