import { describe, expect, test } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { lastScreen, registerScreen, screenText } from './screen_text.js';

const write = (terminal, text) => new Promise((resolve) => terminal.write(text, resolve));

describe('lastScreen', () => {
  test('the last screen of the buffer, without the blank rows below the cursor', async () => {
    const terminal = new Terminal({ rows: 3, cols: 20, allowProposedApi: true });
    await write(terminal, 'one\r\ntwo\r\nthree\r\nfour   \r\n');
    expect(lastScreen(terminal.buffer.active, terminal.rows)).toBe('three\nfour');
    terminal.dispose();
  });
});

describe('screenText', () => {
  test('reads the registered screen until it is removed; a second reader of the id replaces the first', () => {
    const stop = registerScreen(7, () => 'first');
    expect(screenText(7)).toBe('first');
    const stopSecond = registerScreen(7, () => 'second');
    stop();
    expect(screenText(7)).toBe('second');
    stopSecond();
    expect(screenText(7)).toBe('');
  });
});
