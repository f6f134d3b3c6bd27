// Parts of the page kept laid out while out of sight (the slides and terminal views of other spaces) take no
// focus: keys would go to what the user cannot see.

/**
 * Svelte action: while `shown` is false the element and what it holds refuse the focus, and hiding the element
 * takes the focus from what holds it.
 * @param {HTMLElement} node
 * @param {boolean} shown
 */
export function focusWhenShown(node, shown) {
  let isShown = shown;
  const refuse = (event) => {
    if (!isShown) event.target.blur();
  };
  node.addEventListener('focusin', refuse);
  return {
    update(next) {
      isShown = next;
      if (!isShown) blurFocusWithin(node);
    },
    destroy() {
      node.removeEventListener('focusin', refuse);
    },
  };
}

/** Takes the focus from whatever inside `node` holds it. */
export function blurFocusWithin(node) {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && node.contains(focused)) focused.blur();
}
