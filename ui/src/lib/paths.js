// Full paths in the short forms the interface shows.

const UNIX_HOME = /^\/(?:Users|home)\/[^/]+/;
const WINDOWS_HOME = /^[A-Za-z]:\\Users\\[^\\]+/;

/** Replaces a user's home directory at the start of a path by "~". */
export function tildifyPath(path) {
  if (UNIX_HOME.test(path)) return path.replace(UNIX_HOME, '~');
  if (WINDOWS_HOME.test(path)) return path.replace(WINDOWS_HOME, '~');
  return path;
}

/** The tildified path, or "…/" and its last two parts when it has more than two. */
export function shortPath(path) {
  const tildified = tildifyPath(path);
  const parts = tildified.split('/').filter(Boolean);
  if (parts.length <= 2) return tildified;
  return `…/${parts.slice(-2).join('/')}`;
}
