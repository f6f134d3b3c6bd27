import { afterEach, describe, expect, test } from 'vitest';
import { openHoldingStyles } from './terminal_view.js';

const SIZING = (n) => `.xterm-dom-renderer-owner-${n} .xterm-rows span { display: inline-block; height: 100%; vertical-align: top;}`;
const COLOURS = (n, cursor = '#fff') =>
  `.xterm-dom-renderer-owner-${n} .xterm-fg-1 { color: #ef4444; }` +
  `@keyframes blink_box_shadow_${n} { 50% { border-bottom-style: hidden; } }` +
  `.xterm-dom-renderer-owner-${n} .xterm-cursor { background-color: ${cursor}; }` +
  `.xterm-dom-renderer-owner-${n} .xterm-cursor-blink { animation: blink_bar_${n} 1s step-end infinite;}` +
  `@keyframes blink_block_${n} { 0% { background-color: #fff; } 50% { background-color: #000; } }`;

const styleOf = (text) => Object.assign(document.createElement('style'), { textContent: text });

// A stand-in for xterm.js's open: its element with the owner class, its rows and its two style elements go into
// the element; `colours` is the style element it keeps writing its colours to.
function fakeTerminal(n, failure = null) {
  const terminal = {
    element: null,
    colours: styleOf(COLOURS(n)),
    open(parent) {
      terminal.element = document.createElement('div');
      terminal.element.className = `xterm xterm-dom-renderer-owner-${n}`;
      const rows = document.createElement('div');
      rows.className = 'xterm-rows';
      terminal.element.appendChild(rows);
      parent.appendChild(terminal.element);
      terminal.element.appendChild(terminal.colours);
      terminal.element.appendChild(styleOf(SIZING(n)));
      if (failure) throw failure;
    },
  };
  return terminal;
}

const headSheets = () => [...document.head.querySelectorAll('style')].map((style) => style.textContent);
const settled = () => new Promise((resolve) => setTimeout(resolve));

describe('opening terminals with their styles held back', () => {
  afterEach(() => {
    document.head.replaceChildren();
    document.body.replaceChildren();
  });

  test('terminals of the same colours draw with one sheet at the end of the head, without keyframes', () => {
    document.head.appendChild(styleOf('.first {}'));
    const element = document.body.appendChild(document.createElement('div'));
    const terminals = [fakeTerminal(1), fakeTerminal(2)];
    const releases = terminals.map((terminal) => openHoldingStyles(terminal, element));

    expect(element.querySelector('style')).toBeNull();
    expect(element.querySelectorAll('.xterm-rows')).toHaveLength(2);
    const sheets = headSheets();
    expect(sheets).toHaveLength(2);
    expect(sheets[0]).toBe('.first {}');
    const [shared] = terminals[0].element.className.match(/xterm-colours-\d+/);
    expect(terminals[1].element.classList.contains(shared)).toBe(true);
    expect(sheets[1]).toBe(
      `.${shared} .xterm-fg-1 { color: #ef4444; }.${shared} .xterm-cursor { background-color: #fff; }` +
        `.${shared} .xterm-cursor-blink { animation: blink_bar 1s step-end infinite;}`,
    );
    // appends are the page's own again
    expect(element.appendChild(styleOf('.later {}')).parentNode).toBe(element);

    releases[0]();
    expect(headSheets()).toHaveLength(2);
    releases[1]();
    expect(headSheets()).toEqual(['.first {}']);
  });

  test('a terminal whose colours are written anew moves to their sheet; the others keep theirs', async () => {
    const element = document.body.appendChild(document.createElement('div'));
    const [first, second] = [fakeTerminal(1), fakeTerminal(2)];
    openHoldingStyles(first, element);
    const release = openHoldingStyles(second, element);
    const sharedOf = (terminal) => terminal.element.className.match(/xterm-colours-\d+/)[0];
    const before = sharedOf(first);

    second.colours.textContent = COLOURS(2, '#8b5cf6');
    await settled();
    expect(sharedOf(first)).toBe(before);
    expect(sharedOf(second)).not.toBe(before);
    expect(headSheets()).toHaveLength(2);
    expect(headSheets()[1]).toContain(`.${sharedOf(second)} .xterm-cursor { background-color: #8b5cf6; }`);

    // written again the same, it stays where it is
    const after = sharedOf(second);
    second.colours.textContent = COLOURS(2, '#8b5cf6');
    await settled();
    expect(sharedOf(second)).toBe(after);
    expect(headSheets()).toHaveLength(2);

    release();
    second.colours.textContent = COLOURS(2, '#000');
    await settled();
    expect(headSheets()).toHaveLength(1);
  });

  test('a failing open still gives the page its appends back', () => {
    const element = document.body.appendChild(document.createElement('div'));
    const failure = new Error('no renderer');
    expect(() => openHoldingStyles(fakeTerminal(1, failure), element)).toThrow(failure);
    expect(element.appendChild(styleOf('.later {}')).parentNode).toBe(element);
  });
});
