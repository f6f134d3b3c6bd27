// The editor's automatic save: a change schedules a save AUTOSAVE_MS later; an answer that arrives after a later
// save has started never decides the status, nor one that arrives while a later change waits for its save.
import { errorText } from '../agents/display.js';
import { draftNumbers, isLeftOut, keptStages } from './stage_edits.js';

export const AUTOSAVE_MS = 800;

/**
 * `state` holds { status, message, sequence } and may be reactive. `deps`: copy() gives the working copy or null,
 * oldFilePath() the file the save replaces or null, save(args) calls save_pipeline, saved(path) runs after a
 * successful save.
 */
export function createAutoSaver(state, deps) {
  let timer = null;
  // draft numbers of new stages that a save has written: the file holds them from then on
  const written = new Set();

  async function run() {
    timer = null;
    const copy = deps.copy();
    if (!copy) return;
    if (!copy.name.trim()) {
      state.status = 'error';
      state.message = 'Name is required';
      return;
    }
    const stages = keptStages(copy.stages, written);
    if (stages.length === 0) {
      state.status = 'unsaved';
      return;
    }
    const sequence = ++state.sequence;
    state.status = 'saving';
    try {
      const path = await deps.save({
        name: copy.name,
        description: copy.description,
        // a plain copy without the draft numbers, which are the editor's own
        stages: JSON.parse(JSON.stringify(stages, (key, value) => (key === 'draft' ? undefined : value))),
        oldFilePath: deps.oldFilePath(),
      });
      for (const draft of draftNumbers(stages)) written.add(draft);
      if (state.sequence !== sequence) {
        state.status = 'unsaved';
        return;
      }
      if (timer === null) {
        state.status = 'saved';
        state.message = null;
      }
      deps.saved(path);
    } catch (error) {
      if (state.sequence !== sequence) {
        state.status = 'unsaved';
        return;
      }
      if (timer !== null) return;
      state.status = 'error';
      state.message = errorText(error);
    }
  }

  return {
    schedule() {
      clearTimeout(timer);
      state.status = 'unsaved';
      timer = setTimeout(run, AUTOSAVE_MS);
    },
    /** Whether saves leave the stage out (a stage added since the file was read that has no agent yet). */
    leftOut(stage) {
      return isLeftOut(stage, written);
    },
    /** Runs a pending save at once (the editor is going away). */
    flush() {
      if (timer === null) return;
      clearTimeout(timer);
      run();
    },
  };
}
