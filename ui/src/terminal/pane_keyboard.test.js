import { beforeEach, describe, expect, test } from 'vitest';
import { trackMenu } from '../lib/open_menus.js';
import { giveKeyboardToPane, keepKeyboardOnPress } from './pane_keyboard.js';

// Two spaces' views, the default one shown with panes "a" and "b", the other out of sight with a pane "b" too.
function page() {
  document.body.innerHTML = `
    <aside>
      <input id="search">
      <button id="group-by">Status</button>
      <div id="row" role="button" tabindex="0"><span id="row-name">s1</span></div>
      <p id="text">Notes</p>
    </aside>
    <div id="terminal-area">
      <div class="space-view" data-view-space="space-2">
        <div data-pane-id="b"><div class="xterm"><textarea class="xterm-helper-textarea" id="hidden-b"></textarea></div></div>
      </div>
      <div class="space-view shown" data-view-space="default">
        <div data-pane-id="a"><div class="terminal-outer"><div class="xterm"><textarea class="xterm-helper-textarea" id="a"></textarea></div></div></div>
        <div data-pane-id="b"><div class="terminal-outer"><div class="xterm"><textarea class="xterm-helper-textarea" id="b"></textarea></div></div></div>
      </div>
    </div>
    <div id="terminal-host"></div>
    <div role="dialog"><button id="in-dialog">Save</button></div>`;
}

const focusOn = (id) => (id === 'body' ? document.activeElement?.blur() : document.getElementById(id).focus());
const focusedId = () => (document.activeElement === document.body ? 'body' : document.activeElement?.id);

describe('giveKeyboardToPane', () => {
  beforeEach(page);

  test.each([
    ['nothing focused', 'body', {}, 'b'],
    ['a button of the sidebar', 'group-by', {}, 'b'],
    ['a session row', 'row', {}, 'b'],
    ['the terminal of another pane', 'a', {}, 'b'],
    ['the pane itself', 'b', {}, 'b'],
    ['a text field', 'search', {}, 'search'],
    ['a button of a dialog', 'in-dialog', {}, 'in-dialog'],
    ['anything while a menu is open', 'group-by', { menu: true }, 'group-by'],
    ['anything while an overlay is open', 'body', { overlayOpen: true }, 'body'],
    ['a pane not in the shown view', 'body', { spaceId: 'space-2' }, 'body'],
    ['no focused pane', 'row', { paneId: null }, 'row'],
  ])('with %s focused the keyboard ends on %s', (_, from, { menu = false, overlayOpen = false, spaceId = 'default', paneId = 'b' }, to) => {
    const opened = menu ? trackMenu(document.createElement('div')) : null;
    focusOn(from);
    const given = giveKeyboardToPane(spaceId, paneId, overlayOpen);
    opened?.destroy();
    expect(focusedId()).toBe(to);
    expect(given).toBe(to === 'b');
  });

  // moved with the focus, as a view's terminal put back in the host: the page drops the focus without a blur
  test('a terminal that lost the focus without a blur is told, whoever has the keyboard', () => {
    const blurs = [];
    for (const id of ['a', 'hidden-b']) {
      const field = document.getElementById(id);
      focusOn(id);
      field.closest('.xterm').classList.add('focus');
      field.addEventListener('blur', () => blurs.push(id));
      document.getElementById('terminal-host').appendChild(field.closest('[data-pane-id]'));
    }
    expect(blurs).toEqual([]);
    focusOn('search');
    expect(giveKeyboardToPane('default', 'b', false)).toBe(false);
    expect(blurs.sort()).toEqual(['a', 'hidden-b']);
  });
});

describe('keepKeyboardOnPress', () => {
  beforeEach(() => {
    page();
    window.addEventListener('mousedown', keepKeyboardOnPress, true);
    return () => window.removeEventListener('mousedown', keepKeyboardOnPress, true);
  });

  test.each([
    ['a button', 'b', 'group-by', true],
    ['a row, on its name', 'b', 'row-name', true],
    ['a text field', 'b', 'search', false],
    ['another terminal', 'b', 'a', false],
    ['text, which a press selects', 'b', 'text', false],
    ['a button while a text field has the keyboard', 'search', 'group-by', false],
  ])('a press on %s with %s focused keeps the keyboard there: %s', (_, focused, pressed, kept) => {
    focusOn(focused);
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    document.getElementById(pressed).dispatchEvent(press);
    expect(press.defaultPrevented).toBe(kept);
  });
});
