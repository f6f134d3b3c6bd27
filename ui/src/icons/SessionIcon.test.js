import { afterEach, describe, expect, test } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import SessionIcon from './SessionIcon.svelte';
import { SESSION_ICON_KEYS, lucideIcon } from './session_icons.js';

afterEach(cleanup);

describe('SessionIcon', () => {
  test.each([
    ['lucide:home', 'lucide-house', ''],
    ['lucide:gamepad2', 'lucide-gamepad-2', ''],
    ['lucide:git-branch', 'lucide-git-branch', ''],
    ['lucide:nope', null, 'lucide:nope'],
    ['lucide:', null, 'lucide:'],
    ['⚡', null, '⚡'],
    ['<b>x</b>', null, '<b>x</b>'],
    [undefined, null, ''],
  ])('%s draws %s with the text %j', (icon, lucideClass, text) => {
    const { container } = render(SessionIcon, { icon, size: 14 });
    const svg = container.querySelector('svg');
    if (lucideClass) {
      expect(svg.classList.contains(lucideClass)).toBe(true);
      expect(svg.getAttribute('width')).toBe('14');
    } else {
      expect(svg).toBeNull();
    }
    expect(container.textContent.trim()).toBe(text);
    expect(container.querySelector('b')).toBeNull();
  });

  test('knows the 48 keys, each naming a Lucide component', () => {
    expect(SESSION_ICON_KEYS).toHaveLength(48);
    for (const key of SESSION_ICON_KEYS) expect(typeof lucideIcon(`lucide:${key}`), key).toBe('function');
  });
});
