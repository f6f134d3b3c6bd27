import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';

const css = readFileSync(new URL('./global.css', `file://${__filename}`), 'utf8');
const sheet = (() => {
  const style = document.createElement('style');
  style.textContent = css;
  document.head.append(style);
  return style.sheet;
})();

/** The tokens on the root element, taking the style rules that match it in sheet order. */
function rootTokens(theme) {
  const root = document.documentElement;
  if (theme === null) root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  const tokens = {};
  for (const rule of sheet.cssRules) {
    if (rule.type !== CSSRule.STYLE_RULE || !root.matches(rule.selectorText)) continue;
    for (const name of Array.from(rule.style)) if (name.startsWith('--tavrin-')) tokens[name] = rule.style.getPropertyValue(name).trim();
  }
  return tokens;
}

const LIGHT = {
  '--tavrin-bg': '#fafafa',
  '--tavrin-sidebar-bg': '#f3f3f6',
  '--tavrin-surface': '#fff',
  '--tavrin-surface-hover': '#f0f0f3',
  '--tavrin-border': '#e5e5ea',
  '--tavrin-border-active': '#d1d1d6',
  '--tavrin-text': '#1a1a1f',
  '--tavrin-text-secondary': '#6b6b80',
  '--tavrin-text-muted': '#9898a8',
  '--tavrin-text-inverse': '#fff',
  '--tavrin-accent': '#7c3aed',
  '--tavrin-accent-hover': '#6d28d9',
  '--tavrin-shadow-sm': '0 1px 2px #0000000f',
  '--tavrin-shadow-md': '0 4px 12px #00000014',
  '--tavrin-shadow-lg': '0 8px 24px #0000001f',
  '--tavrin-shadow-overlay': '0 16px 48px #00000029',
};

describe('theme tokens', () => {
  const dark = rootTokens(null);

  test('the dark default defines every token', () => {
    expect(Object.keys(dark)).toHaveLength(56);
    expect(dark).toMatchObject({ '--tavrin-bg': '#0a0a0f', '--tavrin-accent': '#8b5cf6', '--tavrin-detail-width': '280px' });
  });

  test.each([
    ['dark', {}],
    ['light', LIGHT],
    ['sepia', {}],
  ])('data-theme %s changes exactly its tokens', (theme, changed) => {
    const tokens = rootTokens(theme);
    const differing = Object.fromEntries(Object.entries(tokens).filter(([name, value]) => dark[name] !== value));
    expect(differing).toEqual(changed);
    expect(Object.keys(tokens)).toEqual(Object.keys(dark));
  });
});

const fontFaces = () => [...sheet.cssRules].filter((rule) => rule.type === CSSRule.FONT_FACE_RULE);

test('four faces of the packed font by weight and style, and the Nerd Font symbols for both styles', () => {
  const faces = fontFaces().map((rule) => [
    rule.style.getPropertyValue('font-family').replace(/['"]/g, ''),
    rule.style.getPropertyValue('src').match(/url\(['"]?([^'")]+)/)[1],
    rule.style.getPropertyValue('font-weight'),
    rule.style.getPropertyValue('font-style'),
  ]);
  expect(faces).toEqual([
    ['JetBrains Mono', '/fonts/JetBrainsMonoNerdFont-Regular.ttf', '400', 'normal'],
    ['JetBrains Mono', '/fonts/JetBrainsMonoNerdFont-Italic.ttf', '400', 'italic'],
    ['JetBrains Mono', '/fonts/JetBrainsMonoNerdFont-Bold.ttf', '700', 'normal'],
    ['JetBrains Mono', '/fonts/JetBrainsMonoNerdFont-BoldItalic.ttf', '700', 'italic'],
    ['JetBrains Mono', '/fonts/NerdFontSymbols.woff2', '100 900', 'normal'],
    ['JetBrains Mono', '/fonts/NerdFontSymbols.woff2', '100 900', 'italic'],
  ]);
});

// The symbol faces take only code points the text faces lack, so they never replace a letter or a box line.
test.each([
  ['U+F015 (home)', 0xf015, true],
  ['U+F07B (folder)', 0xf07b, true],
  ['U+E0B6 (rounded separator)', 0xe0b6, true],
  ['U+F0001 (material design)', 0xf0001, true],
  ['U+0041 (A)', 0x41, false],
  ['U+2500 (box drawing)', 0x2500, false],
  ['U+E0B0 (powerline arrow)', 0xe0b0, false],
])('the symbol range holds %s: %s', (_, codePoint, inside) => {
  const faces = css.split('@font-face').filter((face) => face.includes('NerdFontSymbols'));
  expect(faces).toHaveLength(2);
  for (const face of faces) {
    const ranges = face.match(/unicode-range:([^;]+);/)[1].split(',');
    const bounds = ranges.map((r) => r.trim().slice(2).split('-').map((h) => parseInt(h, 16)));
    expect(bounds.some(([from, to = from]) => codePoint >= from && codePoint <= to)).toBe(inside);
  }
});

test('the page shows the dark background and no margin before the stylesheet loads', () => {
  const html = readFileSync(new URL('../../index.html', `file://${__filename}`), 'utf8');
  const page = new DOMParser().parseFromString(html, 'text/html');
  expect(page.body.getAttribute('style')).toBeNull();
  const style = document.head.appendChild(page.head.querySelector('style'));
  try {
    const body = getComputedStyle(document.body);
    expect(body.backgroundColor).toBe('rgb(10, 10, 15)');
    expect(body.marginTop).toBe('0px');
  } finally {
    style.remove();
  }
});
