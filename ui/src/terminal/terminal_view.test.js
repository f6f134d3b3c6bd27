import { afterEach, describe, expect, test } from 'vitest';
import { openHoldingStyles } from './terminal_view.js';

const SIZING = '.xterm-dom-renderer-owner-1 .xterm-rows span { display: inline-block; height: 100%; vertical-align: top;}';
const COLOURS =
  '.xterm-dom-renderer-owner-1 .xterm-fg-1 { color: #ef4444; }' +
  '@keyframes blink_box_shadow_1 { 50% { border-bottom-style: hidden; } }' +
  '.xterm-dom-renderer-owner-1 .xterm-bg-1 { background-color: #ef4444; }' +
  '@keyframes blink_block_1 { 0% { background-color: #fff; } 50% { background-color: #000; } }';

const styleOf = (text) => Object.assign(document.createElement('style'), { textContent: text });

// A stand-in for xterm.js's open: its rows and its two style elements go into the element.
const fakeTerminal = (texts, failure = null) => ({
  open(element) {
    const rows = document.createElement('div');
    rows.className = 'xterm-rows';
    element.appendChild(rows);
    for (const text of texts) element.appendChild(styleOf(text));
    if (failure) throw failure;
  },
});

describe('opening a terminal with its styles held back', () => {
  afterEach(() => {
    document.head.replaceChildren();
    document.body.replaceChildren();
  });

  test('the sizing rule stays out of the page; the colours, without keyframes, go to the end of the head', () => {
    document.head.appendChild(styleOf('.first {}'));
    const element = document.body.appendChild(document.createElement('div'));
    openHoldingStyles(fakeTerminal([COLOURS, SIZING]), element);

    expect(element.querySelector('style')).toBeNull();
    expect(element.querySelector('.xterm-rows')).not.toBeNull();
    const heads = [...document.head.querySelectorAll('style')].map((style) => style.textContent);
    expect(heads).toEqual([
      '.first {}',
      '.xterm-dom-renderer-owner-1 .xterm-fg-1 { color: #ef4444; }.xterm-dom-renderer-owner-1 .xterm-bg-1 { background-color: #ef4444; }',
    ]);
    // appends are the page's own again
    const later = element.appendChild(styleOf('.later {}'));
    expect(later.parentNode).toBe(element);
  });

  test('a failing open still gives the page its appends back', () => {
    const element = document.body.appendChild(document.createElement('div'));
    const failure = new Error('no renderer');
    expect(() => openHoldingStyles(fakeTerminal([COLOURS], failure), element)).toThrow(failure);
    expect(element.appendChild(styleOf('.later {}')).parentNode).toBe(element);
  });
});
