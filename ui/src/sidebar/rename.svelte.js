// The rename state of a sidebar row: Enter or losing the focus applies a name that is not blank, Escape cancels.
import { renamedTo } from './row_menu.js';

/**
 * @param {() => string} current the name shown now
 * @param {(name: string) => void} apply stores a changed name
 */
export function createRename(current, apply) {
  const edit = $state({ active: false, text: '' });
  const finish = () => {
    if (!edit.active) return;
    edit.active = false;
    const name = renamedTo(edit.text, current());
    if (name !== current()) apply(name);
  };
  return {
    get active() {
      return edit.active;
    },
    get text() {
      return edit.text;
    },
    set text(text) {
      edit.text = text;
    },
    start() {
      edit.text = current();
      edit.active = true;
    },
    finish,
    key(event) {
      event.stopPropagation();
      if (event.key === 'Enter') finish();
      else if (event.key === 'Escape') edit.active = false;
    },
  };
}
