import { describe, expect, test, vi } from 'vitest';
import { MIN_WIDTH, clampSidebarWidth, parseSidebarWidth } from './ui.svelte.js';

let loads = 0;
/** A new instance of the store module, loaded from the given browser storage. */
async function freshStore(stored = {}) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  return (await import(/* @vite-ignore */ `./ui.svelte.js?fresh=${++loads}`)).uiStore;
}

describe('sidebar width', () => {
  test.each([
    [null, 240],
    ['abc', 240],
    ['170', 240],
    ['460', 240],
    ['180', 180],
    ['450', 450],
    ['300', 300],
  ])('stored %j loads as %i', (text, width) => {
    expect(parseSidebarWidth(text)).toBe(width);
  });

  test.each([
    [100, 1920, 180],
    [500, 1920, 450],
    [400, 600, 300],
    [200, 300, 150],
    [300, 601, 300],
    [300, 599, 299],
  ])('setSidebarWidth(%i) in a window %i wide gives %i', (wanted, windowWidth, width) => {
    expect(clampSidebarWidth(wanted, windowWidth)).toBe(width);
  });

  test('the store limits to half the window and writes the width as decimal text', async () => {
    const store = await freshStore({ tavrin_sidebar_width: '440' });
    expect(store.sidebarWidthRaw).toBe(440); // not limited to the window until the next set
    window.innerWidth = 600;
    store.setSidebarWidth(400);
    expect(store.sidebarWidthRaw).toBe(300);
    expect(localStorage.getItem('tavrin_sidebar_width')).toBe('300');
    expect(MIN_WIDTH).toBe(180);
  });

  test('hidden sidebar reads as width 0 and is stored as text', async () => {
    const store = await freshStore({ tavrin_sidebar_hidden: 'true', tavrin_sidebar_width: '260' });
    expect([store.sidebarHidden, store.sidebarWidth, store.sidebarWidthRaw]).toEqual([true, 0, 260]);
    store.toggleSidebar();
    expect([store.sidebarHidden, store.sidebarWidth]).toEqual([false, 260]);
    expect(localStorage.getItem('tavrin_sidebar_hidden')).toBe('false');
    store.hideSidebar();
    expect(localStorage.getItem('tavrin_sidebar_hidden')).toBe('true');
    store.showSidebar();
    expect(store.sidebarHidden).toBe(false);
  });

  test('a refused storage write still changes the value in memory', async () => {
    const store = await freshStore();
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    window.innerWidth = 1920;
    store.setSidebarWidth(320);
    store.hideSidebar();
    spy.mockRestore();
    expect([store.sidebarWidthRaw, store.sidebarHidden]).toEqual([320, true]);
  });
});

describe('overlays and detail panel', () => {
  test.each([
    ['none', ['settings'], 'settings'],
    ['none', ['settings', 'settings'], 'none'],
    ['command-palette', ['settings'], 'settings'],
    ['command-palette', ['command-palette'], 'none'],
  ])('from %s, toggleOverlay %j gives %s', async (open, toggles, result) => {
    const store = await freshStore();
    store.openOverlay(open);
    for (const id of toggles) store.toggleOverlay(id);
    expect(store.activeOverlay).toBe(result);
  });

  test('closeOverlay and the detail panel', async () => {
    const store = await freshStore();
    store.openOverlay('agents');
    store.closeOverlay();
    expect(store.activeOverlay).toBe('none');
    expect(store.detailPanelOpen).toBe(false);
    store.toggleDetailPanel();
    expect(store.detailPanelOpen).toBe(true);
  });
});
