// The pipeline editor's document: the working copy of one pipeline, its open stage, the undo history and the
// automatic save of every change.
import { savePipeline } from '../agents/definitions.js';
import { createAutoSaver } from './autosave.js';
import { emptyHistory, recordChange, stepHistory } from './history.js';
import { newStage } from './stage_edits.js';

export class PipelineDocument {
  /** The working copy { name, description, stages }, or null before a pipeline is shown. */
  copy = $state.raw(null);
  /** The index of the stage open for editing, or null. */
  open = $state(null);
  history = $state.raw(emptyHistory());
  saveState = $state({ status: 'saved', message: null, sequence: 0 });
  #loadedPath = null;
  #saver;

  /** `listed()` gives the listed pipeline the saves replace, or null; `saved(path)` runs after a save. */
  constructor({ listed, saved }) {
    this.#saver = createAutoSaver(this.saveState, {
      copy: () => this.copy,
      oldFilePath: () => listed()?.file_path ?? null,
      save: savePipeline,
      saved: (path) => {
        this.#loadedPath = path;
        saved(path);
      },
    });
  }

  /** Starts from a listed pipeline, unless it is the file the copy was loaded from or saved to. */
  show(listed) {
    if (!listed) {
      this.#loadedPath = null;
      return;
    }
    if (listed.file_path === this.#loadedPath) return;
    this.#loadedPath = listed.file_path;
    // edits copy the stages they change, so the working copy can start from the listed ones
    this.copy = { name: listed.name, description: listed.description, stages: listed.stages };
    this.history = emptyHistory();
    this.saveState.status = 'saved';
    this.saveState.message = null;
  }

  startNew() {
    this.#loadedPath = null;
    this.copy = { name: 'New Pipeline', description: '', stages: [newStage()] };
    this.open = 0;
    this.history = emptyHistory();
    this.saveState.status = 'unsaved';
    this.saveState.message = null;
  }

  /** Replaces the working copy by `next`, remembered for undo, and saves it shortly. */
  change(next) {
    this.history = recordChange(this.history, this.copy);
    this.copy = next;
    this.#saver.schedule();
  }

  /** Applies a stage edit's { stages, open }. */
  edit(result) {
    this.change({ ...this.copy, stages: result.stages });
    this.open = result.open;
  }

  /** Undoes (`undo`) or redoes (`redo`) one change, if there is one. */
  travel(direction) {
    const result = stepHistory(this.history, this.copy, direction);
    if (!result) return;
    this.history = result.history;
    this.copy = result.copy;
    this.open = null;
    this.#saver.schedule();
  }

  /** Whether saves leave the stage out (added since the file was read, without an agent yet). */
  leftOut(stage) {
    return this.#saver.leftOut(stage);
  }

  /** Runs a pending save at once (the editor is going away). */
  flush() {
    this.#saver.flush();
  }
}
