// Which slide the sidebar shows and which pipeline runs its slides list.
import { ALL_SPACES_ID } from '../stores/all_spaces.js';

const RECENT_FINISHED = 3;

/** 0 for the all-spaces slide, else the active space's position + 1. */
export function slideIndex(spaces, activeSpaceId) {
  if (activeSpaceId === ALL_SPACES_ID) return 0;
  return Math.max(0, spaces.findIndex((s) => s.id === activeSpaceId)) + 1;
}

/** The running and pending runs, then the last three of the others. */
export function shownRuns(runs) {
  const live = (run) => run.status === 'running' || run.status === 'pending';
  return [...runs.filter(live), ...runs.filter((run) => !live(run)).slice(-RECENT_FINISHED)];
}
