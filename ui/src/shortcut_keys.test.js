import { describe, expect, test } from 'vitest';
import { clipboardAction, isMetaPressed, shortcutKey, shortcutLabel } from './shortcut_keys.js';
import { keyboard } from './test/keyboard.js';

const event = (key, mods = {}) => new KeyboardEvent('keydown', { ...keyboard(key, !!mods.shiftKey), ...mods });

describe('off macOS', () => {
  test.each([
    ['Ctrl+Shift', { ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+Shift+Alt', { ctrlKey: true, shiftKey: true, altKey: true }, true],
    ['Ctrl', { ctrlKey: true }, false],
    ['Shift', { shiftKey: true }, false],
    ['Meta+Shift', { metaKey: true, shiftKey: true }, false],
  ])('%s is the command modifier: %s', (_, mods, expected) => {
    expect(isMetaPressed(event('k', mods))).toBe(expected);
  });

  test.each([
    ['k', 'k'],
    ['1', '1'],
    ['[', '['],
    [']', ']'],
    [',', ','],
    ['.', '.'],
    ['ArrowDown', 'ArrowDown'],
    ['Escape', 'Escape'],
  ])('the physical key %s is %s whatever Shift makes of its value', (key, expected) => {
    expect(shortcutKey(event(key, { shiftKey: true }))).toBe(expected);
    expect(shortcutKey(event(key))).toBe(expected);
  });

  test('Caps Lock does not matter', () => {
    expect(shortcutKey(new KeyboardEvent('keydown', { key: 'K', code: 'KeyK', ctrlKey: true }))).toBe('k');
  });

  test.each([
    [['k'], 'Ctrl+Shift+K'],
    [['d', true], 'Ctrl+Shift+Alt+D'],
    [['a', true], 'Ctrl+Shift+Alt+A'],
    [['.'], 'Ctrl+Shift+.'],
    [['ArrowDown'], 'Ctrl+Shift+Down'],
  ])('shortcutLabel%j is %s', (args, label) => {
    expect(shortcutLabel(...args)).toBe(label);
  });

  test.each([
    ['Ctrl+Shift+C', 'c', { ctrlKey: true, shiftKey: true }, 'copy'],
    ['Ctrl+Shift+V', 'v', { ctrlKey: true, shiftKey: true }, 'paste'],
    ['Ctrl+C', 'c', { ctrlKey: true }, null],
    ['Ctrl+V', 'v', { ctrlKey: true }, null],
    ['Ctrl+Shift+Alt+C', 'c', { ctrlKey: true, shiftKey: true, altKey: true }, null],
    ['Ctrl+Shift+X', 'x', { ctrlKey: true, shiftKey: true }, null],
  ])('%s is %s', (_, key, mods, action) => {
    expect(clipboardAction(event(key, mods))).toBe(action);
  });

  test('only the press itself copies, not its release', () => {
    expect(clipboardAction(new KeyboardEvent('keyup', { key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true }))).toBe(null);
  });
});
