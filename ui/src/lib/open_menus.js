// The menus open in the page, counted by their elements: a search of the page for one walked every hidden
// terminal's rows at each click.
let open = 0;

/**
 * Svelte action for the element of a menu (role "menu"): the menu counts as open while the element is in the page.
 * @param {HTMLElement} _node
 */
export function trackMenu(_node) {
  open += 1;
  return {
    destroy() {
      open -= 1;
    },
  };
}

/** Whether any menu is open. */
export const anyMenuOpen = () => open > 0;
