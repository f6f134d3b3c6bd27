import { describe, expect, test } from 'vitest';
import { DEFAULT_SETTINGS, settingsStore } from './settings.svelte.js';

describe('settingsStore', () => {
  test('starts with the defaults and no theme attribute', () => {
    expect(settingsStore.settings).toEqual(DEFAULT_SETTINGS);
    expect(settingsStore.settings.fontSize).toBe(13);
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  test.each([
    [{ theme: 'light' }, 'light'],
    [{ fontSize: 14 }, 'light'],
    [{ theme: '' }, 'light'],
    [{ theme: 'dark', fontFamily: 'monospace' }, 'dark'],
  ])('update %j leaves data-theme %s', (changes, attribute) => {
    const before = settingsStore.settings;
    settingsStore.update(changes);
    expect(settingsStore.settings).not.toBe(before);
    expect(settingsStore.settings).toMatchObject(changes);
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
  });

  test('merges over the earlier changes', () => {
    expect(settingsStore.settings).toMatchObject({ fontSize: 14, fontFamily: 'monospace', defaultDirectory: '~' });
  });
});
