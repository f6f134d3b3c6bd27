// Marks of single sessions and sidebar entries: the active session, the dragged session and the drop target. Each key has a signal of its own, so a
// change redraws the one or two rows it concerns instead of making every row of every slide look again.
import { untrack } from 'svelte';
import { dragStore } from '../stores/drag.svelte.js';
import { sessionsStore } from '../terminal/sessions.svelte.js';

/**
 * A set of keys that `keys` decides, read one key at a time: `has(key)` depends on that key alone. The keys are
 * properties of one reactive object, which gives each key a signal of its own, also to readers that ask first.
 */
function keyedFlags(keys) {
  /** @type {Record<string, true>} */
  const flags = $state({});
  /** @type {string[]} */
  let shown = [];
  $effect.root(() => {
    $effect(() => {
      const next = keys().map(String);
      untrack(() => {
        for (const key of shown) if (!next.includes(key)) delete flags[key];
        for (const key of next) flags[key] = true;
      });
      shown = next;
    });
  });
  return { has: (key) => flags[key] === true };
}

const active = keyedFlags(() => (sessionsStore.activeSessionId === null ? [] : [sessionsStore.activeSessionId]));
const dragged = keyedFlags(() =>
  dragStore.isDragging && dragStore.dragType === 'session' && dragStore.dragId !== null ? [dragStore.dragId] : [],
);
const dropKey = (type, id) => `${type}\n${id}`;
const drop = keyedFlags(() => {
  const target = dragStore.dropTarget;
  return target ? [dropKey(target.type, target.id)] : [];
});

export const rowMarks = {
  /** Whether the session is the active one. */
  isActive: (sessionId) => active.has(sessionId),
  /** Whether a session drag of this session is in progress. */
  isDragged: (sessionId) => dragged.has(sessionId),
  /** Whether the drop target is this one ({type, id} of a `DropTarget`). */
  isDropTarget: (type, id) => drop.has(dropKey(type, id)),
};
